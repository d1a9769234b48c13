/*
 * Exercises the updater's install and restart steps on real folders in a fresh working folder.
 * Each test builds an Installation, which makes inst/ with inst/updater/ holding a placeholder
 * updater, can mount small file systems under them, and sets up the error log. The test then
 * writes a release archive, calls install(), and compares snapshot trees taken before and after,
 * the returned failure message and the logged messages. Failure cases require the installation to
 * be left as it was, while success cases require an exact expected tree with the user's files
 * intact. The restart tests record the detached start through FakePlatform instead of running a
 * program.
 */
#include "core/config.h"
#include "core/errorlog.h"
#include "core/sharedfile.h"
#include "install.h"
#include "support/fakeplatform.h"
#include "support/filetree.h"
#include "support/loggedmessages.h"
#include "support/smalldisk.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"
#include "support/zipfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <optional>

using namespace testsupport;

using Sizes = QMap<QString, quint32>;  // member -> the unpacked size its headers give

namespace {

// The folder every release archive keeps its files under. Only members below it are installed: an
// archive with nothing under it fails in archiveWithoutTopFolder.
const QString kTop = QStringLiteral("zelvar_dashboard_release");

// Builds an archive's members: a folder entry for kTop/ comes first, then each Tree entry prefixed
// with it. For example, {{"main", "m"}} gives "<kTop>/" and "<kTop>/main". A key ending in '/'
// with empty bytes stands for a folder, as the expected trees below also use.
QList<ZipMember> release(const Tree& files) {
    QList<ZipMember> members{{kTop + QLatin1Char('/'), {}}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        members.append({kTop + QLatin1Char('/') + it.key(), it.value()});
    }
    return members;
}

// An installation folder inst/ with the updater folder inst/updater/ in a fresh working folder;
// with `diskBytes`, inst/ is a file system of that size (the log stays outside it); with
// `updaterDiskBytes`, inst/updater/ is one of its own, so that the unpacked release is copied
// into the installation rather than moved.
struct Installation {
    // Each later member is derived from the one before it, so the declaration order here is also
    // the initialisation order these paths need.
    WorkDir dir;
    QString inst = dir.file(QStringLiteral("inst"));
    QString updaterFolder = inst + QStringLiteral("/updater");
    // The archive path handed to installRelease. Tests can overwrite it between installs through
    // archiveOf.
    QString archive = updaterFolder + QStringLiteral("/master.zip");
    // Where the archive is unpacked. After a successful install it must be gone, and several
    // failure cases say whether it stays.
    QString updateTemp = updaterFolder + QStringLiteral("/update_temp");
    // Left empty unless the constructor is given a size. mounted() tells whether mounting worked,
    // which diskMissing reports.
    std::optional<SmallDisk> disk;
    std::optional<SmallDisk> updaterDisk;

    // The file systems are mounted before anything is planted, so the planted files land on them.
    // A size of 0 means no file system of its own. The placeholder updater must survive every
    // install, and installResult checks that it does. The error log is reset and set up again
    // here, and reset once more on destruction, so each Installation starts from the same log
    // state.
    explicit Installation(const Tree& installed = {}, qint64 diskBytes = 0,
                          qint64 updaterDiskBytes = 0) {
        if (diskBytes > 0) {
            disk.emplace(inst, diskBytes);
        }
        if (updaterDiskBytes > 0) {
            updaterDisk.emplace(updaterFolder, updaterDiskBytes);
        }
        plant(inst, installed);
        plant(updaterFolder, {{QStringLiteral("updater"), "running updater"}});
        core::resetErrorLogForTests();
        core::setupErrorLog();
    }
    ~Installation() { core::resetErrorLogForTests(); }

    // True when a file system was asked for but could not be mounted. The disk tests then skip
    // rather than run on the working folder's disk, where their sizes would not hold.
    bool diskMissing() const {
        return (disk && !disk->mounted()) || (updaterDisk && !updaterDisk->mounted());
    }
    // Replaces the whole archive. staleUpdateTempIsNotInstalled and configNamedFilesSurvive
    // install twice with a different archive each time.
    void archiveOf(const QList<ZipMember>& members) const { writeZip(archive, members); }
    // The failure's message, or nothing when the release is installed.
    std::optional<QString> install() const {
        // Returns no value on success. Callers compare value_or(kInstalled) against kInstalled, so
        // an unexpected failure shows its message in the mismatch output.
        return updater::installRelease(updaterFolder, archive);
    }
    // The log file lies in the working folder, outside inst/, so the small disks never hold it and
    // snapshots of the working folder have to drop log.txt.
    QStringList log() const { return loggedMessages(dir); }
};

// The prefix of every install failure message. The tests build the expected texts on top of it.
const QString kFailed = QStringLiteral("Fehler bei der Installation des Updates: ");
// The user's config.ini.
const QByteArray kMine = "[USER]\r\nusername = mine\r\n";
// What a successful install() reads as through value_or, so a failure shows up as a different
// string.
const QString kInstalled = QStringLiteral("installed");

// The files below `root` and their bytes together.
qint64 bytesBelow(const QString& root) {
    // Sums the sizes of all files, hidden ones included, at any depth below root. A folder that
    // does not exist gives 0, which is how the oversized-archive rows with a limit of 0 pass.
    qint64 total = 0;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

}  // namespace

// Each slot with a _data partner is data-driven: QtTest runs it once for every row the partner
// adds, fetching the columns with QFETCH.
class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void installResult_data();
    void installResult();
    void releaseChangesShape_data();
    void releaseChangesShape();
    void keptFileInTheWayChangesNothing_data();
    void keptFileInTheWayChangesNothing();
    void hostileMemberChangesNothing_data();
    void hostileMemberChangesNothing();
    void archiveWithoutTopFolder_data();
    void archiveWithoutTopFolder();
    void notAZipArchive();
    void staleUpdateTempIsNotInstalled_data();
    void staleUpdateTempIsNotInstalled();
    void oversizedArchiveIsRefused_data();
    void oversizedArchiveIsRefused();
    void fullDiskWhileUnpackingNamesTheReason();
    void fullDiskLeavesEveryFileWhole_data();
    void fullDiskLeavesEveryFileWhole();
    void configNamedFilesSurvive_data();
    void configNamedFilesSurvive();
    void linkInUpdateTempIsNotFollowed_data();
    void linkInUpdateTempIsNotFollowed();
    void permissionBitsKept();
    void logLinesHoldUnnormalisedPaths();
    void restart_data();
    void restart();
    void missingMainNamesTheReason();
};

// The expected tree leaves out updater/, which installResult takes out of the snapshot and checks
// on its own.
void InstallTest::installResult_data() {
    QTest::addColumn<Tree>("installed");
    QTest::addColumn<Tree>("releaseFiles");
    QTest::addColumn<Tree>("expected");  // the installation folder afterwards, updater/ aside

    // Files the release lacks are deleted (res/old.png, sub/deep/gone.txt), but the folders left
    // empty by this, sub/ and sub/deep/, stay in the expected tree.
    QTest::newRow("replaces, adds, deletes at any depth; folders stay")
        << Tree{{"main", "old"},
                {"version.txt", "1.0"},
                {"res/img/a.png", "a"},
                {"res/old.png", "o"},
                {"sub/deep/gone.txt", "g"}}
        << Tree{{"main", "new"}, {"version.txt", "2.0"}, {"res/img/a.png", "A"}, {"res/n.png", "n"}}
        << Tree{{"main", "new"},        {"version.txt", "2.0"}, {"res/", {}}, {"res/img/", {}},
                {"res/img/a.png", "A"}, {"res/n.png", "n"},     {"sub/", {}}, {"sub/deep/", {}}};
    // config.ini, token.txt and log.txt at the top keep their installed bytes even though the
    // release brings its own. Nothing of the release's updater/ folder is installed, so the
    // running updater is not replaced.
    QTest::newRow("user files and the release's updater folder are never installed")
        << Tree{{"config.ini", kMine}, {"token.txt", "t"}, {"log.txt", ""}}
        << Tree{{"main", "m"},
                {"config.ini", "theirs"},
                {"token.txt", "x"},
                {"log.txt", "y"},
                {"updater/updater", "newer updater"},
                {"updater/extra.dll", "e"}}
        << Tree{{"main", "m"}, {"config.ini", kMine}, {"token.txt", "t"}, {"log.txt", ""}};
    QTest::newRow("user files stay when the release lacks them")
        << Tree{{"config.ini", kMine}, {"token.txt", "t"}, {"log.txt", "l"}} << Tree{{"main", "m"}}
        << Tree{{"main", "m"}, {"config.ini", kMine}, {"token.txt", "t"}, {"log.txt", "l"}};
    // Protection also covers top-level names that start with a protected name. config.ini.bak
    // keeps "backup" rather than taking "theirs", updater.exe and token.txt.old are not deleted
    // although the release lacks them, and log.txt1 is not installed.
    QTest::newRow("a top-level name beginning with a protected one: neither copied nor deleted")
        << Tree{{"config.ini.bak", "backup"}, {"updater.exe", "u"}, {"token.txt.old", "o"}}
        << Tree{{"main", "m"}, {"config.ini.bak", "theirs"}, {"log.txt1", "l"}}
        << Tree{{"main", "m"},
                {"config.ini.bak", "backup"},
                {"updater.exe", "u"},
                {"token.txt.old", "o"}};
    // Only top-level names are protected, so res/config.ini below the top is replaced like any
    // other file.
    QTest::newRow("a protected name further down is copied")
        << Tree{{"res/config.ini", "old"}} << Tree{{"main", "m"}, {"res/config.ini", "new"}}
        << Tree{{"main", "m"}, {"res/", {}}, {"res/config.ini", "new"}};
    // Below the top, a protected name is removed like any other file, while res/ and sub/updater/
    // stay as empty folders.
    QTest::newRow("a protected name further down is deleted when the release lacks it")
        << Tree{{"res/config.ini", "old"}, {"sub/updater/x.txt", "x"}} << Tree{{"main", "m"}}
        << Tree{{"main", "m"}, {"res/", {}}, {"sub/", {}}, {"sub/updater/", {}}};
    // The release's plugins/ holds no files, and an empty folder in the release does not displace
    // the installed file of that name.
    QTest::newRow("an installed file whose path is a folder of the release stays")
        << Tree{{"plugins", "a file"}} << Tree{{"main", "m"}, {"plugins/", {}}}
        << Tree{{"main", "m"}, {"plugins", "a file"}};
}

// take removes each entry and returns its bytes, so these two comparisons also check that updater/
// and the placeholder are still there before the rest is compared whole.
void InstallTest::installResult() {
    QFETCH(Tree, installed);
    QFETCH(Tree, releaseFiles);
    QFETCH(Tree, expected);
    Installation inst(installed);
    inst.archiveOf(release(releaseFiles));
    StdoutCapture out;

    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    Tree after = snapshot(inst.inst);
    QCOMPARE(after.take(QStringLiteral("updater/")), QByteArray());
    QCOMPARE(after.take(QStringLiteral("updater/updater")), QByteArray("running updater"));
    QCOMPARE(after, expected);
    QCOMPARE(inst.log(), QStringList());
}

// Every row is added twice: once with update_temp on inst's disk, where files are moved, and once
// on a file system of its own, where they are copied.
void InstallTest::releaseChangesShape_data() {
    QTest::addColumn<bool>("ownDisk");  // update_temp on a file system of its own: copied
    QTest::addColumn<Tree>("installed");
    QTest::addColumn<QStringList>("links");  // pairs: a link's path below inst/, its target
                                             // below the working folder
    QTest::addColumn<Tree>("releaseFiles");
    QTest::addColumn<Tree>("expected");       // below the working folder, inst/updater/ aside
    QTest::addColumn<QStringList>("deleted");  // the files logged as deleted, below inst/

    // Beside the installation, where links in it lead.
    const auto besides = [](Tree inst) {
        // expected is a snapshot of the whole working folder, so it also holds the inst/ folder
        // entry and the files outside it that the links lead to. These must come through
        // unchanged.
        inst.insert(QStringLiteral("inst/"), {});
        inst.insert(QStringLiteral("outside.txt"), "not the installation's");
        inst.insert(QStringLiteral("outside/"), {});
        inst.insert(QStringLiteral("outside/kept.txt"), "k");
        return inst;
    };
    for (const bool ownDisk : {false, true}) {
        const char* how = ownDisk ? "copied" : "moved";
        // The release's file res/x takes the place of a folder. Both files below that folder, at
        // any depth, are deleted and must appear in the deletion log.
        QTest::addRow("%s: a folder becomes a file", how)
            << ownDisk
            << Tree{{"main", "old"},
                    {"res/x/a.png", "a"},
                    {"res/x/deep/b.png", "b"},
                    {"res/keep.png", "k"}}
            << QStringList()
            << Tree{{"main", "new"}, {"res/x", "now a file"}, {"res/keep.png", "K"}}
            << besides({{"inst/main", "new"},
                        {"inst/res/", {}},
                        {"inst/res/x", "now a file"},
                        {"inst/res/keep.png", "K"}})
            << QStringList{"res/x/a.png", "res/x/deep/b.png"};
        // The release's folder res/y takes the place of a file. The file is deleted and logged,
        // and the folder is built down to res/y/deeper/.
        QTest::addRow("%s: a file becomes a folder", how)
            << ownDisk << Tree{{"main", "old"}, {"res/y", "a file"}} << QStringList()
            << Tree{{"main", "new"}, {"res/y/z.png", "z"}, {"res/y/deeper/w.png", "w"}}
            << besides({{"inst/main", "new"},
                        {"inst/res/", {}},
                        {"inst/res/y/", {}},
                        {"inst/res/y/z.png", "z"},
                        {"inst/res/y/deeper/", {}},
                        {"inst/res/y/deeper/w.png", "w"}})
            << QStringList{"res/y"};
        // res/y links to outside.txt and res/x links to the folder outside/. Both links give way
        // to the release's folder and file. besides() keeps outside.txt and outside/kept.txt in
        // the expected tree, so the link targets must be untouched. Only res/y is required among
        // the deletion lines.
        QTest::addRow("%s: links where a folder and a file go give way, not what they lead to", how)
            << ownDisk << Tree{{"main", "old"}, {"res/", {}}}
            << QStringList{"res/y", "outside.txt", "res/x", "outside"}
            << Tree{{"main", "new"}, {"res/y/z.png", "z"}, {"res/x", "now a file"}}
            << besides({{"inst/main", "new"},
                        {"inst/res/", {}},
                        {"inst/res/x", "now a file"},
                        {"inst/res/y/", {}},
                        {"inst/res/y/z.png", "z"}})
            << QStringList{"res/y"};
    }
}

// A release that turns a folder of the installation into a file, or a file into a folder:
// installed whole, with nothing of the older shape or of the installation's own work left.
void InstallTest::releaseChangesShape() {
    QFETCH(bool, ownDisk);
    QFETCH(Tree, installed);
    QFETCH(QStringList, links);
    QFETCH(Tree, releaseFiles);
    QFETCH(Tree, expected);
    QFETCH(QStringList, deleted);
    // With ownDisk, inst/updater/ becomes an 8 MiB file system of its own. Renames across file
    // systems then fail, so the release has to be copied instead.
    Installation inst(installed, 0, ownDisk ? 8 << 20 : 0);
    if (inst.diskMissing()) {
        QSKIP("needs permission to mount a small file system");
    }
    // The targets the links lead to, planted beside inst/ so that the whole-folder snapshot covers
    // them.
    plant(inst.dir.path(), {{"outside.txt", "not the installation's"}, {"outside/kept.txt", "k"}});
    // links holds pairs, so the loop steps by two. The i + 1 bound stops it from reading past an
    // odd last entry.
    for (qsizetype i = 0; i + 1 < links.size(); i += 2) {
        QVERIFY(QFile::link(inst.dir.file(links[i + 1]), inst.inst + "/" + links[i]));
    }
    inst.archiveOf(release(releaseFiles));
    StdoutCapture out;

    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    // The snapshot covers the whole working folder, so that a change where a link leads would
    // show. The updater's own folder and the log file are dropped from it.
    Tree after = snapshot(inst.dir.path());
    for (const QString& path : after.keys()) {
        if (path.startsWith(QStringLiteral("inst/updater/")) || path == QStringLiteral("log.txt")) {
            after.remove(path);
        }
    }
    QCOMPARE(after, expected);
    QCOMPARE(inst.log(), QStringList());
    const QStringList lines = out.lines();
    for (const QString& file : deleted) {
        // Deletion lines name the file through the unnormalised updaterFolder + "/../" path. For
        // example, "res/y" is logged as "<inst>/updater/../res/y".
        const QString line = "Nicht benötigte Datei gelöscht: " + inst.updaterFolder + "/../" + file;
        QVERIFY2(lines.contains(line), qPrintable(line + "\n" + lines.join('\n')));
    }
}

void InstallTest::keptFileInTheWayChangesNothing_data() {
    QTest::addColumn<Tree>("installed");
    QTest::addColumn<QStringList>("links");    // pairs: a link's path below inst/, its target
                                               // below the working folder
    QTest::addColumn<QString>("releaseFile");  // empty: the release holds main alone
    QTest::addColumn<QString>("failure");      // after kFailed; @ stands for inst/updater/..

    // A relative path_database resolves against the installation folder. configNamedFilesSurvive
    // expects daten/bewohner.csv to name inst/daten/bewohner.csv.
    const QByteArray config = "[DATABASE]\r\npath_database = daten/bewohner.csv\r\n";
    // The release brings a file named daten, which would need the place of the folder holding the
    // named file.
    QTest::newRow("in a folder that becomes a file")
        << Tree{{"config.ini", config}, {"main", "old"}, {"daten/bewohner.csv", "rows"}}
        << QStringList() << QStringLiteral("daten")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/daten, doch "
               "@/daten/bewohner.csv muss erhalten bleiben.");
    // The release puts a file below daten/bewohner.csv, which would turn the named file into a
    // folder.
    QTest::newRow("a file that becomes a folder")
        << Tree{{"config.ini", config}, {"main", "old"}, {"daten/bewohner.csv", "rows"}}
        << QStringList() << QStringLiteral("daten/bewohner.csv/neu.txt")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/daten/bewohner.csv, doch "
               "@/daten/bewohner.csv muss erhalten bleiben.");
    // A copy carrying the kept-suffix of the named file belongs to it, and it blocks the release
    // just as the named file does.
    QTest::newRow("a copy kept of it, in a folder that becomes a file")
        << Tree{{"config.ini", config},
                {"main", "old"},
                {"daten/bewohner.csv.kept-20240105-093000", "another program's rows"}}
        << QStringList() << QStringLiteral("daten")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/daten, doch "
               "@/daten/bewohner.csv.kept-20240105-093000 muss erhalten bleiben.");

    // daten leads to a share outside the installation, where the resident file lies.
    const Tree linked{{"config.ini", config}, {"main", "old"}};
    // A link pair: inst/daten leads to the working folder's freigabe/, where the test plants
    // bewohner.csv.
    const QStringList toShare{"daten", "freigabe"};
    QTest::newRow("reached through a link that the release has as a folder")
        << linked << toShare << QStringLiteral("daten/liesmich.txt")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/daten, doch "
               "@/daten/bewohner.csv muss erhalten bleiben.");
    QTest::newRow("reached through a link that the release has as a file")
        << linked << toShare << QStringLiteral("daten")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/daten, doch "
               "@/daten/bewohner.csv muss erhalten bleiben.");
    // The link lies below a folder that the release replaces with a file, so the named file is
    // reached through ablage/daten.
    QTest::newRow("reached through a link in a folder that becomes a file")
        << Tree{{"config.ini", "[DATABASE]\r\npath_database = ablage/daten/bewohner.csv\r\n"},
                {"main", "old"},
                {"ablage/", {}}}
        << QStringList{"ablage/daten", "freigabe"} << QStringLiteral("ablage")
        << QStringLiteral(
               "Die neue Version braucht den Platz von @/ablage, doch "
               "@/ablage/daten/bewohner.csv muss erhalten bleiben.");
    // The link leads to a folder that is never planted. Even with the file unreachable, the link
    // is not deleted because the release lacks it: the install fails instead. releaseFile is
    // empty, so the release holds main alone.
    QTest::newRow("reached through a link to a share that is gone, which the release lacks")
        << linked << QStringList{"daten", "nicht-verbunden"} << QString()
        << QStringLiteral(
               "Die neue Version enthält @/daten nicht, doch @/daten/bewohner.csv "
               "muss darüber erreichbar bleiben.");
}

// A file that config.ini names, or one that belongs to it, never gives way to the release's
// shape, nor does a link of the installation through which it is reached: the installation fails
// before it changes anything, in it or where its links lead.
void InstallTest::keptFileInTheWayChangesNothing() {
    QFETCH(Tree, installed);
    QFETCH(QStringList, links);
    QFETCH(QString, releaseFile);
    QFETCH(QString, failure);
    Installation inst(installed);
    // The share the link rows lead to. Planting it in every row does no harm, since rows without
    // links never reach it.
    plant(inst.dir.path(), {{"freigabe/bewohner.csv", "rows"}});
    for (qsizetype i = 0; i + 1 < links.size(); i += 2) {
        QVERIFY(QFile::link(inst.dir.file(links[i + 1]), inst.inst + "/" + links[i]));
    }
    // Every release replaces main, so a run that did not fail first would change inst/main and the
    // snapshot comparison would catch it.
    Tree releaseFiles{{"main", "new"}};
    if (!releaseFile.isEmpty()) {
        releaseFiles.insert(releaseFile, "the release's");
    }
    inst.archiveOf(release(releaseFiles));
    // Unpacking fills update_temp before the check refuses the release, so its contents and
    // log.txt are left out. master.zip is not left out, so the failure must keep the archive.
    const auto files = [&inst] {
        Tree files = snapshot(inst.dir.path());
        for (const QString& path : files.keys()) {
            if (path.startsWith(QStringLiteral("inst/updater/update_temp/")) ||
                path == QStringLiteral("log.txt")) {
                files.remove(path);
            }
        }
        return files;
    };
    const Tree before = files();

    // '@' becomes updaterFolder + "/..". For example, "@/daten" is expected as
    // "<work>/inst/updater/../daten".
    const QString expected = kFailed + QString(failure).replace('@', inst.updaterFolder + "/..");
    QCOMPARE(inst.install(), std::optional<QString>(expected));
    // The failure is logged exactly once, with the same text that install() returns.
    QCOMPARE(inst.log(), QStringList{expected});
    QCOMPARE(files(), before);
}

// Each member would land outside update_temp, or, for the last row, is a link member leading to
// /etc.
void InstallTest::hostileMemberChangesNothing_data() {
    QTest::addColumn<ZipMember>("member");
    QTest::newRow("..") << ZipMember{"../escape.txt", "x"};
    QTest::newRow(".. below the top folder") << ZipMember{kTop + "/../../../escape.txt", "x"};
    QTest::newRow("absolute path") << ZipMember{"/tmp/zelvar-escape.txt", "x"};
    QTest::newRow("drive letter") << ZipMember{"C:/escape.txt", "x"};
    QTest::newRow("backslash path") << ZipMember{kTop + "\\..\\escape.txt", "x"};
    QTest::newRow("symbolic link") << ZipMember{kTop + "/res", "/etc", 0, true};
}

// The release's proper members come before the hostile one, so the archive must be checked as a
// whole before anything is written. The whole working folder is compared apart from the log.
void InstallTest::hostileMemberChangesNothing() {
    QFETCH(ZipMember, member);
    Installation inst({{"main", "old"}, {"gone.txt", "g"}});
    inst.archiveOf({{kTop + "/", {}}, {kTop + "/main", "new"}, member});
    Tree before = snapshot(inst.dir.path());
    before.remove(QStringLiteral("log.txt"));

    const std::optional<QString> failure = inst.install();
    QVERIFY(failure);
    QCOMPARE(inst.log(), QStringList{*failure});
    QVERIFY2(failure->startsWith(kFailed + "Unzulässiger Eintrag im Archiv: '" + member.name + "'"),
             qPrintable(*failure));
    Tree after = snapshot(inst.dir.path());
    after.remove(QStringLiteral("log.txt"));
    QCOMPARE(after, before);
    // The absolute-path row must not have written its file outside the working folder either.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/zelvar-escape.txt")));
}

void InstallTest::archiveWithoutTopFolder_data() {
    QTest::addColumn<QList<ZipMember>>("members");
    QTest::newRow("another top folder")
        << QList<ZipMember>{{"zelvar_dashboard-master/main", "new"}};
    // kTop/ exists but holds nothing, and README lies outside it, so there are still no files to
    // install.
    QTest::newRow("top folder empty") << QList<ZipMember>{{kTop + "/", {}}, {"README", "r"}};
}

// On this failure the installed files stay as they were, and both the archive and the update_temp
// folder are left in place.
void InstallTest::archiveWithoutTopFolder() {
    QFETCH(QList<ZipMember>, members);
    const Tree installed{{"main", "old"}, {"gone.txt", "g"}};
    Installation inst(installed);
    inst.archiveOf(members);

    const QString expected =
        kFailed + "Das Archiv enthält keine Dateien unter zelvar_dashboard_release.";
    QCOMPARE(inst.install(), std::optional<QString>(expected));
    QCOMPARE(inst.log(), QStringList{expected});
    Tree after = snapshot(inst.inst);
    QCOMPARE(after.value(QStringLiteral("main")), QByteArray("old"));
    QCOMPARE(after.value(QStringLiteral("gone.txt")), QByteArray("g"));
    QVERIFY(QFileInfo::exists(inst.archive));
    QVERIFY(QFileInfo(inst.updateTemp).isDir());
}

// master.zip holds plain text rather than a zip. Only the failure prefix is checked, since the
// reason given comes from the unpacking library.
void InstallTest::notAZipArchive() {
    Installation inst({{"main", "old"}});
    plant(inst.updaterFolder, {{"master.zip", "Not found."}});
    const Tree before = snapshot(inst.inst);

    const std::optional<QString> failure = inst.install();
    QVERIFY(failure);
    QCOMPARE(inst.log(), QStringList{*failure});
    QVERIFY2(failure->startsWith(kFailed), qPrintable(*failure));
    QCOMPARE(snapshot(inst.inst), before);
}

void InstallTest::staleUpdateTempIsNotInstalled_data() {
    QTest::addColumn<bool>("leftByFailedArchive");  // else planted as an earlier run left it
    QTest::newRow("left by an earlier run") << false;
    QTest::newRow("left by an archive that failed while unpacking") << true;
}

// Either way, update_temp holds old.txt and extra.txt before the second install. The later check
// that inst/ holds main alone shows that a leftover update_temp is emptied before unpacking rather
// than installed.
void InstallTest::staleUpdateTempIsNotInstalled() {
    QFETCH(bool, leftByFailedArchive);
    Installation inst({{"main", "old"}, {"old.txt", "installed"}});
    const Tree stale{{kTop + "/old.txt", "left over"}, {kTop + "/extra.txt", "extra"}};
    if (leftByFailedArchive) {
        QList<ZipMember> members = release({{"old.txt", "left over"}, {"extra.txt", "extra"}});
        // lies.bin comes last and declares 10 bytes while holding 100000, so unpacking fails on it
        // after the two earlier members are written.
        members.append({kTop + "/lies.bin", QByteArray(100000, 'l')});
        inst.archiveOf(members);
        setDeclaredSize(inst.archive, kTop + "/lies.bin", 10);
        QVERIFY(inst.install().has_value());
    } else {
        plant(inst.updateTemp, stale);
    }
    for (auto it = stale.begin(); it != stale.end(); ++it) {
        QCOMPARE(snapshot(inst.updateTemp).value(it.key()), it.value());
    }

    inst.archiveOf(release({{"main", "new"}}));
    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    Tree after = snapshot(inst.inst);
    after.remove(QStringLiteral("updater/"));
    after.remove(QStringLiteral("updater/updater"));
    QCOMPARE(after, (Tree{{"main", "new"}}));
    QVERIFY(!QFileInfo::exists(inst.updateTemp));
    QVERIFY(!QFileInfo::exists(inst.archive));
}

void InstallTest::oversizedArchiveIsRefused_data() {
    QTest::addColumn<QList<ZipMember>>("members");
    QTest::addColumn<Sizes>("declared");
    QTest::addColumn<qint64>("diskBytes");  // 0: the working folder's disk
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("mostWritten");  // bytes below update_temp afterwards, at most

    // In the first row, cap + 1 declared bytes for one member is just past the limit.
    const quint32 cap = quint32(updater::kMaxUnpackedBytes);
    const QString tooLarge =
        QStringLiteral("Das Archiv wäre entpackt größer als die zulässigen 1073741824 Bytes.");
    QTest::newRow("one member declares more than the cap")
        << release({{"main", "m"}, {"huge.bin", "h"}}) << Sizes{{kTop + "/huge.bin", cap + 1}}
        << qint64(0) << tooLarge << qint64(0);
    // Each half is cap / 2. With an even cap the halves sum to the cap exactly, and main's one
    // declared byte takes the total one past it.
    QTest::newRow("members together declare more than the cap")
        << release({{"main", "m"}, {"a.bin", "a"}, {"b.bin", "b"}})
        << Sizes{{kTop + "/a.bin", cap / 2}, {kTop + "/b.bin", cap / 2}} << qint64(0) << tooLarge
        << qint64(0);
    // zeros.bin declares 2 MiB on a 1 MiB disk, so the free-space check refuses it before anything
    // is unpacked and nothing may be written.
    QTest::newRow("members declare more than the disk holds")
        << release({{"main", "m"}, {"zeros.bin", QByteArray(2 << 20, '\0')}}) << Sizes{}
        << qint64(1 << 20) << QStringLiteral("Nicht genug freier Speicherplatz zum Entpacken: ")
        << qint64(0);
    // crowded starts with 2 members, kTop/ and main. The loop adds e2 up to e<kMaxArchiveEntries>,
    // that is kMaxArchiveEntries - 1 members, which gives kMaxArchiveEntries + 1 in all, one more
    // than allowed.
    QList<ZipMember> crowded = release({{"main", "m"}});
    for (qint64 i = crowded.size(); i <= updater::kMaxArchiveEntries; ++i) {
        crowded.append({kTop + QStringLiteral("/e%1").arg(i), {}});
    }
    QTest::newRow("more members than the cap")
        << crowded << Sizes{} << qint64(0)
        << QStringLiteral("Das Archiv hat 50001 Einträge, mehr als die zulässigen 50000.")
        << qint64(0);
    // bomb.bin holds 1 MiB but declares 1000 bytes. Unpacking must stop once it passes the
    // declaration, so at most main's 1 byte plus bomb.bin's declared 1000 bytes, 1001 in all, may
    // lie below update_temp.
    QTest::newRow("a member unpacks to more than it declares")
        << release({{"main", "m"}, {"bomb.bin", QByteArray(1 << 20, 'b')}})
        << Sizes{{kTop + "/bomb.bin", 1000}} << qint64(0)
        << QStringLiteral(
               "zelvar_dashboard_release/bomb.bin: Der Eintrag ist entpackt größer "
               "als die im Archiv angegebenen 1000 Bytes.")
        << qint64(1001);
}

void InstallTest::oversizedArchiveIsRefused() {
    QFETCH(QList<ZipMember>, members);
    QFETCH(Sizes, declared);
    QFETCH(qint64, diskBytes);
    QFETCH(QString, reason);
    QFETCH(qint64, mostWritten);
    Installation inst({{"main", "old"}, {"gone.txt", "g"}}, diskBytes);
    if (inst.diskMissing()) {
        QSKIP("needs permission to mount a small file system");
    }
    inst.archiveOf(members);
    // Declared sizes are rewritten in the archive's headers after it is written, so they can
    // differ from the real bytes.
    for (auto it = declared.begin(); it != declared.end(); ++it) {
        setDeclaredSize(inst.archive, it.key(), it.value());
    }
    const Tree before = snapshot(inst.inst);

    const std::optional<QString> failure = inst.install();
    QVERIFY(failure);
    QVERIFY2(failure->startsWith(kFailed + reason), qPrintable(*failure));
    QCOMPARE(inst.log(), QStringList{*failure});
    // A failed unpack may leave files in update_temp, so those are left out; everything else in
    // inst/ must match.
    Tree after = snapshot(inst.inst);
    for (const QString& path : after.keys()) {
        if (path.startsWith(QStringLiteral("updater/update_temp/"))) {
            after.remove(path);
        }
    }
    QCOMPARE(after, before);
    QVERIFY2(bytesBelow(inst.updateTemp) <= mostWritten,
             qPrintable(QString::number(bytesBelow(inst.updateTemp))));
    // A limit of 0 means the refusal came before unpacking started, so update_temp must not even
    // have been created.
    if (mostWritten == 0) {
        QVERIFY(!QFileInfo::exists(inst.updateTemp));
    }
}

void InstallTest::fullDiskWhileUnpackingNamesTheReason() {
    // A file system of 1 MiB counts whole pages of 4 KiB: 200 files of one byte take 800 KiB.
    Tree smallFiles;
    for (int i = 0; i < 200; ++i) {
        // Names run from res/000.txt to res/199.txt, zero-padded, so they sort in order.
        smallFiles.insert(QStringLiteral("res/%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x");
    }
    // The declared sizes come to about 300 KiB, which passes a free-space check made against
    // declared bytes. On disk, 800 KiB of pages plus 300 KiB is 1100 KiB, more than the 1024 KiB
    // of a 1 MiB file system, so the disk fills part-way through unpacking.
    smallFiles.insert(QStringLiteral("z.bin"), QByteArray(300 << 10, 'z'));
    Installation inst({{"main", "old"}}, 1 << 20);
    if (inst.diskMissing()) {
        QSKIP("needs permission to mount a small file system");
    }
    inst.archiveOf(release(smallFiles));

    const std::optional<QString> failure = inst.install();
    QVERIFY(failure);
    QCOMPARE(inst.log(), QStringList{*failure});
    // The message must end with the system's text for a full disk, which shows that the reason is
    // passed on.
    QVERIFY2(failure->startsWith(kFailed) && failure->endsWith(": No space left on device"),
             qPrintable(*failure));
    QCOMPARE(snapshot(inst.inst).value(QStringLiteral("main")), QByteArray("old"));
}

void InstallTest::fullDiskLeavesEveryFileWhole_data() {
    QTest::addColumn<qint64>("freeBeforeCheck");  // -1: as the unpacked release leaves it
    QTest::addColumn<qint64>("freeAfterCheck");   // -1: unchanged
    QTest::addColumn<QString>("reason");
    // The release's files come to just over 8 MiB. With 6 MiB left, the installation is refused by
    // the check before any file is written.
    QTest::newRow("too full for the copies: refused before writing")
        << qint64(6 << 20) << qint64(-1)
        << QStringLiteral("Nicht genug freier Speicherplatz für die Installation: ");
    // -1 leaves the disk as the unpacking left it. The callback then fills it to 2.5 MiB free, so
    // copying starts and fails part-way.
    QTest::newRow("filled by another program after the check: fails while copying")
        << qint64(-1) << qint64(5 << 19) << QStringLiteral("No space left on device");
}

// An installation on a disk that runs full before any file is renamed into place: every file
// is the old one, nothing half written is left beside it, and version.txt still names the
// installed release.
void InstallTest::fullDiskLeavesEveryFileWhole() {
    QFETCH(qint64, freeBeforeCheck);
    QFETCH(qint64, freeAfterCheck);
    QFETCH(QString, reason);
    // With 2.5 MiB left, the files of 1 MiB fit and lib/x.so does not, not even in place of its
    // old one.
    const Tree installed{{"main", QByteArray(1 << 20, 'o')},
                         {"version.txt", "1.0"},
                         {"res/a.bin", QByteArray(1 << 20, 'o')},
                         {"res/b.bin", QByteArray(1 << 20, 'o')},
                         {"lib/x.so", QByteArray(1 << 20, 'o')}};
    const Tree released{
        {"main", QByteArray(1 << 20, 'n')},      {"version.txt", "2.0"},
        {"res/a.bin", QByteArray(1 << 20, 'n')}, {"res/b.bin", QByteArray(1 << 20, 'n')},
        {"res/c.bin", QByteArray(1 << 20, 'n')}, {"lib/x.so", QByteArray(4 << 20, 'n')}};
    // The release is unpacked on a disk of its own and copied: on the installation's disk it
    // would be moved, needing no room beyond its unpacking.
    Installation inst(installed, 32 << 20, 32 << 20);
    if (inst.diskMissing()) {
        QSKIP("needs permission to mount a small file system");
    }
    inst.archiveOf(release(released));
    // The steps that installRelease runs are called one by one here, so the disk can be filled
    // between unpacking and copying.
    updater::extractArchive(inst.archive, inst.updateTemp);
    if (freeBeforeCheck >= 0) {
        // fillLeaving takes up room on inst's disk with a .filler file, which the snapshot below
        // leaves out.
        QVERIFY(inst.disk->fillLeaving(freeBeforeCheck));
    }

    QString failure;
    // update_files reports failure by throwing std::runtime_error. The callback it is given runs
    // the late fill for the second row.
    try {
        updater::update_files(inst.updaterFolder, inst.updateTemp + "/" + kTop, [&] {
            if (freeAfterCheck >= 0) {
                inst.disk->fillLeaving(freeAfterCheck);
            }
        });
    } catch (const std::runtime_error& e) {
        failure = QString::fromUtf8(e.what());
    }
    QVERIFY2(failure.contains(reason), qPrintable(failure));

    Tree after = snapshot(inst.inst);
    for (const QString& path : after.keys()) {
        // Folder entries are left out as well, since a folder created for the new files does not
        // count as a changed file.
        if (path.startsWith(QStringLiteral("updater/")) || path == QStringLiteral(".filler") ||
            path.endsWith(QLatin1Char('/'))) {
            after.remove(path);
        }
    }
    // version.txt is checked first: it must still name the installed release even if other checks
    // fail.
    QCOMPARE(after.value(QStringLiteral("version.txt")), QByteArray("1.0"));
    // Every remaining file is whole, holding either its old bytes or the release's, never a part.
    for (auto it = after.begin(); it != after.end(); ++it) {
        const bool old = installed.contains(it.key()) && installed.value(it.key()) == it.value();
        const bool whole = old || released.value(it.key()) == it.value();
        QVERIFY2(whole, qPrintable(it.key() + " is neither the old nor the new file"));
    }
    for (const QString& path : installed.keys()) {
        QVERIFY2(after.contains(path), qPrintable(path + " is gone"));
    }
    // Together with the checks above, this requires that no file was replaced at all before the
    // disk ran full.
    QCOMPARE(after, installed);
    if (freeAfterCheck >= 0) {
        // The disk ran full part-way, not at once: main, the first file written, fits.
        const QString folder = inst.updaterFolder + QStringLiteral("/../");
        // The failure names the file that did not fit, below the unnormalised updaterFolder +
        // "/../". It must lie in lib/ or res/, because main, written first, fitted.
        QVERIFY2(failure.startsWith(folder + "lib/") || failure.startsWith(folder + "res/"),
                 qPrintable(failure));
    }
}

void InstallTest::configNamedFilesSurvive_data() {
    // Paths are relative to the working folder, whose path stands for "@" in config.ini.
    QTest::addColumn<QByteArray>("config");  // empty: no config.ini
    QTest::addColumn<QStringList>("named");  // the files config.ini names, as the test sees them
    QTest::addColumn<QStringList>("links");  // pairs: a link's path, its target

    // The default paths begin with "G:/", which on this platform is a relative path, so they
    // resolve to a folder named "G:" inside inst/.
    const QStringList defaults{"inst/G:/datenbank.csv", "inst/G:/qrcodes.csv",
                               "inst/G:/update-status.txt"};
    QTest::newRow("the defaults as the dashboard writes them: inside the installation")
        << core::defaultConfig().serialize() << defaults << QStringList();
    QTest::newRow("no config.ini: the defaults the dashboard will write")
        << QByteArray() << defaults << QStringList();
    QTest::newRow("a key missing: its default")
        << QByteArray("[DATABASE]\r\npath_database = daten/bewohner.csv\r\n")
        << QStringList{"inst/daten/bewohner.csv", "inst/G:/qrcodes.csv",
                       "inst/G:/update-status.txt"}
        << QStringList();
    // "./daten/../daten//qr.csv" must be normalised to inst/daten/qr.csv to be matched as a named
    // file.
    QTest::newRow("relative paths of its own, not clean")
        << QByteArray(
               "[DATABASE]\r\npath_database = daten/bewohner.csv\r\npath_qrcodes = "
               "./daten/../daten//qr.csv\r\n[UPDATE_STATUS]\r\nupdate_status_file = "
               "status.txt\r\n")
        << QStringList{"inst/daten/bewohner.csv", "inst/daten/qr.csv", "inst/status.txt"}
        << QStringList();
    // "@/inst/updater/../daten/qr.csv" and "@/inst//status.txt" must be normalised before they are
    // compared with installation paths.
    QTest::newRow("absolute paths into the installation")
        << QByteArray(
               "[DATABASE]\r\npath_database = @/inst/daten/bewohner.csv\r\npath_qrcodes "
               "= @/inst/updater/../daten/qr.csv\r\n[UPDATE_STATUS]\r\n"
               "update_status_file = @/inst//status.txt\r\n")
        << QStringList{"inst/daten/bewohner.csv", "inst/daten/qr.csv", "inst/status.txt"}
        << QStringList();
    // verknuepft, outside the installation, links to inst/daten, so the named files lie inside the
    // installation under their resolved paths.
    QTest::newRow("through a linked folder into the installation")
        << QByteArray(
               "[DATABASE]\r\npath_database = @/verknuepft/bewohner.csv\r\n"
               "path_qrcodes = @/verknuepft/qr.csv\r\n[UPDATE_STATUS]\r\n"
               "update_status_file = @/verknuepft/status.txt\r\n")
        << QStringList{"inst/daten/bewohner.csv", "inst/daten/qr.csv", "inst/daten/status.txt"}
        << QStringList{"verknuepft", "inst/daten"};
    // inst/daten links to freigabe, so the named files lie outside the installation, although
    // config.ini names them relative to it.
    QTest::newRow("through a link of the installation to a share")
        << QByteArray(
               "[DATABASE]\r\npath_database = daten/bewohner.csv\r\npath_qrcodes = "
               "daten/qr.csv\r\n[UPDATE_STATUS]\r\nupdate_status_file = daten/status.txt\r\n")
        << QStringList{"freigabe/bewohner.csv", "freigabe/qr.csv", "freigabe/status.txt"}
        << QStringList{"inst/daten", "freigabe"};
    QTest::newRow("absolute paths elsewhere")
        << QByteArray(
               "[DATABASE]\r\npath_database = @/freigabe/bewohner.csv\r\npath_qrcodes = "
               "@/freigabe/qr.csv\r\n[UPDATE_STATUS]\r\nupdate_status_file = "
               "@/freigabe/status.txt\r\n")
        << QStringList{"freigabe/bewohner.csv", "freigabe/qr.csv", "freigabe/status.txt"}
        << QStringList();
}

// The shared files that config.ini names, and their journals, are neither written by a release
// that brings files of the same names nor deleted by one that lacks them; a file beside them
// that nothing names is.
void InstallTest::configNamedFilesSurvive() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, named);
    QFETCH(QStringList, links);
    Installation inst({{"main", "old"}, {"unrelated.csv", "u"}});
    if (!config.isEmpty()) {
        // '@' becomes the working folder's path in file-name encoding. QByteArray::replace changes
        // config in place.
        plant(inst.inst, {{"config.ini", config.replace('@', QFile::encodeName(inst.dir.path()))}});
    }
    // Each named file with its journal under every name the journal takes and its kept copies.
    QStringList kept;
    for (const QString& path : named) {
        kept << path;
        for (const char* name : {".journal", ".journal.claimed", ".journal.next",
                                 ".kept-20240105-093000", ".kept-20240105-093000-2"}) {
            kept << path + name;
        }
    }
    // Names that belong to no shared file: a copy kept of another file, one beside another
    // folder.
    const QString first = named.first();
    // A kept copy in another folder belongs to no named file, even if its file name matches one.
    QStringList unkept{"inst/unrelated.csv",
                       "inst/anderswo/" + QFileInfo(first).fileName() + ".kept-20240105-093000"};
    // When the named file lies in inst/, names that only begin with its name, such as .bak or an
    // added "x" before the kept-suffix, must not be protected.
    if (first.startsWith(QStringLiteral("inst/"))) {
        unkept << first + ".bak" << first + "x.kept-20240105-093000";
    }
    Tree data;
    for (const QString& path : kept + unkept) {
        data.insert(path, "data of " + path.toUtf8());
    }
    plant(inst.dir.path(), data);
    // Here both ends of a link pair are relative to the working folder, unlike the other tests,
    // where the link lies below inst/.
    for (qsizetype i = 0; i + 1 < links.size(); i += 2) {
        QVERIFY(QFile::link(inst.dir.file(links[i + 1]), inst.dir.file(links[i])));
    }
    // The release brings a file for every protected name inside inst/. mid(5) strips "inst/", so
    // it is a path below kTop.
    Tree sameNames{{"main", "new"}};
    for (const QString& path : kept) {
        if (path.startsWith(QStringLiteral("inst/"))) {
            sameNames.insert(path.mid(5), "the release's");
        }
    }

    // First a release with the same names, then one without them. After each, every protected file
    // keeps its bytes while main is replaced.
    for (const Tree& releaseFiles : {sameNames, Tree{{"main", "newer"}}}) {
        inst.archiveOf(release(releaseFiles));
        QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
        const Tree after = snapshot(inst.dir.path());
        for (const QString& path : kept) {
            QCOMPARE(after.value(path), data.value(path));
        }
        QCOMPARE(after.value(QStringLiteral("inst/main")), releaseFiles.value("main"));
    }
    // The unprotected names are all inside inst/ and absent from the last release, so they must
    // have been deleted.
    for (const QString& path : unkept) {
        QVERIFY2(!QFileInfo::exists(inst.dir.file(path)), qPrintable(path));
    }
}

void InstallTest::linkInUpdateTempIsNotFollowed_data() {
    QTest::addColumn<QString>("link");  // below the updater folder, to the folder elsewhere/
    QTest::newRow("update_temp itself") << QStringLiteral("update_temp");
    QTest::newRow("a folder inside update_temp")
        << QStringLiteral("update_temp/zelvar_dashboard_release/res");
}

// Emptying update_temp before unpacking and removing it afterwards delete links, never the files
// they lead to.
void InstallTest::linkInUpdateTempIsNotFollowed() {
    QFETCH(QString, link);
    Installation inst({{"main", "old"}});
    const Tree elsewhere{{"a.txt", "a"}, {"sub/b.txt", "b"}};
    plant(inst.dir.file(QStringLiteral("elsewhere")), elsewhere);
    // The link's parent folder is created first, because QFile::link does not create folders.
    QVERIFY(QDir().mkpath(QFileInfo(inst.updaterFolder + "/" + link).path()));
    QVERIFY(
        QFile::link(inst.dir.file(QStringLiteral("elsewhere")), inst.updaterFolder + "/" + link));
    inst.archiveOf(release({{"main", "new"}}));

    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    // The link target's files and folder are all still there, with the same bytes.
    QCOMPARE(snapshot(inst.dir.file(QStringLiteral("elsewhere"))),
             (Tree{{"a.txt", "a"}, {"sub/", {}}, {"sub/b.txt", "b"}}));
    QCOMPARE(snapshot(inst.inst).value(QStringLiteral("main")), QByteArray("new"));
    // exists() is false for a dangling link, so isSymLink is also checked, to require that the
    // link itself was removed too.
    QVERIFY(!QFileInfo::exists(inst.updateTemp) && !QFileInfo(inst.updateTemp).isSymLink());
}

void InstallTest::permissionBitsKept() {
    Installation inst({{"main", "old, not executable"}});
    // The third member field is the file mode, applied on install. The installed main was not
    // executable before.
    inst.archiveOf({{kTop + "/", {}},
                    {kTop + "/main", "#!/bin/sh\n", 0755},
                    {kTop + "/version.txt", "2.0", 0644}});

    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    QVERIFY(QFileInfo(inst.inst + "/main").isExecutable());
    QVERIFY(!QFileInfo(inst.inst + "/version.txt").isExecutable());
}

// The user's config.ini gives the "skipped" line, and gone.txt, which the release lacks, gives the
// deletion line.
void InstallTest::logLinesHoldUnnormalisedPaths() {
    Installation inst({{"gone.txt", "g"}, {"config.ini", kMine}});
    inst.archiveOf(release({{"main", "m"}, {"config.ini", "theirs"}}));
    StdoutCapture out;

    QCOMPARE(inst.install().value_or(kInstalled), kInstalled);
    // Log lines use the paths as they are built, with update_temp/kTop as the source and
    // updaterFolder + "/.." as the target, not their normalised forms.
    const QString release = inst.updateTemp + "/" + kTop;
    const QString target = inst.updaterFolder + "/..";
    const QStringList lines = out.lines();
    for (const QString& expected :
         {"Datei kopiert: " + release + "/main zu " + target + "/main",
          "Überspringen der Datei: " + target + "/config.ini",
          "Nicht benötigte Datei gelöscht: " + target + "/gone.txt",
          QStringLiteral("Update abgeschlossen und temporäre Dateien entfernt"),
          QStringLiteral("master.zip erfolgreich gelöscht")}) {
        QVERIFY2(lines.contains(expected), qPrintable(expected + "\n" + lines.join('\n')));
    }
}

void InstallTest::restart_data() {
    QTest::addColumn<bool>("starts");
    QTest::newRow("started") << true;
    QTest::newRow("start fails") << false;
}

void InstallTest::restart() {
    QFETCH(bool, starts);
    Installation inst;
    // FakePlatform records each call instead of running a program. startResult sets what the start
    // returns, and startError is the reason given when it fails.
    FakePlatform platform;
    platform.startResult = starts;
    platform.startError = QStringLiteral("execv: Permission denied");
    StdoutCapture out;

    // restartMain's result follows the platform's start result.
    QCOMPARE(updater::restartMain(inst.updaterFolder), starts);
    const QString program = inst.inst + "/main";
    // Exactly one call: a detached start of inst/main with no arguments and inst/ as its working
    // folder.
    QCOMPARE(platform.calls.size(), 1);
    const FakePlatform::Call& call = platform.calls.first();
    QCOMPARE(call.kind, FakePlatform::Kind::StartDetached);
    QCOMPARE(call.program, program);
    QCOMPARE(call.arguments, QStringList());
    QCOMPARE(call.workingFolder, inst.inst);
    QVERIFY(out.lines().contains("Versuche, " + program + " neu zu starten..."));
    // Only a failed start is logged, combining the program path with the platform's error text.
    QCOMPARE(inst.log(), starts ? QStringList()
                                : QStringList{"Fehler beim Neustart der Anwendung: " + program +
                                              " konnte nicht gestartet werden: execv: "
                                              "Permission denied"});
}

// No FakePlatform is set up here, and this Installation plants no main, so the start fails with
// the system's own reason.
void InstallTest::missingMainNamesTheReason() {
    Installation inst;
    StdoutCapture out;

    QVERIFY(!updater::restartMain(inst.updaterFolder));
    const QStringList log = inst.log();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith("Fehler beim Neustart der Anwendung: " + inst.inst +
                                    "/main konnte nicht gestartet werden: ") &&
                 log.first().endsWith(QStringLiteral("No such file or directory")),
             qPrintable(log.first()));
}

// Runs the tests with a non-GUI application object, since nothing here needs a display.
QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
