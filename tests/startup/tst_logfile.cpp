// log.txt in a working folder that another user may write (an installation set up carelessly):
// the dashboard and the updater, as processes of their own, never write through a link or into
// a file with further names there; their records go to standard error instead, after one line
// that says why. A plain log.txt is appended to as ever.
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
// What the updater logs in a working folder without config.ini: the download fails at once.
const QByteArray kUpdaterRecord = " - ERROR - Fehler beim Download und der Installation: ";

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class LogFile : public QObject {
    Q_OBJECT

private slots:
    void nothingButAPlainFileIsWritten_data();
    void nothingButAPlainFileIsWritten();
};

void LogFile::nothingButAPlainFileIsWritten_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("planted");
    for (const char* program : {ZELVAR_MAIN, ZELVAR_UPDATER}) {
        const QString name = QFileInfo(QString::fromUtf8(program)).fileName();
        for (const char* planted :
             {"the other user's link", "the other user's link to no file", "this user's link",
              "a further name of this user's file", "a plain file"}) {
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
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    if (planted.startsWith(QLatin1String("the other user's")) &&
        !testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    if (planted == QLatin1String("the other user's link")) {
        QCOMPARE(testsupport::symlinkAs(QStringLiteral("nobody"), bashrc, log), QString());
    } else if (planted == QLatin1String("the other user's link to no file")) {
        QCOMPARE(testsupport::symlinkAs(QStringLiteral("nobody"), profile, log), QString());
    } else if (planted == QLatin1String("this user's link")) {
        QVERIFY(QFile::link(bashrc, log));
    } else if (planted == QLatin1String("a further name of this user's file")) {
        QCOMPARE(::link(QFile::encodeName(bashrc).constData(), QFile::encodeName(log).constData()),
                 0);
    } else {
        dir.write(QStringLiteral("log.txt"), "alt\n");
    }

    if (!updater) {
        // The dashboard's fonts and images, as an installation has them beside it.
        QVERIFY(QFile::link(QFileInfo(program).dir().filePath(QStringLiteral("res")),
                            dir.file(QStringLiteral("res"))));
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZELVAR_RELEASE_SERVER"),
                       QStringLiteral("http://127.0.0.1:9"));
    process.setProcessEnvironment(environment);
    QByteArray err;
    process.start(program, updater ? QStringList() : QStringList{QStringLiteral("--self-test")});
    QVERIFY(process.waitForStarted());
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
    QVERIFY2(err.contains(QFile::encodeName(log) + ": "), err.constData());
    // The line that says why comes before the records.
    QVERIFY2(!updater || err.indexOf(kUpdaterRecord) > err.indexOf(kWhy), err.constData());
    if (planted.contains(QLatin1String("link"))) {
        QVERIFY(QFileInfo(log).isSymLink());
    }
}

QTEST_GUILESS_MAIN(LogFile)
#include "tst_logfile.moc"
