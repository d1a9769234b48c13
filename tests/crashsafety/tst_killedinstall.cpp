// The updater killed before each of its file-system calls while it installs a release, as a
// process of its own: every installed file is then the old one or the new one, whole; version.txt
// names the new release only once every other file is new and the clean-up is done; and the next
// update installs the release whole and leaves nothing of the killed one behind. The release
// turns a folder into a file and a file into a folder. Each with the unpacked release on the
// installation's file system (its files moved into place) and on one of its own (copied). Its
// calls traced: what a crash of the machine could undo is on the disk before the renames that
// rely on it. Its disk failing a sync: a failed installation, unless the disk cannot sync so.
#include "support/filetree.h"
#include "support/smalldisk.h"
#include "support/workdir.h"
#include "support/zipfixture.h"
#include "victimrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <list>

using testsupport::Tree;

namespace {

const QString kTop = QStringLiteral("zelvar_dashboard_release");

// main is larger than one write, so that a death can leave a copy of it half written. res/x is a
// folder that becomes a file, res/y a file that becomes a folder.
const Tree kOld{{"main", QByteArray(150 * 1024, 'o')},
                {"version.txt", "1.0\n"},
                {"res/a.png", "old a"},
                {"res/gone.png", "left out of 2.0"},
                {"res/x/inner.png", "old x inner"},
                {"res/x/deep/more.png", "old x more"},
                {"res/y", "old y, a file"},
                {"lib/x.so", "old x"}};
const Tree kNew{{"main", QByteArray(150 * 1024, 'n')},
                {"version.txt", "2.0\n"},
                {"res/a.png", "new a"},
                {"res/b.png", "new in 2.0"},
                {"res/x", "new x, a file"},
                {"res/y/z.png", "new y/z"},
                {"lib/x.so", "new x"},
                {"lib/sub/y.so", "new y"}};
// Beside the release in the installation folder; the log stays empty while nothing fails. The
// shared files lie where config.ini's defaults put them, inside the installation (G: is a folder
// here), with a journal that a dead writer left claimed and a copy kept of another program's
// change.
const Tree kUserFiles{{"config.ini", "[USER]\r\nusername = mine\r\n"},
                      {"log.txt", ""},
                      {"G:/qrcodes.csv", "UUID;Besitzer\r\n"},
                      {"G:/qrcodes.csv.journal.claimed", "a dead writer's journal"},
                      {"G:/datenbank.csv.kept-20240105-093000", "another program's rows"}};

Tree with(Tree tree, const Tree& more) {
    tree.insert(more);
    return tree;
}

// The files of the installation folder, those below updater/ left out.
Tree installedFiles(const QString& inst) {
    Tree files = testsupport::snapshot(inst);
    for (const QString& path : files.keys()) {
        if (path.endsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("updater/"))) {
            files.remove(path);
        }
    }
    return files;
}

// Whether `path` is a new file waiting beside its target, or beside the first folder on the
// way to it that does not stand yet: <target or folder>.XXXXXX, removed by the next update's
// clean-up.
bool waitingBeside(const QString& path) {
    static const QRegularExpression beside(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = beside.match(path);
    if (!match.hasMatch()) {
        return false;
    }
    const QString base = match.captured(1);
    return kNew.contains(base) ||
           std::any_of(kNew.keyBegin(), kNew.keyEnd(),
                       [&base](const QString& file) { return file.startsWith(base + '/'); });
}

// What a killed installation may leave: each file old or new, whole; new files still beside
// their targets; version.txt new only when all else is.
void checkKilled(const QString& inst, const QString& death) {
    const Tree before = with(kOld, kUserFiles);
    const Tree after = with(kNew, kUserFiles);
    const Tree found = installedFiles(inst);
    for (auto it = found.begin(); it != found.end(); ++it) {
        if (waitingBeside(it.key())) {
            continue;
        }
        const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
        const bool updated = after.contains(it.key()) && after.value(it.key()) == it.value();
        QVERIFY2(old || updated, qPrintable(death + ": " + it.key() + " is neither old nor new"));
    }
    for (const QString& path : before.keys()) {
        QVERIFY2(found.contains(path) || !after.contains(path),
                 qPrintable(death + ": " + path + " is missing"));
    }
    if (found.value(QStringLiteral("version.txt")) == kNew.value(QStringLiteral("version.txt"))) {
        QCOMPARE(found, after);
    }
}

// A working folder with the archive of 2.0, where installations of 1.0 are made and updated.
// With `ownDisk`, each installation's updater folder is a file system of its own, so that the
// unpacked release is copied into the installation rather than moved.
struct Updates {
    testsupport::WorkDir dir;
    QString archive = dir.file(QStringLiteral("master.zip"));
    bool ownDisk = false;
    std::list<testsupport::SmallDisk> disks;

    explicit Updates(bool ownDisk) : ownDisk(ownDisk) {
        testsupport::plant(dir.file("release/" + kTop), kNew);
        testsupport::zipFolder(archive, dir.file("release/" + kTop), kTop);
    }
    // False where a file system of its own is wanted and this process may not mount one.
    bool possible() const {
        return !ownDisk ||
               testsupport::SmallDisk(dir.file(QStringLiteral("probe")), 1 << 20).mounted();
    }
    // Puts the archive beside the updater of `inst`, as a download does.
    bool download(const QString& inst) const {
        const QString target = inst + QStringLiteral("/updater/master.zip");
        QFile::remove(target);
        return QDir().mkpath(inst + QStringLiteral("/updater")) && QFile::copy(archive, target);
    }
    // An installation of 1.0 with the archive of 2.0 downloaded; empty when it cannot be made.
    QString prepare(const QString& name) {
        const QString inst = dir.file(name);
        testsupport::plant(inst, with(kOld, kUserFiles));
        if (ownDisk && !disks.emplace_back(inst + QStringLiteral("/updater"), 8 << 20).mounted()) {
            return {};
        }
        return download(inst) ? inst : QString();
    }
    static crashsafety::VictimRun update(const QString& inst, const QString& call) {
        return crashsafety::runVictim(QStringLiteral("install_victim"), inst, call,
                                      {inst + QStringLiteral("/updater")});
    }
};

}  // namespace

// The two ways the unpacked release reaches the installation.
void addDisks() {
    QTest::addColumn<bool>("ownDisk");
    QTest::newRow("moved from the installation's file system") << false;
    QTest::newRow("copied from a file system of its own") << true;
}

class KilledInstall : public QObject {
    Q_OBJECT

private slots:
    void killedInstallLeavesOldOrNew_data() { addDisks(); }
    void killedInstallLeavesOldOrNew();
    void onTheDiskBeforeRenamed_data() { addDisks(); }
    void onTheDiskBeforeRenamed();
    void failingSync_data();
    void failingSync();
};

void KilledInstall::killedInstallLeavesOldOrNew() {
    QFETCH(bool, ownDisk);
    Updates updates(ownDisk);
    if (!updates.possible()) {
        QSKIP("needs permission to mount a small file system");
    }
    const Tree updated = with(kNew, kUserFiles);

    const QString reference = updates.prepare(QStringLiteral("reference"));
    QVERIFY(!reference.isEmpty());
    const crashsafety::VictimRun whole = Updates::update(reference, QStringLiteral("none"));
    QVERIFY2(!whole.died && whole.lastWords.isEmpty(), qPrintable(whole.lastWords));
    QCOMPARE(installedFiles(reference), updated);
    QCOMPARE(testsupport::snapshot(reference + QStringLiteral("/updater")), Tree());

    // Before the first call, before the second, ... until the installation lives to its end.
    int deaths = 0;
    for (int call = 1;; ++call) {
        QVERIFY2(call < 1000, "the installation never ends");
        const QString inst = updates.prepare(QStringLiteral("killed-%1").arg(call));
        QVERIFY(!inst.isEmpty());
        const crashsafety::VictimRun run = Updates::update(inst, QString::number(call));
        if (!run.died) {
            QVERIFY2(run.lastWords.isEmpty(), qPrintable(run.lastWords));
            QCOMPARE(installedFiles(inst), updated);
            break;
        }
        ++deaths;
        checkKilled(inst, QStringLiteral("%1 (call %2)").arg(run.lastWords).arg(call));
        if (QTest::currentTestFailed()) {
            return;
        }
        // The next update, from a new download, installs the release whole.
        QVERIFY(updates.download(inst));
        const crashsafety::VictimRun next = Updates::update(inst, QStringLiteral("none"));
        QVERIFY2(!next.died && next.lastWords.isEmpty(), qPrintable(next.lastWords));
        QCOMPARE(installedFiles(inst), updated);
        updates.disks.clear();
    }
    // Unpacking, writing, renaming and deleting at the least: it really died inside the update.
    QVERIFY2(deaths >= 40, qPrintable(QString::number(deaths)));
}

// What a lost machine could undo, unlike a killed process: every file renamed into the
// installation was synced since its last write (by a sync of its file system or of itself);
// nothing in the installation is removed, made or renamed into before that sync; and version.txt
// is renamed only after each folder where a file was renamed, removed or made is synced (or is
// removed itself), and its own folder is synced after it.
void KilledInstall::onTheDiskBeforeRenamed() {
    QFETCH(bool, ownDisk);
    Updates updates(ownDisk);
    if (!updates.possible()) {
        QSKIP("needs permission to mount a small file system");
    }
    const QString inst = updates.prepare(QStringLiteral("inst"));
    QVERIFY(!inst.isEmpty());
    const crashsafety::VictimRun run = Updates::update(inst, QStringLiteral("trace"));
    QVERIFY2(!run.died, qPrintable(run.lastWords));
    QCOMPARE(installedFiles(inst), with(kNew, kUserFiles));

    struct Call {
        QString name;
        qulonglong file = 0;
        QString path;
        QString other;
    };
    QList<Call> calls;
    for (const QString& line : run.lastWords.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4) {
            calls.append({fields[0], fields[1].toULongLong(), QDir::cleanPath(fields[2]),
                          QDir::cleanPath(fields[3])});
        }
    }
    const QString installed = QDir::cleanPath(inst) + QLatin1Char('/');
    const auto inInstallation = [&installed](const QString& path) {
        return path.startsWith(installed) && !path.startsWith(installed + "updater/");
    };
    // Whether a call from `from` up to `to` syncs `file`, or its whole file system.
    const auto synced = [&calls](qsizetype from, qsizetype to, qulonglong file) {
        for (qsizetype j = from; j < to; ++j) {
            if (calls[j].name == QLatin1String("syncfs") ||
                (calls[j].file == file && (calls[j].name == QLatin1String("fsync") ||
                                           calls[j].name == QLatin1String("fdatasync")))) {
                return true;
            }
        }
        return false;
    };
    // Whether a call from `from` up to `to` syncs the folder `folder` itself (a sync of the file
    // system before a change does not make it last), or removes it.
    const auto folderSynced = [&calls](qsizetype from, qsizetype to, const QString& folder) {
        const qulonglong identity = testsupport::fileIdentity(folder);
        for (qsizetype j = from; j < to; ++j) {
            if ((calls[j].name == QLatin1String("fsync") && identity != 0 &&
                 calls[j].file == identity) ||
                (calls[j].name == QLatin1String("rmdir") && calls[j].path == folder)) {
                return true;
            }
        }
        return false;
    };
    qsizetype firstSync = -1;
    qsizetype versionRenamed = -1;
    QList<qsizetype> renamed;  // into the installation, version.txt aside
    QList<qsizetype> changed;  // renames into the installation, removals and new folders in it
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        if (firstSync < 0 && call.name == QLatin1String("syncfs")) {
            firstSync = i;
        }
        if ((call.name == QLatin1String("unlink") || call.name == QLatin1String("rmdir") ||
             call.name == QLatin1String("mkdir")) &&
            inInstallation(call.path)) {
            QVERIFY2(firstSync >= 0, qPrintable(call.path + " changes before the sync"));
            changed.append(i);
        }
        if (call.name != QLatin1String("rename") || !inInstallation(call.other)) {
            continue;
        }
        QVERIFY2(firstSync >= 0, qPrintable(call.other + " is renamed into before the sync"));
        (call.other == installed + QStringLiteral("version.txt") ? versionRenamed
                                                                 : renamed.emplace_back()) = i;
        changed.append(i);
        qsizetype written = -1;
        for (qsizetype j = 0; j < i; ++j) {
            if (calls[j].name == QLatin1String("write") && calls[j].file == call.file) {
                written = j;
            }
        }
        QVERIFY2(written >= 0 && synced(written + 1, i, call.file),
                 qPrintable(call.other + " is renamed into place unsynced"));
    }
    QCOMPARE(renamed.size(), kNew.size() - 1);
    QVERIFY(versionRenamed >= 0);
    for (const qsizetype i : changed) {
        if (i == versionRenamed) {
            QVERIFY2(folderSynced(i + 1, calls.size(), QDir::cleanPath(inst)),
                     "version.txt's folder is not synced after its rename");
            continue;
        }
        const Call& call = calls[i];
        const QString folder =
            QFileInfo(call.name == QLatin1String("rename") ? call.other : call.path).path();
        QVERIFY2(i < versionRenamed && folderSynced(i + 1, versionRenamed, folder),
                 qPrintable(folder + " is not synced before version.txt is renamed, after " +
                            call.name + " " + call.path));
    }
    // The folder and the file that gave way, and the file that the release left out, are gone.
    for (const char* gone : {"res/x/deep", "res/x/inner.png", "res/y", "res/gone.png"}) {
        QVERIFY2(std::any_of(changed.begin(), changed.end(),
                             [&](qsizetype i) {
                                 return calls[i].path == installed + gone &&
                                        calls[i].name != QLatin1String("mkdir");
                             }),
                 qPrintable(gone));
    }
}

void KilledInstall::failingSync_data() {
    QTest::addColumn<QString>("disk");  // the victim's fail-... argument
    QTest::addColumn<QString>("failure");  // what the failure names; empty: installed
    QTest::newRow("a folder's sync fails with an input/output error")
        << QStringLiteral("fail-fsync-folder-EIO") << QStringLiteral("Input/output error");
    QTest::newRow("the file system's sync fails so")
        << QStringLiteral("fail-syncfs-EIO") << QStringLiteral("Input/output error");
    QTest::newRow("a folder's sync is not supported: invalid")
        << QStringLiteral("fail-fsync-folder-EINVAL") << QString();
    QTest::newRow("a folder's sync is not supported: not supported")
        << QStringLiteral("fail-fsync-folder-ENOTSUP") << QString();
    QTest::newRow("the file system has no sync of its own: each file synced")
        << QStringLiteral("fail-syncfs-ENOSYS") << QString();
}

// A failed sync is a failed installation: logged, named by the updater, version.txt old, every
// file old or new, and the next update finishes. A disk that cannot sync so is no failure.
void KilledInstall::failingSync() {
    QFETCH(QString, disk);
    QFETCH(QString, failure);
    Updates updates(false);
    const QString inst = updates.prepare(QStringLiteral("inst"));
    QVERIFY(!inst.isEmpty());
    const crashsafety::VictimRun run = Updates::update(inst, disk);
    QVERIFY(!run.died);
    if (failure.isEmpty()) {
        QVERIFY2(run.lastWords.isEmpty(), qPrintable(run.lastWords));
        QCOMPARE(installedFiles(inst), with(kNew, kUserFiles));
        return;
    }
    QVERIFY2(run.lastWords.startsWith(
                 QStringLiteral("exit 1: Fehler bei der Installation des Updates: ")) &&
                 run.lastWords.endsWith(": " + failure),
             qPrintable(run.lastWords));
    const QString log = QString::fromUtf8(testsupport::snapshot(inst).value("log.txt"));
    QVERIFY2(log.contains(run.lastWords.mid(8)), qPrintable(log));
    testsupport::plant(inst, {{"log.txt", ""}});
    QCOMPARE(installedFiles(inst).value("version.txt"), kOld.value("version.txt"));
    checkKilled(inst, disk);
    if (QTest::currentTestFailed()) {
        return;
    }
    QVERIFY(updates.download(inst));
    const crashsafety::VictimRun next = Updates::update(inst, QStringLiteral("none"));
    QVERIFY2(!next.died && next.lastWords.isEmpty(), qPrintable(next.lastWords));
    QCOMPARE(installedFiles(inst), with(kNew, kUserFiles));
}

QTEST_GUILESS_MAIN(KilledInstall)
#include "tst_killedinstall.moc"
