// log.txt in a working folder that another user may write (an installation set up carelessly):
// the dashboard and the updater, as processes of their own, never write through a link or into
// a file with further names there; their records go to standard error instead, after one line
// that says why. So they do where log.txt cannot be opened at all (a folder that only the
// administrator may write, his file or pipe at the name), and they go on. A plain log.txt is
// appended to as ever. And a pipe at config.ini's name does not hold the dashboard's start.
#include "support/otheruser.h"
#include "support/waituntil.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kWhy = "Die Fehlermeldungen erscheinen darum hier";
const QByteArray kCannotOpen = "Die Protokolldatei kann nicht geöffnet werden (";
const QByteArray kNotRegular = "An diesem Namen steht keine gewöhnliche Datei";
// What the updater logs in a working folder without config.ini: the download fails at once.
const QByteArray kUpdaterRecord = " - ERROR - Fehler beim Download und der Installation: ";

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The user nobody, whom mode bits bind (they do not bind root). setpriv runs the program in its
// own process, so that killing the process ends the program.
constexpr const char* kAsNobody[] = {"--reuid=65534", "--regid=65534", "--clear-groups", "--"};

// Starts `program` in `folder` as the dashboard or the updater is started there, as nobody when
// `asNobody` holds; the release server is one that refuses at once.
void start(QProcess& process, const QString& program, const QStringList& arguments,
           const QString& folder, bool asNobody) {
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELVAR_RELEASE_SERVER"),
                       QStringLiteral("http://127.0.0.1:9"));
    process.setProcessEnvironment(environment);
    if (asNobody) {
        QStringList all;
        for (const char* option : kAsNobody) {
            all << QString::fromLatin1(option);
        }
        process.start(QStringLiteral("setpriv"), all << program << arguments);
    } else {
        process.start(program, arguments);
    }
}

// The dashboard's fonts and images, as an installation has them beside it.
bool linkResources(const QString& program, const testsupport::WorkDir& dir) {
    return QFile::link(QFileInfo(program).dir().filePath(QStringLiteral("res")),
                       dir.file(QStringLiteral("res")));
}

}  // namespace

class LogFile : public QObject {
    Q_OBJECT

private slots:
    void nothingButAPlainFileIsWritten_data();
    void nothingButAPlainFileIsWritten();
    void configPipeDoesNotHoldTheStart();
};

void LogFile::nothingButAPlainFileIsWritten_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("planted");
    for (const char* program : {ZELVAR_MAIN, ZELVAR_UPDATER}) {
        const QString name = QFileInfo(QString::fromUtf8(program)).fileName();
        for (const char* planted :
             {"the other user's link", "the other user's link to no file", "this user's link",
              "a further name of this user's file", "this user's pipe", "the administrator's file",
              "the administrator's pipe", "a folder that only the administrator may write",
              "a plain file"}) {
            QTest::addRow("%s, %s", qPrintable(name), planted) << program << planted;
        }
    }
}

void LogFile::nothingButAPlainFileIsWritten() {
    QFETCH(QString, program);
    QFETCH(QString, planted);
    testsupport::WorkDir dir;
    const bool plain = planted == QLatin1String("a plain file");
    const bool updater = QFileInfo(program).fileName() == QLatin1String("updater");
    // A shell's start-up file of this user, in a folder of his alone.
    const QString home = dir.file(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const QString bashrc = QDir(home).filePath(QStringLiteral(".bashrc"));
    const QByteArray startUp = "alias ll='ls -l'\n";
    dir.write(QStringLiteral("home/.bashrc"), startUp);
    const QString profile = QDir(home).filePath(QStringLiteral(".profile"));
    const QString log = dir.file(QStringLiteral("log.txt"));
    const QByteArray logName = QFile::encodeName(log);
    // Where the administrator set the folder or log.txt up, the program runs as a user whom
    // the test, as root, stands for the administrator to.
    const bool administrators = planted.contains(QLatin1String("administrator"));
    const bool readOnlyFolder = planted.contains(QLatin1String("folder"));
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), readOnlyFolder ? 0755 : 0777), 0);
    if ((planted.startsWith(QLatin1String("the other user's")) || administrators) &&
        !testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const QByteArray administratorsLog = "2020-01-01 00:00:00 - ERROR - alt\n";
    if (planted == QLatin1String("the other user's link")) {
        QCOMPARE(testsupport::symlinkAs(QStringLiteral("nobody"), bashrc, log), QString());
    } else if (planted == QLatin1String("the other user's link to no file")) {
        QCOMPARE(testsupport::symlinkAs(QStringLiteral("nobody"), profile, log), QString());
    } else if (planted == QLatin1String("this user's link")) {
        QVERIFY(QFile::link(bashrc, log));
    } else if (planted == QLatin1String("a further name of this user's file")) {
        QCOMPARE(::link(QFile::encodeName(bashrc).constData(), logName.constData()), 0);
    } else if (planted.endsWith(QLatin1String("pipe"))) {
        // Without a reader's end, opening a pipe for writing would wait for one for good.
        QCOMPARE(::mkfifo(logName.constData(), 0644), 0);
    } else if (planted == QLatin1String("the administrator's file")) {
        dir.write(QStringLiteral("log.txt"), administratorsLog);
        QCOMPARE(::chmod(logName.constData(), 0644), 0);
    } else if (!readOnlyFolder) {
        dir.write(QStringLiteral("log.txt"), "alt\n");
    }

    if (!updater) {
        QVERIFY(linkResources(program, dir));
    }
    QProcess process;
    QByteArray err;
    start(process, program, updater ? QStringList() : QStringList{QStringLiteral("--self-test")},
          dir.path(), administrators);
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    if (updater) {
        // It keeps its window open after the failure; the record is all that is waited for.
        const bool logged = testsupport::waitUntil(
            [&] {
                err += process.readAllStandardError();
                return (plain ? contentOf(log) : err).contains(kUpdaterRecord);
            },
            60000);
        process.kill();
        QVERIFY(process.waitForFinished(60000));
        QVERIFY2(logged, err.constData());
    } else {
        QVERIFY(process.waitForFinished(60000));
        err += process.readAllStandardError();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0, err.constData());
    }
    err += process.readAllStandardError();

    QCOMPARE(contentOf(bashrc), startUp);
    QVERIFY(!QFileInfo::exists(profile));
    QCOMPARE(err.count(kWhy), plain ? 0 : 1);
    if (plain) {
        QVERIFY(contentOf(log).startsWith("alt\n"));
        QCOMPARE(contentOf(log).contains(kUpdaterRecord), updater);
        return;
    }
    // One German line names log.txt and says why.
    const QByteArray why = administrators                            ? kCannotOpen
                           : planted.endsWith(QLatin1String("pipe")) ? kNotRegular
                                                                     : QByteArray();
    QVERIFY2(err.contains(logName + ": " + why), err.constData());
    // The line that says why comes before the records.
    QVERIFY2(!updater || err.indexOf(kUpdaterRecord) > err.indexOf(kWhy), err.constData());
    if (planted.contains(QLatin1String("link"))) {
        QVERIFY(QFileInfo(log).isSymLink());
    }
    const QFileInfo standing(log);
    if (readOnlyFolder) {
        QVERIFY(!standing.exists() && !standing.isSymLink());
    } else if (planted.endsWith(QLatin1String("pipe"))) {
        QVERIFY(!standing.isFile() && standing.exists());
    } else if (administrators) {
        QCOMPARE(contentOf(log), administratorsLog);
    }
}

// config.ini is read while the sign-in screen is built and again by the start-up checks. A pipe
// at its name, which a plain open would wait at for a writer for good, is refused at once: the
// window opens, and the error log says why, naming the file, as for an unreadable file.
void LogFile::configPipeDoesNotHoldTheStart() {
    testsupport::WorkDir dir;
    QCOMPARE(::mkfifo(QFile::encodeName(dir.file(QStringLiteral("config.ini"))).constData(), 0644),
             0);
    QVERIFY(linkResources(QString::fromUtf8(ZELVAR_MAIN), dir));
    QProcess process;
    start(process, QString::fromUtf8(ZELVAR_MAIN), {}, dir.path(), false);
    QVERIFY(process.waitForStarted());
    const QByteArray record =
        " - ERROR - Fehler beim Start der Anwendung: Die Datei 'config.ini' kann nicht gelesen "
        "werden: " +
        kNotRegular;
    const QString log = dir.file(QStringLiteral("log.txt"));
    // The start runs its checks once its window is up, and then waits for the user.
    const bool logged =
        testsupport::waitUntil([&] { return contentOf(log).contains(record); }, 60000);
    const bool running = process.state() == QProcess::Running;
    process.kill();
    QVERIFY(process.waitForFinished(60000));
    QVERIFY2(logged, (contentOf(log) + process.readAllStandardError()).constData());
    QVERIFY(running);
    QVERIFY(QFileInfo(dir.file(QStringLiteral("config.ini"))).exists() &&
            !QFileInfo(dir.file(QStringLiteral("config.ini"))).isFile());
}

QTEST_GUILESS_MAIN(LogFile)
#include "tst_logfile.moc"
