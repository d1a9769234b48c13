#include "logcapture.h"
#include "qrfixture.h"
#include "service/service.h"
#include "support/httppeer.h"
#include "support/otheruser.h"
#include "support/waituntil.h"

#include <QProcess>
#include <QtTest>

#include <atomic>

#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace qrfixture;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

const QString kFile = QStringLiteral("qrcodes.csv");
const QString kStatusFile = QStringLiteral("update-status.txt");
const QString kLookup = QStringLiteral("/api/qr-codes/find-by-qrcode/.+");
const QByteArray kEol = "\n";

// The job on a thread of its own, with short sleeps; stopped and joined on destruction.
class RunningJob {
public:
    explicit RunningJob(std::chrono::milliseconds idle = std::chrono::milliseconds(50),
                        std::chrono::milliseconds pause = std::chrono::minutes(10)) {
        service::JobTiming timing;
        timing.idle = idle;
        timing.pause = pause;
        timing.lookup_timeout = std::chrono::seconds(5);
        thread_ = std::thread([this, timing] {
            service::update_qrcodes(timing, stop_);
            finished_ = true;
        });
    }
    ~RunningJob() { stop(); }
    // Wakes the job; true when it ended within a second.
    bool stop() {
        stop_.request();
        QElapsedTimer timer;
        timer.start();
        if (thread_.joinable()) {
            thread_.join();
        }
        return timer.elapsed() < 1000;
    }
    bool finished() const { return finished_; }

private:
    service::StopSignal stop_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

QByteArray statusText(const QString& time, bool running) {
    return "last-update: " + time.toLatin1() + kEol +
           "update-status: " + (running ? "true" : "false") + kEol;
}

bool statusFileReads(testsupport::WorkDir& dir, const QByteArray& prefix) {
    return dir.read(kStatusFile).startsWith(prefix);
}

}  // namespace

class QrJobTest : public QObject {
    Q_OBJECT

private slots:
    void jobEndsWithoutToken_data() {
        QTest::addColumn<QByteArray>("token");  // null: no token.txt
        QTest::addColumn<QStringList>("errors");
        const QString none =
            QStringLiteral("Kein Token vorhanden, kann keine API-Anfragen durchführen.");
        QTest::newRow("no token file")
            << QByteArray() << QStringList{QStringLiteral("Token-Datei nicht gefunden."), none};
        QTest::newRow("empty token") << QByteArray(" \r\n") << QStringList{none};
        QTest::newRow("unreadable token")
            << QByteArray("<folder>") << QStringList{"Fehler beim Lesen der Token-Datei: ", none};
        // Read at once and refused, with no writer at the pipe's other end.
        QTest::newRow("a pipe") << QByteArray("<pipe>")
                                << QStringList{
                                       "Fehler beim Lesen der Token-Datei: token.txt: An "
                                       "diesem Namen steht keine gewöhnliche Datei",
                                       none};
        // Another user who may write the working folder links token.txt to a private file of
        // this user: its content never travels as the token; the next sign-in replaces the link.
        QTest::newRow("another user's link to this user's file")
            << QByteArray("<link>")
            << QStringList{QStringLiteral("Token-Datei nicht gefunden."), none};
    }
    void jobEndsWithoutToken() {
        QFETCH(QByteArray, token);
        QFETCH(QStringList, errors);
        LoggedWorkDir work;
        HttpPeer peer;
        writeConfig(peer.url());
        // A code that a pass would look up, sending the token it read.
        const QByteArray content = kHeader + "\n" + line("a");
        work.dir().write(kFile, content);
        if (token == "<folder>") {
            QDir().mkdir("token.txt");
        } else if (token == "<pipe>") {
            QCOMPARE(::mkfifo("token.txt", 0600), 0);
        } else if (token == "<link>") {
            if (!testsupport::canActAsOtherUsers()) {
                QSKIP("only root acts as another user");
            }
            QVERIFY(QDir().mkdir("own"));
            work.dir().write("own/secret.txt", "geheim\n");
            QCOMPARE(::chmod("own/secret.txt", 0600), 0);
            QCOMPARE(::chmod(QFile::encodeName(work.dir().path()).constData(), 0777), 0);
            const QString failed =
                testsupport::symlinkAs(QStringLiteral("nobody"), work.dir().file("own/secret.txt"),
                                       work.dir().file("token.txt"));
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
        } else if (!token.isNull()) {
            work.dir().write("token.txt", token);
        }

        {
            // It ends by itself at once; a job that had read a token would run a pass and wait
            // for its stop.
            RunningJob job;
            QVERIFY(testsupport::waitUntil([&] { return job.finished(); }, 10000));
        }

        const QStringList logged = work.errors();
        QCOMPARE(logged.size(), errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i) {
            QVERIFY2(logged.at(i).startsWith(errors.at(i)), qPrintable(logged.at(i)));
        }
        QVERIFY(!work.dir().exists(kStatusFile));
        QCOMPARE(work.dir().read(kFile), content);
        QCOMPARE(peer.requestCount(), 0);
    }

    // A due pass marks the status file running, sets is_updating, and records its end.
    void passRunsAndRecordsItsEnd() {
        LoggedWorkDir work;
        HttpPeer peer;
        Gate gate;
        peer.on("GET", kLookup, [&](const testsupport::ReceivedRequest&) {
            gate.arriveAndWait();
            return Reply::json(answer("verwendet", "\"2024-05-01T10:00:00.000Z\""));
        });
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123\n");
        work.dir().write(kFile, kHeader + "\r\n" + line("a"));
        work.dir().write(kStatusFile, statusText("2024-01-01 00:00:00", false));

        RunningJob job;
        QVERIFY(gate.waitForArrival());
        QVERIFY(service::is_updating);
        QCOMPARE(work.dir().read(kStatusFile), statusText("2024-01-01 00:00:00", true));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        gate.open();

        QTRY_VERIFY(statusFileReads(work.dir(), "last-update: 2") &&
                    work.dir().read(kStatusFile).endsWith("false" + kEol));
        QTRY_VERIFY(!service::is_updating);
        const auto [last, running] = service::read_status_file(kStatusFile);
        QVERIFY(!running);
        const QDateTime recorded =
            QDateTime::fromString(*last, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(recorded >= before && recorded <= QDateTime::currentDateTime(), qPrintable(*last));
        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("a", "verwendet", "2024-05-01T10:00:00.000Z"));
        QVERIFY(job.stop());  // the three-hour sleep ends at once
        QCOMPARE(peer.requestCount(), 1);
        QCOMPARE(work.errors(), QStringList());
        const QStringList info = LoggedWorkDir::messages();
        QVERIFY(info.contains(QStringLiteral("info: Aktualisiere qrcodes.csv...")));
        QVERIFY(info.contains(QStringLiteral(
            "info: Aktualisierung abgeschlossen. Nächste Aktualisierung in 3 Stunden.")));
    }

    // A pipe that another user of the shared folder put at the status file's name: the job does
    // not wait at it. The read is refused and logged, so a pass is due; the pass runs, and its
    // writes put a status file in the pipe's place.
    void pipeAtTheStatusFileDoesNotStopTheJob() {
#ifdef Q_OS_UNIX
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"2024-05-01T10:00:00.000Z\"")));
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123\n");
        work.dir().write(kFile, kHeader + "\r\n" + line("a"));
        QCOMPARE(::mkfifo(QFile::encodeName(work.dir().file(kStatusFile)).constData(), 0666), 0);

        RunningJob job;
        // Read only once it is a file: opening the pipe would wait here too.
        QTRY_VERIFY(QFileInfo(work.dir().file(kStatusFile)).isFile() &&
                    statusFileReads(work.dir(), "last-update: 2") &&
                    work.dir().read(kStatusFile).endsWith("false" + kEol));
        QTRY_VERIFY(!service::is_updating);
        QVERIFY(job.stop());

        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("a", "verwendet", "2024-05-01T10:00:00.000Z"));
        const QStringList errors = work.errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(
            errors.first().startsWith(QStringLiteral("Fehler beim Lesen der Status-Datei: ")) &&
                errors.first().contains(QStringLiteral("keine gewöhnliche Datei")),
            qPrintable(errors.first()));
#else
        QSKIP("POSIX pipes");
#endif
    }

    // A failed pass keeps the recorded time and clears the running mark.
    void failedPassKeepsTheTime_data() {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::newRow("no file") << QByteArray();
        QTest::newRow("empty file") << QByteArray("");
    }
    void failedPassKeepsTheTime() {
        QFETCH(QByteArray, content);
        LoggedWorkDir work;
        HttpPeer peer;
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123");
        if (!content.isNull()) {
            work.dir().write(kFile, content);
        }
        work.dir().write(kStatusFile, statusText("2024-01-01 00:00:00", false));

        RunningJob job;
        QTRY_VERIFY(work.errors().size() == 1);
        QTRY_VERIFY(!service::is_updating);
        QVERIFY(job.stop());

        QVERIFY2(work.errors().first().startsWith(
                     QStringLiteral("Fehler beim Lesen/Schreiben der qrcodes.csv: ")),
                 qPrintable(work.errors().first()));
        QCOMPARE(work.dir().read(kStatusFile), statusText("2024-01-01 00:00:00", false));
        QCOMPARE(work.dir().exists(kFile), !content.isNull());
        QCOMPARE(work.dir().read(kFile), content.isNull() ? QByteArray() : content);
    }

    // Without config.ini the job keeps running: every check finds a pass due, and every pass
    // fails for want of the QR-code file's path.
    void missingConfigMakesEveryPassFail() {
        LoggedWorkDir work;
        work.dir().write("token.txt", "tok-123");

        RunningJob job(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
        QTRY_VERIFY(work.errors().filter("qrcodes.csv").size() >= 2);
        QVERIFY(job.stop());

        const QStringList errors = work.errors();
        const QStringList expected = {"Fehler beim Lesen der Konfigurationsdatei: ",
                                      "Fehler beim Lesen der Status-Datei: ",
                                      "Fehler beim Schreiben der Status-Datei: ",
                                      "Fehler beim Lesen/Schreiben der qrcodes.csv: ",
                                      "Fehler beim Schreiben der Status-Datei: ",
                                      "Fehler beim Lesen der Status-Datei: "};
        QVERIFY(errors.size() >= expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QVERIFY2(errors.at(i).startsWith(expected.at(i)), qPrintable(errors.at(i)));
        }
        QVERIFY(!service::is_updating);
    }

    // A fresh pass or another workstation's running pass: the job only checks, every idle
    // period, and a stop ends its sleep at once.
    void notDueMeansOnlyChecking_data() {
        QTest::addColumn<bool>("running");
        QTest::newRow("recent pass") << false;
        QTest::newRow("running elsewhere") << true;
    }
    void notDueMeansOnlyChecking() {
        QFETCH(bool, running);
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"t\"")));
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123");
        const QByteArray content = kHeader + "\r\n" + line("a");
        work.dir().write(kFile, content);
        const QByteArray status = statusText(
            service::format_status_time(QDateTime::currentDateTime().addSecs(-600)), running);
        work.dir().write(kStatusFile, status);

        RunningJob job(std::chrono::milliseconds(20));
        const QString message =
            running ? QStringLiteral(
                          "info: Update wird bereits durchgeführt, erneute Prüfung in 15 Minuten.")
                    : QStringLiteral("info: Letztes Update war vor weniger als 3 Stunden.");
        QTRY_VERIFY(LoggedWorkDir::messages().count(message) >= 3);
        QVERIFY(job.stop());
        QCOMPARE(peer.requestCount(), 0);
        QCOMPARE(work.dir().read(kStatusFile), status);
        QCOMPARE(work.dir().read(kFile), content);
    }

    // The process ending mid-pass: the lookup in flight ends at once, no further lookups, what
    // was learnt is written, and the running mark is cleared without claiming a completed pass.
    void stopDuringLookupWritesWhatItHas() {
        LoggedWorkDir work;
        HttpPeer peer;
        std::atomic<int> hung{0};
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"t\"")));
        peer.on("GET", "/api/qr-codes/find-by-qrcode/b", [&](const testsupport::ReceivedRequest&) {
            ++hung;
            return Reply::late(std::chrono::minutes(1));
        });
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123");
        work.dir().write(kFile, kHeader + "\r\n" + line("a") + line("b") + line("c"));
        work.dir().write(kStatusFile, statusText("None", false));

        RunningJob job;
        QTRY_VERIFY(hung > 0);
        QVERIFY(job.stop());

        QCOMPARE(peer.requestCount(), 2);
        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("a", "verwendet", "t") + line("b") + line("c"));
        QCOMPARE(work.dir().read(kStatusFile), statusText("None", false));
        QVERIFY(!service::is_updating);
        QCOMPARE(work.errors(), QStringList());
    }

    // The program closed while a lookup hangs ends promptly and leaves no running mark that
    // would keep every workstation from synchronising.
    void exitDuringHungLookupClearsTheMark() {
        LoggedWorkDir work;
        HttpPeer peer;
        std::atomic<int> hung{0};
        peer.on("GET", kLookup, [&](const testsupport::ReceivedRequest&) {
            ++hung;
            return Reply::late(std::chrono::minutes(1));
        });
        writeConfig(peer.url());
        work.dir().write("token.txt", "tok-123");
        const QByteArray content = kHeader + "\r\n" + line("a");
        work.dir().write(kFile, content);
        work.dir().write(kStatusFile, statusText("2024-01-01 00:00:00", false));

        QProcess program;
        program.setWorkingDirectory(work.dir().path());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(testsupport::helperExecutable(QStringLiteral("job_helper")));
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(hung > 0, 20000);
        QCOMPARE(work.dir().read(kStatusFile), statusText("2024-01-01 00:00:00", true));

        QElapsedTimer timer;
        timer.start();
        program.write("quit\n");
        QVERIFY(program.waitForFinished(10000));
        // A second is the aim; the bound leaves room for a loaded machine and sanitizers but
        // stays below the three seconds that the program would otherwise wait for the job.
        QVERIFY2(timer.elapsed() < 2500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(work.dir().read(kStatusFile), statusText("2024-01-01 00:00:00", false));
        QCOMPARE(work.dir().read(kFile), content);
    }
};

QTEST_GUILESS_MAIN(QrJobTest)
#include "tst_qrjob.moc"
