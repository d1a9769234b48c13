#include "core/errorlog.h"
#include "install.h"
#include "support/fakeplatform.h"
#include "support/loggedmessages.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"
#include "support/zipfixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace testsupport;

using Tree = QMap<QString, QByteArray>;  // relative path -> content; a folder ends in "/"

namespace {

const QString kTop = QStringLiteral("zelvar_dashboard_release");

void plant(const QString& root, const Tree& tree) {
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const QString path = root + QLatin1Char('/') + it.key();
        if (it.key().endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(it.value());
    }
}

Tree snapshot(const QString& root) {
    Tree tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(root.size() + 1);
        if (it.fileInfo().isDir()) {
            tree.insert(relative + QLatin1Char('/'), {});
        } else {
            QFile file(path);
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unread>");
        }
    }
    return tree;
}

QList<ZipMember> release(const Tree& files) {
    QList<ZipMember> members{{kTop + QLatin1Char('/'), {}}};
    for (auto it = files.begin(); it != files.end(); ++it) {
        members.append({kTop + QLatin1Char('/') + it.key(), it.value()});
    }
    return members;
}

// An installation folder inst/ with the updater folder inst/updater/ in a fresh working folder.
struct Installation {
    WorkDir dir;
    QString inst = dir.file(QStringLiteral("inst"));
    QString updaterFolder = inst + QStringLiteral("/updater");
    QString archive = updaterFolder + QStringLiteral("/master.zip");
    QString updateTemp = updaterFolder + QStringLiteral("/update_temp");

    explicit Installation(const Tree& installed = {}) {
        plant(inst, installed);
        plant(updaterFolder, {{QStringLiteral("updater"), "running updater"}});
        core::resetErrorLogForTests();
        core::setupErrorLog();
    }
    ~Installation() { core::resetErrorLogForTests(); }

    void archiveOf(const QList<ZipMember>& members) const { writeZip(archive, members); }
    bool install() const { return updater::installRelease(updaterFolder, archive); }
    QStringList log() const { return loggedMessages(dir); }
};

const QString kFailed = QStringLiteral("Fehler bei der Installation des Updates: ");

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void installResult_data();
    void installResult();
    void hostileMemberChangesNothing_data();
    void hostileMemberChangesNothing();
    void archiveWithoutTopFolder_data();
    void archiveWithoutTopFolder();
    void notAZipArchive();
    void leftOverUpdateTempIsInstalledToo();
    void permissionBitsKept();
    void logLinesHoldUnnormalisedPaths();
    void restart_data();
    void restart();
};

void InstallTest::installResult_data() {
    QTest::addColumn<Tree>("installed");
    QTest::addColumn<Tree>("releaseFiles");
    QTest::addColumn<Tree>("expected");  // the installation folder afterwards, updater/ aside

    QTest::newRow("replaces, adds, deletes at any depth; folders stay")
        << Tree{{"main", "old"},
                {"version.txt", "1.0"},
                {"res/img/a.png", "a"},
                {"res/old.png", "o"},
                {"sub/deep/gone.txt", "g"}}
        << Tree{{"main", "new"}, {"version.txt", "2.0"}, {"res/img/a.png", "A"}, {"res/n.png", "n"}}
        << Tree{{"main", "new"},        {"version.txt", "2.0"}, {"res/", {}}, {"res/img/", {}},
                {"res/img/a.png", "A"}, {"res/n.png", "n"},     {"sub/", {}}, {"sub/deep/", {}}};
    QTest::newRow("user files and the release's updater folder are never installed")
        << Tree{{"config.ini", "mine"}, {"token.txt", "t"}, {"log.txt", ""}}
        << Tree{{"main", "m"},
                {"config.ini", "theirs"},
                {"token.txt", "x"},
                {"log.txt", "y"},
                {"updater/updater", "newer updater"},
                {"updater/extra.dll", "e"}}
        << Tree{{"main", "m"}, {"config.ini", "mine"}, {"token.txt", "t"}, {"log.txt", ""}};
    QTest::newRow("user files stay when the release lacks them")
        << Tree{{"config.ini", "mine"}, {"token.txt", "t"}, {"log.txt", "l"}} << Tree{{"main", "m"}}
        << Tree{{"main", "m"}, {"config.ini", "mine"}, {"token.txt", "t"}, {"log.txt", "l"}};
    QTest::newRow("a top-level name beginning with a protected one: neither copied nor deleted")
        << Tree{{"config.ini.bak", "backup"}, {"updater.exe", "u"}, {"token.txt.old", "o"}}
        << Tree{{"main", "m"}, {"config.ini.bak", "theirs"}, {"log.txt1", "l"}}
        << Tree{{"main", "m"},
                {"config.ini.bak", "backup"},
                {"updater.exe", "u"},
                {"token.txt.old", "o"}};
    QTest::newRow("a protected name further down is copied")
        << Tree{{"res/config.ini", "old"}} << Tree{{"main", "m"}, {"res/config.ini", "new"}}
        << Tree{{"main", "m"}, {"res/", {}}, {"res/config.ini", "new"}};
    QTest::newRow("a protected name further down is deleted when the release lacks it")
        << Tree{{"res/config.ini", "old"}, {"sub/updater/x.txt", "x"}} << Tree{{"main", "m"}}
        << Tree{{"main", "m"}, {"res/", {}}, {"sub/", {}}, {"sub/updater/", {}}};
    QTest::newRow("an installed file whose path is a folder of the release stays")
        << Tree{{"plugins", "a file"}} << Tree{{"main", "m"}, {"plugins/", {}}}
        << Tree{{"main", "m"}, {"plugins", "a file"}};
}

void InstallTest::installResult() {
    QFETCH(Tree, installed);
    QFETCH(Tree, releaseFiles);
    QFETCH(Tree, expected);
    Installation inst(installed);
    inst.archiveOf(release(releaseFiles));
    StdoutCapture out;

    QVERIFY(inst.install());
    Tree after = snapshot(inst.inst);
    QCOMPARE(after.take(QStringLiteral("updater/")), QByteArray());
    QCOMPARE(after.take(QStringLiteral("updater/updater")), QByteArray("running updater"));
    QCOMPARE(after, expected);
    QCOMPARE(inst.log(), QStringList());
}

void InstallTest::hostileMemberChangesNothing_data() {
    QTest::addColumn<ZipMember>("member");
    QTest::newRow("..") << ZipMember{"../escape.txt", "x"};
    QTest::newRow(".. below the top folder") << ZipMember{kTop + "/../../../escape.txt", "x"};
    QTest::newRow("absolute path") << ZipMember{"/tmp/zelvar-escape.txt", "x"};
    QTest::newRow("drive letter") << ZipMember{"C:/escape.txt", "x"};
    QTest::newRow("backslash path") << ZipMember{kTop + "\\..\\escape.txt", "x"};
    QTest::newRow("symbolic link") << ZipMember{kTop + "/res", "/etc", 0, true};
}

void InstallTest::hostileMemberChangesNothing() {
    QFETCH(ZipMember, member);
    Installation inst({{"main", "old"}, {"gone.txt", "g"}});
    inst.archiveOf({{kTop + "/", {}}, {kTop + "/main", "new"}, member});
    Tree before = snapshot(inst.dir.path());
    before.remove(QStringLiteral("log.txt"));

    QVERIFY(!inst.install());
    const QStringList log = inst.log();
    QCOMPARE(log.size(), 1);
    QVERIFY2(
        log.first().startsWith(kFailed + "Unzulässiger Eintrag im Archiv: '" + member.name + "'"),
        qPrintable(log.first()));
    Tree after = snapshot(inst.dir.path());
    after.remove(QStringLiteral("log.txt"));
    QCOMPARE(after, before);
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/zelvar-escape.txt")));
}

void InstallTest::archiveWithoutTopFolder_data() {
    QTest::addColumn<QList<ZipMember>>("members");
    QTest::newRow("another top folder")
        << QList<ZipMember>{{"zelvar_dashboard-master/main", "new"}};
    QTest::newRow("top folder empty") << QList<ZipMember>{{kTop + "/", {}}, {"README", "r"}};
}

void InstallTest::archiveWithoutTopFolder() {
    QFETCH(QList<ZipMember>, members);
    const Tree installed{{"main", "old"}, {"gone.txt", "g"}};
    Installation inst(installed);
    inst.archiveOf(members);

    QVERIFY(!inst.install());
    QCOMPARE(inst.log(), QStringList{kFailed + "Das Archiv enthält keine Dateien unter "
                                               "zelvar_dashboard_release."});
    Tree after = snapshot(inst.inst);
    QCOMPARE(after.value(QStringLiteral("main")), QByteArray("old"));
    QCOMPARE(after.value(QStringLiteral("gone.txt")), QByteArray("g"));
    QVERIFY(QFileInfo::exists(inst.archive));
    QVERIFY(QFileInfo(inst.updateTemp).isDir());
}

void InstallTest::notAZipArchive() {
    Installation inst({{"main", "old"}});
    plant(inst.updaterFolder, {{"master.zip", "Not found."}});
    const Tree before = snapshot(inst.inst);

    QVERIFY(!inst.install());
    const QStringList log = inst.log();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(kFailed), qPrintable(log.first()));
    QCOMPARE(snapshot(inst.inst), before);
}

void InstallTest::leftOverUpdateTempIsInstalledToo() {
    Installation inst({{"main", "old"}, {"old.txt", "installed"}});
    plant(inst.updateTemp, {{kTop + "/old.txt", "left over"}, {kTop + "/extra.txt", "extra"}});
    inst.archiveOf(release({{"main", "new"}}));

    QVERIFY(inst.install());
    Tree after = snapshot(inst.inst);
    after.remove(QStringLiteral("updater/"));
    after.remove(QStringLiteral("updater/updater"));
    QCOMPARE(after, (Tree{{"main", "new"}, {"old.txt", "left over"}, {"extra.txt", "extra"}}));
    QVERIFY(!QFileInfo::exists(inst.updateTemp));
    QVERIFY(!QFileInfo::exists(inst.archive));
}

void InstallTest::permissionBitsKept() {
    Installation inst({{"main", "old, not executable"}});
    inst.archiveOf({{kTop + "/", {}},
                    {kTop + "/main", "#!/bin/sh\n", 0755},
                    {kTop + "/version.txt", "2.0", 0644}});

    QVERIFY(inst.install());
    QVERIFY(QFileInfo(inst.inst + "/main").isExecutable());
    QVERIFY(!QFileInfo(inst.inst + "/version.txt").isExecutable());
}

void InstallTest::logLinesHoldUnnormalisedPaths() {
    Installation inst({{"gone.txt", "g"}, {"config.ini", "mine"}});
    inst.archiveOf(release({{"main", "m"}, {"config.ini", "theirs"}}));
    StdoutCapture out;

    QVERIFY(inst.install());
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
    FakePlatform platform;
    platform.startResult = starts;
    StdoutCapture out;

    QCOMPARE(updater::restartMain(inst.updaterFolder), starts);
    const QString program = inst.inst + "/main";
    QCOMPARE(platform.calls.size(), 1);
    const FakePlatform::Call& call = platform.calls.first();
    QCOMPARE(call.kind, FakePlatform::Kind::StartDetached);
    QCOMPARE(call.program, program);
    QCOMPARE(call.arguments, QStringList());
    QCOMPARE(call.workingFolder, inst.inst);
    QVERIFY(out.lines().contains("Versuche, " + program + " neu zu starten..."));
    QCOMPARE(inst.log(), starts ? QStringList()
                                : QStringList{"Fehler beim Neustart der Anwendung: " + program +
                                              " konnte nicht gestartet werden."});
}

QTEST_GUILESS_MAIN(InstallTest)
#include "tst_install.moc"
