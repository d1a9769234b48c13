// The manual status refresh against an in-process web API: what it applies, its "Fehler"
// dialogs, its lock dialogs and its write beside another process's append.
#include "fixture.h"

#include "datensatz/qrrecycleview.h"
#include "datensatz/refresh.h"
#include "service/service.h"
#include "support/httppeer.h"
#include "support/stdoutcapture.h"

#include <QProcess>
#include <QtTest>

using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

// The code's UUID follows this prefix as one percent-encoded path segment, as the "f" row of the
// first test shows.
const QString kLookup = QStringLiteral("/api/qr-codes/find-by-qrcode/");
// The refresh finds UUID, UseDate and Status by column name; the header rows of
// otherFailure_writesNothing_data remove each of them in turn.
const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer";
// Two distinct times, so a test can tell which answer reached the file.
const QByteArray kT1 = "2024-05-01T10:00:00.000Z";
const QByteArray kT2 = "2024-06-02T11:30:00.500Z";

QByteArray used(const QByteArray& status, const QByteArray& updatedAt) {
    return "{\"data\": {\"id\": 1, \"attributes\": {\"Status\": \"" + status +
           "\", \"updatedAt\": \"" + updatedAt + "\"}}}";
}

// The defaults describe a code that was never refreshed; rows written by the refresh end in CRLF,
// and tests pass "\n" for the first row to show that such an ending comes back as CRLF.
QByteArray line(const QByteArray& uuid, const QByteArray& useDate = "kein Aktualisierungsdatum",
                const QByteArray& status = "gültig", const QByteArray& eol = "\r\n") {
    return uuid + ";o1;2024-04-01T08:00:00.000Z;" + useDate + ';' + status +
           ";Anwohner persönlich" + eol;
}

// The working folder with config.ini pointing at the web API and the QR-code file, and a token.
struct RefreshDir : RecordDir {
    // The default token ends in a newline that must be trimmed, as the "Bearer tok" header shows;
    // a null token writes no file at all, which differs from an empty one.
    explicit RefreshDir(const QString& apiUrl, const QByteArray& token = "tok\n") {
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        ini.set(QStringLiteral("API"), QStringLiteral("url"), apiUrl);
        ini.save(core::kConfigFile);
        if (!token.isNull()) {
            dir().write(QStringLiteral("token.txt"), token);
        }
    }
    QByteArray qrCodes() { return dir().read(QStringLiteral("qrcodes.csv")); }
};

// What a refresh showed.
struct Shown {
    // The texts of the "Fehler" dialogs in the order they opened.
    QStringList errors;
    // How often the lock dialog opened.
    int locks = 0;
    // The callbacks capture this, so the Shown must outlive the refresh call that uses them.
    datensatz::RefreshDialogs dialogs() {
        return {[this](const QString& text) { errors << text; }, [this] { ++locks; }};
    }
};

// The text of the dialog for one failed lookup, after which the other codes are still looked up.
QString lookupError(const QString& uuid, const QString& error) {
    return QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: %2")
        .arg(uuid, error);
}

// Prefix of the single dialog for a failure that ends the whole refresh.
const QString kCatchAll =
    QStringLiteral("Fehler bei der manuellen Aktualisierung der qrcodes.csv: ");

}  // namespace

class TestRefresh : public QObject {
    Q_OBJECT

private slots:
    // service::is_updating is shared global state that button_skipsWhileSynchronisationRuns sets,
    // so it is cleared after every test.
    void cleanup() { service::is_updating = false; }
    void appliesUsedAndReportsEachFailedLookup();
    void unreachableApi_oneDialogAndChangesSoFarWritten_data();
    void unreachableApi_oneDialogAndChangesSoFarWritten();
    void unfitText_failsThatLookupOnly_data();
    void unfitText_failsThatLookupOnly();
    void otherFailure_writesNothing_data();
    void otherFailure_writesNothing();
    void emptyToken_looksUpNothing();
    void lockFailure_opensLockDialogAndWritesNothing_data();
    void lockFailure_opensLockDialogAndWritesNothing();
    void lineAppendedByAnotherProcess_survives();
    void button_skipsWhileSynchronisationRuns();
    void button_runsRefreshAndReloadsList();
};

// Six codes, one outcome each: a is applied with its date; b (404) and c (no JSON) each open their
// own dialog; d and f keep their rows because their Status is not verwendet; e shows that the
// match ignores case and that a used code takes the newer time and the answer's own spelling.
void TestRefresh::appliesUsedAndReportsEachFailedLookup() {
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    peer.on("GET", kLookup + "b", Reply::json("{\"error\": \"not found\"}", 404));
    peer.on("GET", kLookup + "c", Reply::text("kein JSON"));
    peer.on("GET", kLookup + "d", Reply::json(used("ungültig", kT1)));
    peer.on("GET", kLookup + "e", Reply::json(used("VERWENDET", kT2)));
    // The UUID "f/..?x=1" must reach the server encoded, so its slash and question mark cannot
    // change the path or add a query.
    peer.on("GET", kLookup + "f%2F..%3Fx%3D1", Reply::json(used("gültig", kT1)));
    RefreshDir dir(peer.url());
    dir.writeQrCodes(kHeader + "\n" + line("a", "kein Aktualisierungsdatum", "gültig", "\n") +
                     line("b") + line("c") + line("d") + line("e", kT1, "verwendet") +
                     line("f/..?x=1"));
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());

    // The whole file comes back with CRLF endings, including the header and a's row that were
    // written with "\n".
    QCOMPARE(dir.qrCodes(), kHeader + "\r\n" + line("a", kT1, "verwendet") + line("b") + line("c") +
                                line("d") + line("e", kT2, "VERWENDET") + line("f/..?x=1"));
    // One request per row, each carrying the token from token.txt.
    QCOMPARE(peer.requestCount(), 6);
    for (const auto& request : peer.requests()) {
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
    }
    QCOMPARE(shown.errors.size(), 2);
    QCOMPARE(shown.errors.at(0),
             lookupError("b", "404 Client Error for url: " + peer.url(kLookup + "b")));
    // Only the prefix is fixed; the parser's own wording follows it.
    QVERIFY2(shown.errors.at(1).startsWith(lookupError("c", {})), qPrintable(shown.errors.at(1)));
    QCOMPARE(shown.locks, 0);
    // Each dialog text is also printed, between the start line and the closing line.
    const QStringList lines = out.lines();
    QCOMPARE(lines.first(), QStringLiteral("Manuelle Aktualisierung der qrcodes.csv..."));
    QVERIFY(lines.contains(shown.errors.at(0)));
    QVERIFY(lines.contains(shown.errors.at(1)));
    QCOMPARE(lines.last(), QStringLiteral("Manuelle Aktualisierung abgeschlossen."));
}

void TestRefresh::unreachableApi_oneDialogAndChangesSoFarWritten_data() {
    // true points the API at a port nobody listens on; false lets the peer cut b's reply short
    // after a has answered.
    QTest::addColumn<bool>("refused");
    QTest::newRow("connection refused") << true;
    QTest::newRow("connection cut after the first answer") << false;
}

// A connection failure stops the lookups at that code with one dialog naming it, so c is never
// asked, yet the changes gathered so far are written and the closing line still printed.
void TestRefresh::unreachableApi_oneDialogAndChangesSoFarWritten() {
    QFETCH(bool, refused);
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    Reply cut = Reply::json(used("verwendet", kT2));
    cut.cutAfter = 5;
    peer.on("GET", kLookup + "b", cut);
    peer.on("GET", kLookup + "c", Reply::json(used("verwendet", kT2)));
    // The peer stays registered in both rows but receives nothing when the refused port is used.
    const QString api = refused
                            ? QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort())
                            : peer.url();
    RefreshDir dir(api);
    dir.writeQrCodes(kHeader + "\n" + line("a", "kein Aktualisierungsdatum", "gültig", "\n") +
                     line("b") + line("c"));
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());

    QCOMPARE(shown.errors.size(), 1);
    QVERIFY2(shown.errors.front().startsWith(lookupError(refused ? "a" : "b", {})),
             qPrintable(shown.errors.front()));
    // With the cut reply only a and b are requested: the refresh does not go on to c.
    QCOMPARE(peer.requestCount(), refused ? 0 : 2);
    // Refused: a keeps its row, though the file is still rewritten with CRLF endings; cut: a's
    // answer is applied.
    QCOMPARE(dir.qrCodes(), kHeader + "\r\n" + (refused ? line("a") : line("a", kT1, "verwendet")) +
                                line("b") + line("c"));
    QCOMPARE(out.lines().last(), QStringLiteral("Manuelle Aktualisierung abgeschlossen."));
}

// A text that is no time or status fails its own lookup like a broken answer; the other lines
// are looked up and written, and neither the file nor the message takes the text.
void TestRefresh::unfitText_failsThatLookupOnly_data() {
    // Each row makes only b's answer unfit; the row's text is the check message expected after b's
    // UUID.
    QTest::addColumn<QByteArray>("answerOfB");
    QTest::addColumn<QString>("error");
    QTest::newRow("updatedAt of 4 MiB")
        << used("verwendet", QByteArray(core::kMaxAnswerSize - 100, '9'))
        << "'updatedAt' ist länger als 64 Zeichen";
    QTest::newRow("updatedAt with CR")
        << used("verwendet", kT2 + "\\r") << "'updatedAt' enthält ein Steuerzeichen";
    QTest::newRow("updatedAt with LF")
        << used("verwendet", "2024\\nb;o1;t;u;gültig;X") << "'updatedAt' enthält ein Steuerzeichen";
    QTest::newRow("updatedAt with NUL")
        << used("verwendet", kT2 + "\\u0000") << "'updatedAt' enthält ein Steuerzeichen";
    QTest::newRow("Status of 65 characters")
        << used(QByteArray(65, 'v'), kT2) << "'Status' ist länger als 64 Zeichen";
    QTest::newRow("Status with NUL")
        << used("verwendet\\u0000", kT2) << "'Status' enthält ein Steuerzeichen";
}

void TestRefresh::unfitText_failsThatLookupOnly() {
    QFETCH(QByteArray, answerOfB);
    QFETCH(QString, error);
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    peer.on("GET", kLookup + "b", Reply::json(answerOfB));
    peer.on("GET", kLookup + "c", Reply::json(used("verwendet", kT2)));
    RefreshDir dir(peer.url());
    dir.writeQrCodes(kHeader + "\r\n" + line("a") + line("b") + line("c"));
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());

    // Exactly one dialog, for b alone, carrying the check message.
    QCOMPARE(shown.errors, QStringList{lookupError("b", error)});
    // b's unfit answer does not stop the lookup of c.
    QCOMPARE(peer.requestCount(), 3);
    QCOMPARE(dir.qrCodes(), kHeader + "\r\n" + line("a", kT1, "verwendet") + line("b") +
                                line("c", kT2, "verwendet"));
    const QStringList lines = out.lines();
    QVERIFY(lines.contains(shown.errors.front()));
    QCOMPARE(lines.last(), QStringLiteral("Manuelle Aktualisierung abgeschlossen."));
}

void TestRefresh::otherFailure_writesNothing_data() {
    // Failures that end the whole refresh through the catch-all dialog rather than the per-code
    // one: an answer of the wrong shape, a header missing a needed column, or no token file.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("answerOfB");
    QTest::addColumn<bool>("token");
    QTest::addColumn<QString>("error");
    QTest::newRow("answer without data")
        << kHeader << QByteArray("{\"id\": 1}") << true << "Die Antwort hat kein Feld 'data'.";
    QTest::newRow("status not a text")
        << kHeader << QByteArray("{\"data\": {\"attributes\": {\"Status\": 5}}}") << true
        << "'Status' der Antwort ist kein Text.";
    QTest::newRow("updatedAt not a text")
        << kHeader
        << QByteArray(
               "{\"data\": {\"attributes\": {\"Status\": \"verwendet\", "
               "\"updatedAt\": 20240501}}}")
        << true << "'updatedAt' der Antwort ist kein Text.";
    QTest::newRow("verwendet without updatedAt")
        << kHeader << QByteArray("{\"data\": {\"attributes\": {\"Status\": \"verwendet\"}}}")
        << true << "Die Antwort hat kein Feld 'updatedAt'.";
    QTest::newRow("header without UUID")
        << QByteArray("ID;OwnerUUID;CreatedAt;UseDate;Status;Abholer") << used("verwendet", kT2)
        << true << "Die Kopfzeile hat kein Feld 'UUID'.";
    // The system's own reason follows the file name, so only the prefix is fixed.
    QTest::newRow("no token file") << kHeader << used("verwendet", kT2) << false << "token.txt: ";
    // Without them a code would be marked used without its date, or not at all.
    QTest::newRow("header without UseDate")
        << QByteArray("UUID;OwnerUUID;CreatedAt;Datum;Status;Abholer") << used("verwendet", kT2)
        << true << "Die Kopfzeile hat kein Feld 'UseDate'.";
    QTest::newRow("header without Status")
        << QByteArray("UUID;OwnerUUID;CreatedAt;UseDate;Zustand;Abholer") << used("verwendet", kT2)
        << true << "Die Kopfzeile hat kein Feld 'Status'.";
}

void TestRefresh::otherFailure_writesNothing() {
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, answerOfB);
    QFETCH(bool, token);
    QFETCH(QString, error);
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    peer.on("GET", kLookup + "b", Reply::json(answerOfB));
    // "tok" without a newline, or a null array so that no token file exists.
    RefreshDir dir(peer.url(), token ? QByteArray("tok") : QByteArray());
    const QByteArray content = header + "\n" +
                               line("a", "kein Aktualisierungsdatum", "gültig", "\n") + line("b") +
                               line("c");
    dir.writeQrCodes(content);
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());

    QCOMPARE(shown.errors.size(), 1);
    QVERIFY2(shown.errors.front().startsWith(kCatchAll + error), qPrintable(shown.errors.front()));
    // The error is the last printed line, so the closing line never appears.
    QCOMPARE(out.lines().last(), shown.errors.front());
    // The file is unchanged even in its "\n" endings, proof that nothing was written.
    QCOMPARE(dir.qrCodes(), content);
    // The failure comes at b's answer at the latest, or before any lookup for the header and token
    // rows.
    QVERIFY(peer.requestCount() <= 2);
}

void TestRefresh::emptyToken_looksUpNothing() {
    HttpPeer peer;
    // A token of only whitespace counts as none: two printed lines, no dialog, no request, no
    // write.
    RefreshDir dir(peer.url(), " \r\n");
    const QByteArray content = kHeader + "\n" + line("a");
    dir.writeQrCodes(content);
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());
    QCOMPARE(out.lines(),
             QStringList({"Manuelle Aktualisierung der qrcodes.csv...",
                          "Kein Token vorhanden, kann keine API-Anfragen durchführen."}));
    QVERIFY(shown.errors.isEmpty());
    QCOMPARE(peer.requestCount(), 0);
    QCOMPARE(dir.qrCodes(), content);
}

void TestRefresh::lockFailure_opensLockDialogAndWritesNothing_data() {
    // failingAttempt numbers the lock attempt that fails: 1 is the lock before reading, before any
    // lookup; 2 is the lock for writing, after a's lookup.
    QTest::addColumn<int>("failingAttempt");
    QTest::addColumn<int>("lookups");
    QTest::newRow("first read") << 1 << 0;
    QTest::newRow("write") << 2 << 1;
}

void TestRefresh::lockFailure_opensLockDialogAndWritesNothing() {
    QFETCH(int, failingAttempt);
    QFETCH(int, lookups);
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    RefreshDir dir(peer.url());
    const QByteArray content = kHeader + "\n" + line("a");
    dir.writeQrCodes(content);
    int attempts = 0;
    // The hook is asked on every lock attempt and fails the one whose number matches; it is
    // cleared afterwards so later tests lock normally.
    core::FileLock::setFailureHook([&](const QString&) { return ++attempts == failingAttempt; });
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());
    core::FileLock::setFailureHook({});

    // A lock failure opens the lock dialog instead of a "Fehler" dialog, leaves the file untouched
    // and does not print the closing line.
    QCOMPARE(shown.locks, 1);
    QVERIFY(shown.errors.isEmpty());
    QCOMPARE(peer.requestCount(), lookups);
    QCOMPARE(dir.qrCodes(), content);
    QVERIFY(!out.lines().contains("Manuelle Aktualisierung abgeschlossen."));
}

// The file must not be overwritten with a copy read before the lookups: a row that another process
// appends while the refresh waits must still be there after it writes.
void TestRefresh::lineAppendedByAnotherProcess_survives() {
    HttpPeer peer;
    RefreshDir dir(peer.url());
    const QString path = dir.qrPath();
    bool appended = false;
    // Another workstation creates a code while this refresh waits for its first answer.
    peer.on("GET", kLookup + "a", [&](const testsupport::ReceivedRequest&) {
        QProcess worker;
        worker.start(testsupport::helperExecutable(QStringLiteral("datensatz_qrworker")),
                     {QStringLiteral("append"), path, QString::fromUtf8(line("neu").chopped(2))});
        // A failed or hanging helper shows up as appended being false rather than as a confusing
        // file mismatch.
        appended = worker.waitForFinished(20000) && worker.exitCode() == 0;
        return Reply::json(used("verwendet", kT1));
    });
    // Status gültig leaves b's row as it was.
    peer.on("GET", kLookup + "b", Reply::json(used("gültig", kT1)));
    dir.writeQrCodes(kHeader + "\r\n" + line("a") + line("b"));
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::manual_update_qrcodes(shown.dialogs());

    QVERIFY(appended);
    QVERIFY(shown.errors.isEmpty());
    QCOMPARE(dir.qrCodes(),
             kHeader + "\r\n" + line("a", kT1, "verwendet") + line("b") + line("neu"));
    QCOMPARE(peer.requestCount(), 2);
}

// While service::is_updating is set, the button prints the skip line, runs no lookup and writes
// nothing, but still reloads the list.
void TestRefresh::button_skipsWhileSynchronisationRuns() {
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    RefreshDir dir(peer.url());
    const QByteArray content = kHeader + "\n" + line("a");
    dir.writeQrCodes(content);
    // "o1" matches the second column of every row that line() writes.
    datensatz::QRRecycleView list(QStringLiteral("o1"));
    service::is_updating = true;
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::refresh_qr_status(list, shown.dialogs());

    QCOMPARE(out.lines().first(),
             QStringLiteral("Regelmäßiges Update läuft, manuelle Aktualisierung übersprungen."));
    QVERIFY(!out.lines().contains("Manuelle Aktualisierung der qrcodes.csv..."));
    QCOMPARE(list.count(), 1);  // reloaded all the same
    QCOMPARE(peer.requestCount(), 0);
    QCOMPARE(dir.qrCodes(), content);
}

void TestRefresh::button_runsRefreshAndReloadsList() {
    HttpPeer peer;
    peer.on("GET", kLookup + "a", Reply::json(used("verwendet", kT1)));
    RefreshDir dir(peer.url());
    dir.writeQrCodes(kHeader + "\n" + line("a"));
    datensatz::QRRecycleView list(QStringLiteral("o1"));
    Shown shown;
    testsupport::StdoutCapture out;
    datensatz::refresh_qr_status(list, shown.dialogs());

    const QStringList lines = out.lines();
    // One press is expected to print the start line and the closing line twice each.
    QCOMPARE(lines.count("Manuelle Aktualisierung der qrcodes.csv..."), 2);
    QCOMPARE(lines.count("Manuelle Aktualisierung abgeschlossen."), 2);
    QCOMPARE(list.count(), 1);
    // The reloaded list shows the date that the refresh has just written.
    QVERIFY(list.entry_text(0).contains(QString::fromUtf8(kT1)));
}

QTEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
