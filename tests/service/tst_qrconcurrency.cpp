#include "logcapture.h"
#include "qrfixture.h"
#include "service/service.h"
#include "support/httppeer.h"

#include <QProcess>
#include <QtTest>

#include <thread>

using namespace qrfixture;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

const QString kFile = QStringLiteral("qrcodes.csv");

// Runs the helper (another process, so its file locks are its own) and waits for it.
bool runHelper(const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(testsupport::helperExecutable(QStringLiteral("qrfile_helper")), arguments);
    if (!process.waitForFinished(30000)) {
        qWarning() << "helper did not finish";
        return false;
    }
    if (output != nullptr) {
        *output = process.readAllStandardOutput();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << "helper failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

service::PassContext contextFor(const QString& apiUrl, const QString& token) {
    service::PassContext context;
    context.api_url = apiUrl;
    context.path_qrcodes = kFile;
    context.token = token;
    context.lookup_timeout = std::chrono::seconds(20);
    return context;
}

}  // namespace

class QrConcurrencyTest : public QObject {
    Q_OBJECT

private slots:
    // Another workstation appends a code and changes a collector while the pass is waiting
    // for the web API; the write phase keeps both.
    void changesBetweenReadAndWriteSurvive() {
        LoggedWorkDir work;
        HttpPeer peer;
        Gate gate;
        peer.on("GET", "/api/qr-codes/find-by-qrcode/a", [&](const testsupport::ReceivedRequest&) {
            gate.arriveAndWait();
            return Reply::json(answer("verwendet", "\"2024-05-01T10:00:00.000Z\""));
        });
        peer.on("GET", "/api/qr-codes/find-by-qrcode/b", Reply::json(answer("gültig")));
        work.dir().write(kFile, kHeader + "\r\n" + line("a") + line("b"));

        std::thread pass([&] { service::run_pass(contextFor(peer.url(), "tok")); });
        QVERIFY(gate.waitForArrival());
        const QString path = work.dir().file(kFile);
        const bool appended = runHelper({"append", path, QString::fromUtf8(line("neu"))});
        const bool edited = runHelper({"abholer", path, "b", "Erika \"Eri\" Muster; Nachbarin"});
        gate.open();
        pass.join();
        QVERIFY(appended && edited);

        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("a", "verwendet", "2024-05-01T10:00:00.000Z") +
                     line("b", "gültig", kUnused, "\"Erika \"\"Eri\"\" Muster; Nachbarin\"") +
                     line("neu"));
        QCOMPARE(peer.requestCount(), 2);  // the new code waits for the next pass
        QCOMPARE(work.errors(), QStringList());
    }

    // Two workstations' passes overlap on one file: each writes its own findings into the
    // file as the other left it.
    void overlappingPassesLoseNothing() {
        LoggedWorkDir work;
        HttpPeer peer;
        // The web API tells each workstation (told apart by its token) about a different code,
        // and answers nobody until both passes have asked once, so both have read the file.
        std::mutex mutex;
        std::condition_variable bothAsked;
        QSet<QByteArray> tokens;
        peer.on("GET", "/api/qr-codes/find-by-qrcode/.+",
                [&](const testsupport::ReceivedRequest& r) {
                    const QByteArray token = r.header("Authorization");
                    {
                        std::unique_lock lock(mutex);
                        tokens.insert(token);
                        bothAsked.notify_all();
                        bothAsked.wait_for(lock, std::chrono::seconds(20),
                                           [&] { return tokens.size() == 2; });
                    }
                    const QByteArray code = r.path.mid(r.path.lastIndexOf('/') + 1);
                    if (token == "Bearer A" && code == "a") {
                        return Reply::json(answer("verwendet", "\"2024-05-01T10:00:00.000Z\""));
                    }
                    if (token == "Bearer B" && code == "c") {
                        return Reply::json(answer("ungültig"));
                    }
                    return Reply::json(answer("gültig"));
                });
        work.dir().write(kFile, kHeader + "\r\n" + line("a") + line("b") + line("c"));
        writeConfig(peer.url(), work.dir().file(kFile));
        work.dir().write("token.txt", "B");

        std::thread local([&] { service::run_pass(contextFor(peer.url(), "A")); });
        QByteArray output;
        const bool other = runHelper({"pass", work.dir().path()}, &output);
        local.join();
        QVERIFY(other);
        QCOMPARE(output, QByteArray("3 lookups, 1 changes\n"));

        QCOMPARE(work.dir().read(kFile), kHeader + "\r\n" +
                                             line("a", "verwendet", "2024-05-01T10:00:00.000Z") +
                                             line("b") + line("c", "ungültig"));
        QCOMPARE(peer.requestCount(), 6);
    }
};

QTEST_GUILESS_MAIN(QrConcurrencyTest)
#include "tst_qrconcurrency.moc"
