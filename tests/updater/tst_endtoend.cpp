// The whole update across separate processes: the dashboard (here driven in this process, as
// the installed `main` runs it, with the real platform layer) offers the stand-in's newer
// release; "UPDATE" starts the installed updater, which downloads and installs the archive and
// starts the installed `main` again, which then finds the new version and offers nothing.

#include "core/config.h"
#include "core/ini.h"
#include "support/guiapp.h"
#include "support/loggedmessages.h"
#include "support/stdoutcapture.h"
#include "support/waituntil.h"
#include "support/workdir.h"
#include "support/zipfixture.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>
#include <csignal>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

constexpr int kDownloadSecondsWhenWatched = 5;

void install(const QString& prefix) {
    QProcess cmake;
    cmake.start(QStringLiteral(ZELVAR_CMAKE_COMMAND),
                {QStringLiteral("--install"), QStringLiteral(ZELVAR_BUILD_DIR),
                 QStringLiteral("--prefix"), prefix, QStringLiteral("--strip")});
    QVERIFY(cmake.waitForFinished(120000));
    QVERIFY2(cmake.exitCode() == 0, cmake.readAllStandardError().constData());
}

void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = '?';
};

// Every process whose executable is `program`.
QList<ProcessInfo> processesOf(const QString& program) {
    QList<ProcessInfo> found;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : pids) {
        bool numeric = false;
        const pid_t pid = pid_t(name.toInt(&numeric));
        if (!numeric ||
            QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != wanted) {
            continue;
        }
        // "pid (comm) state ppid pgrp ..."; comm may hold blanks, so read from its end.
        const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(pid));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2) {
            found.append({pid, pid_t(fields[1].toInt()), pid_t(fields[2].toInt()), fields[0][0]});
        }
    }
    return found;
}

// Children of this process that have ended but were never reaped.
int zombieChildren() {
    int zombies = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : pids) {
        const QByteArray stat = read(QStringLiteral("/proc/%1/stat").arg(name));
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "Z" && fields[1].toInt() == getpid()) {
            ++zombies;
        }
    }
    return zombies;
}

// Ends the programs this test set going, whatever way the test ends.
struct Reaper {
    QStringList programs;
    ~Reaper() {
        for (const QString& program : programs) {
            for (const ProcessInfo& p : processesOf(program)) {
                ::kill(p.pid, SIGTERM);
            }
        }
    }
};

// The whole screen, when screenshots are wanted and an X server is there.
void screenshot(const QString& name) {
    const QString shots = qEnvironmentVariable("ZELVAR_SHOTS_DIR");
    if (shots.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        return;
    }
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QDir(shots).filePath(name + QStringLiteral(".png"))});
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void updateInstallsAndRestartsMain();
};

void EndToEndTest::updateInstallsAndRestartsMain() {
    WorkDir root;
    const QString inst = root.file(QStringLiteral("inst"));
    const QString next = root.file(QStringLiteral("next"));
    install(inst);
    install(next);

    // The installation: an older version, the user's files, a file the new release lacks.
    write(inst + "/version.txt", "0.9\n");
    write(root.file(QStringLiteral("datenbank.csv")),
          "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n");
    write(root.file(QStringLiteral("qrcodes.csv")),
          "UUID;Owner;Created;UseDate;Status;Abholer\r\n");
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"),
            root.file(QStringLiteral("datenbank.csv")));
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"),
            root.file(QStringLiteral("qrcodes.csv")));
    ini.set(QStringLiteral("UPDATE_STATUS"), QStringLiteral("update_status_file"),
            root.file(QStringLiteral("status.txt")));
    ini.save(inst + "/config.ini");
    const QByteArray config = read(inst + "/config.ini");
    write(inst + "/token.txt", "token of the last sign-in");
    write(inst + "/res/stale.png", "from the previous release");

    // The release: the current build with a newer version.txt.
    write(next + "/version.txt", "9.9\n");
    const QString archive = root.file(QStringLiteral("master.zip"));
    zipFolder(archive, next, QStringLiteral("zelvar_dashboard_release"));

    QStringList standinArgs{QStringLiteral("--port"),        QStringLiteral("0"),
                            QStringLiteral("--release-tag"), QStringLiteral("9.9"),
                            QStringLiteral("--archive"),     archive};
    const bool watched = !qEnvironmentVariableIsEmpty("ZELVAR_SHOTS_DIR");
    if (watched) {
        standinArgs << QStringLiteral("--archive-rate")
                    << QString::number(QFileInfo(archive).size() / kDownloadSecondsWhenWatched);
    }
    QProcess standin;
    standin.start(QStringLiteral(ZELVAR_STANDIN), standinArgs);
    QVERIFY(standin.waitForStarted());
    QVERIFY(standin.waitForReadyRead(10000));
    const QString banner = QString::fromUtf8(standin.readAllStandardOutput());
    const QString server = banner.mid(banner.indexOf(QStringLiteral("http://"))).trimmed();
    qputenv("ZELVAR_RELEASE_SERVER", server.toUtf8());

    const Reaper reaper{{inst + "/main", inst + "/updater/updater"}};
    QVERIFY(QDir::setCurrent(inst));
    StdoutCapture out;  // the updater and the new `main` inherit this standard output
    {
        GuiApp gui;
        QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
        QVERIFY(gui.waitFor([&] {
            QObject* dialog = gui.object(QStringLiteral("update_dialog"));
            return dialog != nullptr && dialog->property("opened").toBool();
        }));
        QVERIFY(gui.click(QStringLiteral("update_start")));
        QCOMPARE(stopped.count(), 1);
    }

    const QString archiveDownloaded = inst + "/updater/master.zip";
    if (watched) {
        QVERIFY(waitUntil([&] { return QFileInfo(archiveDownloaded).size() > 0; }, 20000));
        QTest::qWait(1500);
        screenshot(QStringLiteral("updater_during_download"));
        QVERIFY(waitUntil([&] { return !QFileInfo::exists(archiveDownloaded); }, 60000));
        QTest::qWait(300);
        screenshot(QStringLiteral("updater_after_install"));
    }

    // The new `main` runs in the installation folder, in a process group of its own and not as
    // anybody's unreaped child, and offers nothing.
    QVERIFY2(
        waitUntil([&] { return out.lines().contains(QStringLiteral("Aktuelle Version: 9.9")); },
                  60000),
        qPrintable(out.lines().join('\n')));
    const QList<ProcessInfo> mains = processesOf(inst + "/main");
    QCOMPARE(mains.size(), 1);
    const pid_t restarted = mains.first().pid;
    QVERIFY(mains.first().group != getpgrp());
    QVERIFY(mains.first().parent != getpid());
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(restarted)).symLinkTarget(),
             QFileInfo(inst).canonicalFilePath());
    QVERIFY(waitUntil([&] { return processesOf(inst + "/updater/updater").isEmpty(); }, 10000));
    QCOMPARE(zombieChildren(), 0);

    const QStringList lines = out.lines();
    QCOMPARE(lines.count(QStringLiteral("Aktuelle Version: 0.9")), 1);
    QCOMPARE(lines.count(QStringLiteral("Aktuelle Version: 9.9")), 1);
    QVERIFY(lines.contains("Versuche, " + QFileInfo(inst).canonicalFilePath() +
                           "/main neu zu starten..."));
    QTest::qWait(1500);
    if (watched) {
        screenshot(QStringLiteral("main_after_update"));
    }
    QCOMPARE(processesOf(inst + "/main").size(), 1);  // still running: no second hand-off
    QVERIFY(processesOf(inst + "/updater/updater").isEmpty());

    // The installation now is the release, with the user's files as they were.
    QCOMPARE(read(inst + "/version.txt"), QByteArray("9.9\n"));
    QCOMPARE(read(inst + "/config.ini"), config);
    QCOMPARE(read(inst + "/token.txt"), QByteArray("token of the last sign-in"));
    QVERIFY(!QFileInfo::exists(inst + "/res/stale.png"));
    QVERIFY(QFileInfo(inst + "/main").isExecutable());
    QVERIFY(!QFileInfo::exists(archiveDownloaded));
    QVERIFY(!QFileInfo::exists(inst + "/updater/update_temp"));
    QCOMPARE(read(inst + "/log.txt"), QByteArray());

    standin.terminate();
    QVERIFY(standin.waitForFinished(5000));
    qunsetenv("ZELVAR_RELEASE_SERVER");
}

QTEST_MAIN(EndToEndTest)
#include "tst_endtoend.moc"
