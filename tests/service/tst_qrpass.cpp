/*
 * Checks one update pass, service::run_pass, against an HttpPeer that answers lookups for the web
 * API, inside a LoggedWorkDir whose file, log and captured errors and info messages are read back
 * afterwards. Each test writes a qrcodes.csv, registers replies by method and path pattern, runs a
 * pass with the context from contextFor, and then compares the file's bytes, the requests the peer
 * saw and what was logged. The data-driven tests pair an answer or a file content with the
 * expected row, error prefix and message. The cases cover how an answer decides a row, which rows
 * are never looked up, how the rewrite reshapes the file, which files make the pass throw, and how
 * lookups are built, timed out, redirected and kept apart from file locks.
 */
#include "logcapture.h"
#include "qrfixture.h"
#include "service/service.h"
#include "support/httppeer.h"

#include <QtTest>

#include <sys/file.h>

#include <thread>

// Lets Reply serve as a QTest data column, so that addColumn<Reply> and QFETCH(Reply, ...) in
// answerDecidesTheRow compile.
Q_DECLARE_METATYPE(testsupport::Reply)

using namespace qrfixture;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

// A relative name, so the pass opens it in the current directory, the same place where the tests
// write it through work.dir().
const QString kFile = QStringLiteral("qrcodes.csv");
// A pattern for peer.on: ".+" needs at least one character after the last slash, so it matches
// every code's lookup but not the bare prefix.
const QString kLookup = QStringLiteral("/api/qr-codes/find-by-qrcode/.+");

// Every pass in this file sends the token "tok-123", which
// lookupRequestIsSafeAndReusesItsConnection expects as "Bearer tok-123". The 5 s timeout is far
// above any reply that is meant to arrive; only unansweredLookupTimesOutAndThePassGoesOn lowers
// it.
service::PassContext contextFor(const QString& apiUrl) {
    service::PassContext context;
    context.api_url = apiUrl;
    context.path_qrcodes = kFile;
    context.token = QStringLiteral("tok-123");
    context.lookup_timeout = std::chrono::seconds(5);
    return context;
}

// Takes the bytes after the last '/', for example "/api/qr-codes/find-by-qrcode/c13" gives "c13".
// With no slash, lastIndexOf gives -1 and mid(0) returns the whole path.
QByteArray lastSegment(const testsupport::ReceivedRequest& request) {
    return request.path.mid(request.path.lastIndexOf('/') + 1);
}

}  // namespace

// Each slot builds its own LoggedWorkDir and HttpPeer, so no file, reply or request count carries
// over from one test to the next.
class QrPassTest : public QObject {
    Q_OBJECT

private slots:
    // What the web API answers for an open code, and what becomes of the row.
    void answerDecidesTheRow_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QByteArray>("after");  // the code's line after the pass
        QTest::addColumn<QString>("error");     // start of the one error record, or empty
        QTest::addColumn<QString>("info");      // the update message, or empty

        // c1 is the code whose answer varies by row; c2 always gets a fixed "verwendet" answer,
        // which shows that the loop goes on past c1.
        const QByteArray u = "c1";
        QTest::newRow("Verwendet with time")
            << Reply::json(answer("Verwendet", "\"2024-05-01T10:00:00.000Z\""))
            << line(u, "Verwendet", "2024-05-01T10:00:00.000Z") << QString()
            << QStringLiteral(
                   "Zeile aktualisiert: UUID=c1, UseDate=2024-05-01T10:00:00.000Z, "
                   "Status=Verwendet");
        // With no updatedAt in the answer, the row keeps the placeholder date that line() writes
        // by default, and the message shows that placeholder. A JSON null in the next row gives an
        // empty field instead.
        QTest::newRow("ungültig without updatedAt")
            << Reply::json(answer("ungültig")) << line(u, "ungültig") << QString()
            << QStringLiteral(
                   "Zeile aktualisiert: UUID=c1, UseDate=kein Aktualisierungsdatum, "
                   "Status=ungültig");
        QTest::newRow("verwendet, updatedAt null")
            << Reply::json(answer("verwendet", "null")) << line(u, "verwendet", "") << QString()
            << QStringLiteral("Zeile aktualisiert: UUID=c1, UseDate=, Status=verwendet");
        // "Verwendet", "verwendet" and "UNGÜLTIG" all update the row, so the status comparison
        // ignores case, and the status is stored as the web API spelt it.
        QTest::newRow("UNGÜLTIG upper case")
            << Reply::json(answer("UNGÜLTIG", "\"t\"")) << line(u, "UNGÜLTIG", "t") << QString()
            << QStringLiteral(
                   "Zeile aktualisiert: UUID=c1, "
                   "UseDate=t, Status=UNGÜLTIG");
        // An open status, or no status at all, leaves the row as it was and logs no update
        // message.
        QTest::newRow("gültig") << Reply::json(answer("gültig", "\"2024-05-01T10:00:00.000Z\""))
                                << line(u) << QString() << QString();
        QTest::newRow("no Status")
            << Reply::json("{\"data\": {}}") << line(u) << QString() << QString();
        QTest::newRow("404") << Reply::json("{\"error\": {}}", 404) << line(u)
                             << QStringLiteral(
                                    "Fehler beim Abrufen der aktualisierten Daten für c1: 404")
                             << QString();
        // A non-success HTTP status fails the lookup even when the body holds a usable answer. The
        // error ends with the status number.
        QTest::newRow("503") << Reply::json(answer("verwendet", "\"x\""), 503) << line(u)
                             << QStringLiteral(
                                    "Fehler beim Abrufen der aktualisierten Daten für c1: 503")
                             << QString();
        // One hostile answer: nothing of it reaches the file, and the next lookup goes on.
        QTest::newRow("answer over the size cap")
            << Reply::json(answer("verwendet", '"' + QByteArray(core::kMaxAnswerSize, '9') + '"'))
            << line(u)
            << QStringLiteral(
                   "Fehler beim Abrufen der aktualisierten Daten für c1: Die Antwort ist größer "
                   "als 4 MiB.")
            << QString();
        // Only the prefix is fixed, because the parser's own message follows it.
        QTest::newRow("not JSON") << Reply::text("<html>Wartung</html>") << line(u)
                                  << QStringLiteral(
                                         "Fehler beim Abrufen der aktualisierten Daten für c1: ")
                                  << QString();
        // Valid JSON of the wrong shape counts as a failure to process the row, not a failure to
        // fetch. The next three groups of rows draw that same line.
        QTest::newRow("JSON null")
            << Reply::json("null") << line(u)
            << QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ")
            << QString();
        // A lone surrogate cannot be written as UTF-8: only this row fails, not the write phase.
        QTest::newRow("updatedAt not storable")
            << Reply::json(answer("verwendet", "\"2024\\ud800\"")) << line(u)
            << QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ")
            << QString();
        // The longest time a web API sends is taken as it is.
        QTest::newRow("time with nanoseconds and offset")
            << Reply::json(answer("verwendet", "\"2024-05-01T12:00:00.123456789+02:00\""))
            << line(u, "verwendet", "2024-05-01T12:00:00.123456789+02:00") << QString()
            << QStringLiteral(
                   "Zeile aktualisiert: UUID=c1, UseDate=2024-05-01T12:00:00.123456789+02:00, "
                   "Status=verwendet");
        // Texts that are no time or status: the row fails, and the error does not quote them.
        const QString general =
            QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ");
        // 100 bytes under the size cap, so the answer is accepted and parsed. The row then fails
        // on the 64-character bound for a stored time.
        QTest::newRow("updatedAt of 4 MiB")
            << Reply::json(
                   answer("verwendet", '"' + QByteArray(core::kMaxAnswerSize - 100, '9') + '"'))
            << line(u) << general + "'updatedAt' ist länger als 64 Zeichen" << QString();
        QTest::newRow("updatedAt with CR")
            << Reply::json(answer("verwendet", "\"2024-05-01T10:00:00.000Z\\r\"")) << line(u)
            << general + "'updatedAt' enthält ein Steuerzeichen" << QString();
        // Without the check, the LF would start a new CSV row holding the forged code c9.
        QTest::newRow("updatedAt with LF")
            << Reply::json(answer("verwendet", "\"2024-05-01\\nc9;o;t;u;gültig;A\"")) << line(u)
            << general + "'updatedAt' enthält ein Steuerzeichen" << QString();
        QTest::newRow("updatedAt with NUL")
            << Reply::json(answer("verwendet", "\"2024\\u0000\"")) << line(u)
            << general + "'updatedAt' enthält ein Steuerzeichen" << QString();
        QTest::newRow("updatedAt not text")
            << Reply::json(answer("verwendet", "20240501")) << line(u)
            << general + "'updatedAt' ist kein Text" << QString();
        // One character above the 64-character bound.
        QTest::newRow("Status of 65 characters")
            << Reply::json(answer(QByteArray(65, 'x'), "\"t\"")) << line(u)
            << general + "'Status' ist länger als 64 Zeichen" << QString();
        QTest::newRow("Status with LF")
            << Reply::json(answer("verwendet\\n", "\"t\"")) << line(u)
            << general + "'Status' enthält ein Steuerzeichen" << QString();
        QTest::newRow("JSON array")
            << Reply::json("[1, 2]") << line(u)
            << QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ")
            << QString();
        QTest::newRow("data not an object")
            << Reply::json("{\"data\": \"verwendet\"}") << line(u)
            << QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ")
            << QString();
        QTest::newRow("Status not text")
            << Reply::json("{\"data\": {\"attributes\": {\"Status\": 3}}}") << line(u)
            << QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile c1: ")
            << QString();
    }
    // Runs one pass with c1 and c2 open and checks c1's row, its single error or none, and its
    // update message. c2's row is the same in every case.
    void answerDecidesTheRow() {
        QFETCH(Reply, reply);
        QFETCH(QByteArray, after);
        QFETCH(QString, error);
        QFETCH(QString, info);
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", "/api/qr-codes/find-by-qrcode/c1", reply);
        peer.on("GET", "/api/qr-codes/find-by-qrcode/c2",
                Reply::json(answer("verwendet", "\"2024-06-01T00:00:00.000Z\"")));
        work.dir().write(kFile, kHeader + "\r\n" + line("c1") + line("c2"));

        service::run_pass(contextFor(peer.url()));

        // The other row is updated whatever happened to the first.
        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + after + line("c2", "verwendet", "2024-06-01T00:00:00.000Z"));
        // verifyError fails the test from inside its own frame, so this function has to check the
        // failure itself and stop before the later checks add noise.
        work.verifyError(error);
        if (QTest::currentTestFailed()) {
            return;
        }
        // Nothing of a large answer reaches the log either.
        QVERIFY(work.dir().read(QStringLiteral("log.txt")).size() < 1024);
        // Exactly one message of the form "info: Zeile aktualisiert: UUID=c1..." is expected when
        // the row changed, and none when it did not.
        const QStringList updates =
            LoggedWorkDir::messages().filter(QStringLiteral("Zeile aktualisiert: UUID=c1"));
        QCOMPARE(updates, info.isEmpty() ? QStringList() : QStringList{"info: " + info});
    }

    // One hostile answer among many open codes: its row stays as it was, every other row is
    // updated, and the file grows by nothing of the answer.
    void hostileAnswerAmongManyCodes() {
        // 25 open codes c1 to c25. Only c13 gets an answer just under the size cap whose updatedAt
        // is too long to store.
        LoggedWorkDir work;
        HttpPeer peer;
        const QByteArray hostile = "c13";
        peer.on("GET", kLookup, [&](const testsupport::ReceivedRequest& request) {
            if (lastSegment(request) == hostile) {
                return Reply::json(
                    answer("verwendet", '"' + QByteArray(core::kMaxAnswerSize - 100, '9') + '"'));
            }
            return Reply::json(answer("verwendet", "\"2024-06-01T00:00:00.000Z\""));
        });
        QByteArray before = kHeader + "\r\n";
        QByteArray after = before;
        for (int i = 1; i <= 25; ++i) {
            const QByteArray uuid = 'c' + QByteArray::number(i);
            before += line(uuid);
            after +=
                uuid == hostile ? line(uuid) : line(uuid, "verwendet", "2024-06-01T00:00:00.000Z");
        }
        work.dir().write(kFile, before);

        const service::PassStats stats = service::run_pass(contextFor(peer.url()));

        // A row error does not make the pass incomplete.
        QVERIFY(stats.complete);
        // All 25 codes were asked, so the failure at c13 did not stop the loop.
        QCOMPARE(peer.requestCount(), 25);
        QCOMPARE(work.dir().read(kFile), after);
        QCOMPARE(work.errors(), QStringList{QStringLiteral(
                                    "Allgemeiner Fehler bei der Verarbeitung der Zeile c13: "
                                    "'updatedAt' ist länger als 64 Zeichen")});
    }

    // Rows whose status is already "used" or "invalid", in any case, are skipped. Only d, still
    // open, is looked up. Its "gültig" answer changes nothing, so the file must come back byte for
    // byte.
    void closedCodesAreNotAskedAgain() {
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("gültig")));
        const QByteArray content = kHeader + "\r\n" + line("a", "Verwendet", "t1") +
                                   line("b", "UNGÜLTIG") + line("c", "verwendet", "t2") + line("d");
        work.dir().write(kFile, content);

        service::run_pass(contextFor(peer.url()));

        QCOMPARE(peer.requestCount(), 1);
        QCOMPARE(lastSegment(peer.requests().first()), QByteArray("d"));
        QCOMPARE(work.dir().read(kFile), content);
        const QStringList skipped =
            LoggedWorkDir::messages().filter(QStringLiteral("bereits verwendet"));
        QCOMPARE(skipped, (QStringList{"info: QR-Code bereits verwendet oder ungültig: a",
                                       "info: QR-Code bereits verwendet oder ungültig: b",
                                       "info: QR-Code bereits verwendet oder ungültig: c"}));
    }

    // A row with an empty UUID is not looked up. It is logged as a dict-like rendering of its
    // fields and written back as it was, while c2 is still updated.
    void rowWithoutUuidIsReportedAndKept() {
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"t\"")));
        work.dir().write(kFile, kHeader + "\r\n" + line("") + line("c2"));

        service::run_pass(contextFor(peer.url()));

        QCOMPARE(peer.requestCount(), 1);
        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("") + line("c2", "verwendet", "t"));
        QCOMPARE(
            work.errors(),
            QStringList{QStringLiteral(
                            "Keine UUID in der Zeile: {'UUID': '', 'OwnerUUID': '%1', 'CreatedAt': "
                            "'%2', 'UseDate': 'kein Aktualisierungsdatum', 'Status': 'gültig', "
                            "'Abholer': 'Anwohner persönlich'}")
                            .arg(kOwner, kCreated)});
    }

    // The rewrite: CRLF everywhere, blank lines gone, short rows filled, minimal quoting.
    void rewriteNormalisesTheFile_data() {
        // A "gültig" answer changes no row, so any difference between before and after comes only
        // from the rewrite.
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("header only, LF") << kHeader + "\n" << kHeader + "\r\n";
        // "\n\r\n" between the rows is two blank lines: an LF one and a CRLF one. Both are
        // dropped.
        QTest::newRow("LF rows and blank lines")
            << kHeader + "\n" + line("a", "gültig", kUnused, "X", "\n") + "\n\r\n" +
                   line("b", "gültig", kUnused, "Y", "\n")
            << kHeader + "\r\n" + line("a", "gültig", kUnused, "X") +
                   line("b", "gültig", kUnused, "Y");
        // The row lacks its sixth field, Abholer. It is written with an empty field.
        QTest::newRow("five fields under six names")
            << kHeader + "\r\nz;" + kOwner + ';' + kCreated + ";" + kUnused + ";gültig\n"
            << kHeader + "\r\n" + line("z", "gültig", kUnused, "");
        // Quotes stay where they are needed, around a ';' or a doubled quote in q, and around an
        // embedded newline in r. That newline stays a bare LF inside the field. In s, quotes
        // around plain text are removed.
        QTest::newRow("quoted collector")
            << kHeader + "\r\n" + line("q", "gültig", kUnused, "\"Müller; \"\"Hans\"\"\"") +
                   line("r", "gültig", kUnused, "\"zwei\nZeilen\"") +
                   line("s", "gültig", kUnused, "\"ohne Grund\"")
            << kHeader + "\r\n" + line("q", "gültig", kUnused, "\"Müller; \"\"Hans\"\"\"") +
                   line("r", "gültig", kUnused, "\"zwei\nZeilen\"") +
                   line("s", "gültig", kUnused, "ohne Grund");
    }
    void rewriteNormalisesTheFile() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("gültig")));
        work.dir().write(kFile, before);

        service::run_pass(contextFor(peer.url()));

        QCOMPARE(work.dir().read(kFile), after);
        QCOMPARE(work.errors(), QStringList());
    }

    // Files the pass cannot take: it fails and leaves them as they were.
    void unusableFileFailsThePass_data() {
        // lookups counts how many requests reach the peer before the pass throws.
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<int>("lookups");
        QTest::newRow("no file") << QByteArray() << 0;
        QTest::newRow("empty file") << QByteArray("") << 0;
        // Found only by the write phase.
        QTest::newRow("row longer than the header")
            << kHeader + "\r\n" + line("a") + "b;o;c;u;gültig;A;zuviel\r\n"
            << 2;
        // A lone byte that is not valid UTF-8 makes the read fail before any lookup.
        QTest::newRow("not UTF-8") << kHeader + "\r\n" + line("a", "g\xfcltig") << 0;
        QTest::newRow("quote left open") << kHeader + "\r\n" + line("a") + "b;o;\"t\r\n" << 0;
        // A code would be marked used without its date, or not at all.
        QTest::newRow("header without UseDate")
            << "UUID;OwnerUUID;CreatedAt;Datum;Status;Abholer\r\n" + line("a") << 0;
        QTest::newRow("header without Status")
            << "UUID;OwnerUUID;CreatedAt;UseDate;Zustand;Abholer\r\n" + line("a") << 0;
    }
    // In every case the pass throws an exception derived from std::exception, leaves the file or
    // its absence as it was, and makes only the expected number of lookups.
    void unusableFileFailsThePass() {
        QFETCH(QByteArray, content);
        QFETCH(int, lookups);
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"t\"")));
        if (!content.isNull()) {
            work.dir().write(kFile, content);
        }

        QVERIFY_THROWS_EXCEPTION(std::exception, service::run_pass(contextFor(peer.url())));

        QCOMPARE(work.dir().exists(kFile), !content.isNull());
        QCOMPARE(work.dir().read(kFile), content.isNull() ? QByteArray() : content);
        QCOMPARE(peer.requestCount(), lookups);
    }

    // A byte-order mark stays part of the first name, which then is not "UUID" (and is shown
    // escaped, as repr shows it).
    void byteOrderMarkHidesTheUuid() {
        // With a byte-order mark at the start, the header's first name no longer matches "UUID",
        // so no row has a UUID and nothing is looked up. Only row a produces the error. Row b,
        // already used, produces none.
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", kLookup, Reply::json(answer("verwendet", "\"t\"")));
        const QByteArray content =
            "\xef\xbb\xbf" + kHeader + "\r\n" + line("a") + line("b", "verwendet", "t");
        work.dir().write(kFile, content);

        service::run_pass(contextFor(peer.url()));

        QCOMPARE(peer.requestCount(), 0);
        QCOMPARE(work.dir().read(kFile), content);
        const QStringList errors = work.errors();
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.first().startsWith(
            QStringLiteral("Keine UUID in der Zeile: {'\\ufeffUUID': 'a'")));
    }

    // The slow code gets its reply after 10 s, well beyond the 300 ms timeout set below. The fast
    // code answers at once and is still updated.
    void unansweredLookupTimesOutAndThePassGoesOn() {
        LoggedWorkDir work;
        HttpPeer peer;
        peer.on("GET", "/api/qr-codes/find-by-qrcode/slow", Reply::late(std::chrono::seconds(10)));
        peer.on("GET", "/api/qr-codes/find-by-qrcode/fast",
                Reply::json(answer("verwendet", "\"t\"")));
        work.dir().write(kFile, kHeader + "\r\n" + line("slow") + line("fast"));
        service::PassContext context = contextFor(peer.url());
        context.lookup_timeout = std::chrono::milliseconds(300);

        QElapsedTimer timer;
        timer.start();
        service::run_pass(context);
        // The bound lies far below the 10 s delay, so the timeout ended the slow lookup, not the
        // late reply.
        QVERIFY(timer.elapsed() < 5000);

        QCOMPARE(work.dir().read(kFile),
                 kHeader + "\r\n" + line("slow") + line("fast", "verwendet", "t"));
        QCOMPARE(work.errors().size(), 1);
        QVERIFY(work.errors().first().startsWith(
            QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für slow: ")));
    }

    // Nothing listens at refusedPort, so each of the two lookups fails on its own and logs one
    // error. The pass still counts as complete and leaves the file unchanged.
    void refusedConnectionFailsEachLookupOnly() {
        LoggedWorkDir work;
        const QByteArray content = kHeader + "\r\n" + line("a") + line("b");
        work.dir().write(kFile, content);

        const service::PassStats stats = service::run_pass(
            contextFor(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort())));

        QVERIFY(stats.complete);
        QCOMPARE(work.dir().read(kFile), content);
        QCOMPARE(work.errors().size(), 2);
    }

    // The UUID comes from a shared file: it is one path segment of the lookup, whatever it
    // holds. All lookups of a pass share one connection and carry the token.
    void lookupRequestIsSafeAndReusesItsConnection() {
        LoggedWorkDir work;
        HttpPeer peer;
        // ".*" answers every path, so a UUID that a looser lookup would turn into another path
        // still gets an answer and shows up in requests().
        peer.on("GET", ".*", Reply::json(answer("gültig")));
        work.dir().write(kFile,
                         kHeader + "\r\n" + line("a") + line("../../admin?x=1#f") + line("b c%2F"));

        service::run_pass(contextFor(peer.url()));

        const QList<testsupport::ReceivedRequest> requests = peer.requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.at(0).target, QByteArray("/api/qr-codes/find-by-qrcode/a"));
        // The whole UUID is one percent-encoded segment. '/', '?', '=' and '#' become %2F, %3F,
        // %3D and %23, so the UUID can neither climb the path nor add a query or fragment.
        QCOMPARE(requests.at(1).target,
                 QByteArray("/api/qr-codes/find-by-qrcode/..%2F..%2Fadmin%3Fx%3D1%23f"));
        // The space becomes %20, and the '%' already in the UUID becomes %25. The text "%2F" in
        // the UUID therefore never reaches the server as an encoded slash.
        QCOMPARE(requests.at(2).target, QByteArray("/api/qr-codes/find-by-qrcode/b%20c%252F"));
        for (const auto& r : requests) {
            QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
            // The same client port on every request means that all three lookups used one
            // connection.
            QCOMPARE(r.remotePort, requests.first().remotePort);
        }
    }

    // The token goes only to the origin of API.url: a redirect elsewhere fails that lookup like a
    // broken connection, and the other server never sees the token.
    void redirectedLookup_data() {
        QTest::addColumn<QString>("target");  // "same", "other host", "other port", "other scheme"
        QTest::addColumn<bool>("followed");

        QTest::newRow("same origin") << "same" << true;
        QTest::newRow("other host") << "other host" << false;
        QTest::newRow("other port") << "other port" << false;
        QTest::newRow("other scheme") << "other scheme" << false;
    }
    void redirectedLookup() {
        QFETCH(QString, target);
        QFETCH(bool, followed);
        LoggedWorkDir work;
        HttpPeer origin;
        HttpPeer other;
        const Reply used = Reply::json(answer("verwendet", "\"t\""));
        // Builds the redirect target from the case name. Only "same" points back to origin.
        const QString location =
            testsupport::redirectLocation(target, origin, other, QStringLiteral("/moved/c1"));
        origin.on("GET", "/api/qr-codes/find-by-qrcode/c1", Reply::redirect(location.toUtf8()));
        origin.on("GET", "/moved/c1", used);
        // other answers exactly as origin would, so a followed redirect to it would show up as an
        // updated row.
        other.on("GET", "/moved/c1", used);
        work.dir().write(kFile, kHeader + "\r\n" + line("c1"));

        const service::PassStats stats = service::run_pass(contextFor(origin.url()));

        QVERIFY(stats.complete);
        if (followed) {
            QCOMPARE(work.dir().read(kFile), kHeader + "\r\n" + line("c1", "verwendet", "t"));
            // After a same-origin redirect, the request that was followed carries the token as
            // well.
            QCOMPARE(origin.requests().constLast().header("Authorization"),
                     QByteArray("Bearer tok-123"));
            work.verifyError(QString());
            return;
        }
        QCOMPARE(work.dir().read(kFile), kHeader + "\r\n" + line("c1"));
        work.verifyError(QStringLiteral(
            "Fehler beim Abrufen der aktualisierten Daten für c1: Redirect refused"));
        // One request at origin, the redirect itself, and none at other: the redirect was not
        // followed.
        QCOMPARE(origin.requestCount(), 1);
        QCOMPARE(other.requestCount(), 0);
    }

    // Other users of the file are free while the pass waits for the web API.
    void noLockDuringLookups() {
        // During each lookup, the handler tries a non-blocking exclusive flock on qrcodes.csv
        // through a second open file. The attempt fails if the pass holds any flock on the file at
        // that moment.
        LoggedWorkDir work;
        HttpPeer peer;
        std::atomic<int> lockedDuringLookup{0};
        const QString path = work.dir().file(kFile);
        peer.on("GET", kLookup, [&](const testsupport::ReceivedRequest&) {
            QFile other(path);
            if (other.open(QIODevice::ReadOnly)) {
                // The test's own lock is released when the QFile closes at the end of the handler,
                // so it never blocks the pass. A failed open skips the check for that lookup.
                if (::flock(other.handle(), LOCK_EX | LOCK_NB) != 0) {
                    ++lockedDuringLookup;
                }
            }
            return Reply::json(answer("gültig"));
        });
        work.dir().write(kFile, kHeader + "\r\n" + line("a") + line("b"));

        service::run_pass(contextFor(peer.url()));

        QCOMPARE(peer.requestCount(), 2);
        QCOMPARE(lockedDuringLookup.load(), 0);
    }
};

// The tests need an event loop but no GUI application.
QTEST_GUILESS_MAIN(QrPassTest)
#include "tst_qrpass.moc"
