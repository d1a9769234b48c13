// "QR-Code erstellen" against an in-process web API: the dialog's validation, the owner check,
// the POST and its answers, the appended line, and a registered code that cannot be stored.
#include "fixture.h"

#include "core/filelock.h"
#include "core/jsontext.h"
#include "core/qrcodefile.h"
#include "datensatz/creation.h"
#include "datensatz/qrrecycleview.h"
#include "support/httppeer.h"
#include "support/stdoutcapture.h"

#include <QPointer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>

// Registers Reply as a metatype so that a QTest data column can carry it; create_data's reply
// column and the QFETCH in create depend on this.
Q_DECLARE_METATYPE(testsupport::Reply)

using namespace std::chrono_literals;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

// The owner shown on the record screen in every test. It has 36 characters, and create_data's rows
// that drop or add one character expect the owner check to refuse the value.
const QString kOwner = QStringLiteral("0f9c7a2e-1b3d-4c5e-8f60-718293a4b5c6");
const QString kCreatedAt = QStringLiteral("2024-03-05T14:07:09.123Z");
// A 200 answer whose createdAt equals kCreatedAt, so tests that append expect exactly that time in
// the stored line. Its "gültig" is UTF-8, which the console rows expect printed as two \x escapes
// per non-ASCII character.
const QByteArray kCreated =
    R"({"data":{"id":7,"attributes":{"QRCode":"x","Status":"gültig","createdAt":"2024-03-05T14:07:09.123Z"}}})";
const QString kMissingToken =
    QStringLiteral("Das Token kann nicht gelesen werden. Bitte melden Sie sich erneut an.");
const QString kBadOwner = QStringLiteral("OwnerUUID ist ungültig oder fehlt.");
// The alert when the web API took the code but storing failed. Tests replace "{uuid}" with
// postedUuid() and append the reason after the colon and blank.
const QString kNotStored = QStringLiteral(
    "Der QR-Code {uuid} wurde bei der API registriert, konnte aber nicht gespeichert werden: ");
// The reason appended to kNotStored when a 200 answer has no usable createdAt: missing, null,
// empty, not a string, or attributes that are not an object.
const QString kNoTime = QStringLiteral("Die Antwort der API enthält keine Erstellungszeit.");

// The record screen's side of a creation: the shown owner, the alerts it showed, its QR list;
// the web API a peer; the QR-code file with its header only.
struct Creation {
    // Holds qrcodes.csv, token.txt and the error log; codes() and dir.errors() read them back
    // after a creation.
    RecordDir dir;
    HttpPeer peer;
    // std::nullopt stands for "no resident shown". The getter lambda reads this member at each
    // call, so a test may change it after construction, as create does.
    std::optional<QString> owner = kOwner;
    QStringList alerts;
    // The QR list that a stored code is added to; count() shows whether a line was appended. It is
    // declared before creation, so &rv already points at a constructed object when creation is
    // initialised.
    datensatz::QRRecycleView rv{kOwner};
    // The callbacks capture this, so they read this object's owner and collect into this object's
    // alerts.
    datensatz::QrCodeCreation creation{
        {[this] { return owner; }, [this](const QString& m) { alerts << m; }, &rv}};

    // Leaves the file at its header, so any line a test finds was appended by the creation. The
    // token is written with CR LF, and request_isByteExact expects "Bearer tok-123", so the line
    // ending is dropped when the token is read.
    Creation() {
        dir.writeQrCodes(RecordDir::kQrHeader);
        dir.dir().write(QStringLiteral("token.txt"), "tok-123\r\n");
        setConfig(QStringLiteral("API"), QStringLiteral("url"), peer.url());
        // Long enough for the peer to answer. create lowers it to 500 ms so that a reply delayed
        // by 2 s times out.
        creation.timeout = 3s;
    }
    // Each call loads, changes and saves the whole config file, so earlier keys survive.
    // request_goesThroughProxyMap relies on this when it sets API.url and then PROXY.http.
    void setConfig(const QString& section, const QString& key, const QString& value) {
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        ini.set(section, key, value);
        ini.save(core::kConfigFile);
    }
    // Raw bytes of qrcodes.csv, so comparisons also cover the CR LF endings and the quoting.
    QByteArray codes() { return dir.dir().read(QStringLiteral("qrcodes.csv")); }
    // The UUID that the one POST carried.
    QString postedUuid() const {
        // Gives an empty string unless exactly one request arrived, so rows without a POST replace
        // "{uuid}" with nothing.
        const auto requests = peer.requests();
        if (requests.size() != 1) {
            return {};
        }
        // Reads data.QRCode from the request body. A missing key or a wrong type falls through
        // Qt's JSON defaults to an empty string.
        return QJsonDocument::fromJson(requests.front().body)
            .object()
            .value(QStringLiteral("data"))
            .toObject()
            .value(QStringLiteral("QRCode"))
            .toString();
    }
    // The line expected after the header: posted code, owner, creation time, the fixed "kein
    // Aktualisierungsdatum" and "gültig", then the collector, ending in CR LF. The collector goes
    // in as given, so callers pass it already quoted, as collector_data's third row does.
    QByteArray storedLine(const QString& createdAt = kCreatedAt,
                          const QByteArray& collector = "Anwohner persönlich") const {
        return postedUuid().toUtf8() + ';' + kOwner.toUtf8() + ';' + createdAt.toUtf8() +
               ";kein Aktualisierungsdatum;gültig;" + collector + "\r\n";
    }
    // Finds the lock dialog among creation's children. The result is null when no lock failure has
    // opened one.
    datensatz::LockDialog* lockDialog() const {
        return creation.findChild<datensatz::LockDialog*>();
    }
    // A creation that the web API accepts while the QR-code file's lock fails; its lock dialog.
    datensatz::LockDialog* createWhileLocked() {
        // The POST succeeds, so the failure below happens after the code is registered.
        peer.on("POST", QStringLiteral(".*"), Reply::json(kCreated));
        // Set before the hook is installed, so the first lock attempt of create_qr_code already
        // fails.
        locked = true;
        // The hook is asked on each lock attempt and returns the current value of locked. Clearing
        // locked therefore lets the next retry get the lock.
        core::FileLock::setFailureHook([this](const QString&) { return locked.load(); });
        creation.create_qr_code(true);
        return lockDialog();
    }
    // true makes every FileLock attempt fail through the hook installed in createWhileLocked.
    std::atomic<bool> locked = false;
};

// `expected` appears in `lines` in this order, other lines between them allowed.
bool inOrder(const QStringList& lines, const QStringList& expected) {
    // Counts how many entries of expected have been matched so far; each line can advance it by at
    // most one. Example: lines {a, x, b} with expected {a, b} reaches 2 and passes, while expected
    // {b, a} matches only b and fails. An empty expected list always passes.
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < expected.size() && line == expected.at(at)) {
            ++at;
        }
    }
    return at == expected.size();
}

}  // namespace

class TestCreation : public QObject {
    Q_OBJECT

private slots:
    void create_data();
    void create();
    void request_isByteExact();
    void request_goesThroughProxyMap();
    void collector_data();
    void collector();
    void validation_data();
    void validation();
    void checkboxes_areExclusiveAndGateTheName();
    void unfitCreationTime_isRegisteredNotStored_data();
    void unfitCreationTime_isRegisteredNotStored();
    void append_missingFileIsReportedNotCreated();
    void lockFailure_retryAppendsTheSameLine();
    void lockFailure_retryWhileLockedKeepsTheDialog();
    void lockFailure_cancelReportsNotStored();
    void alert_isShownAsFehlendeDaten();
};

// Each row runs one create_qr_code(true) with the given token, owner, API URL suffix and peer
// reply, then checks the request path, the file, the alerts and the console.
void TestCreation::create_data() {
    QTest::addColumn<QByteArray>("token");  // null: no token.txt
    QTest::addColumn<QString>("owner");     // null: no resident shown
    QTest::addColumn<QString>("apiSuffix");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("path");    // empty: no request
    QTest::addColumn<QString>("stored");  // the creation time stored; null: nothing stored
    QTest::addColumn<QString>("alert");   // "{uuid}" is the posted code; null: no alert
    QTest::addColumn<bool>("alertIsPrefix");
    QTest::addColumn<QStringList>("console");

    // The path a request reaches when API.url is the peer's URL with no suffix.
    const QString api = QStringLiteral("/api/qr-codes");
    const QString sent = QStringLiteral("Erfolgreich an die API gesendet.");
    const auto ok = [](const QByteArray& body) { return Reply::json(body, 200); };
    // The console line for a printed body: "Erfolgreich: " and then the body as b'…'.
    const auto shown = [](const char* repr) { return QStringLiteral("Erfolgreich: ") + repr; };

    // The full success: stored with kCreatedAt, no alert, and the console shows the sent note, the
    // body with "ü" as \xc3\xbc, and the creation time, in that order.
    QTest::newRow("200 with creation time")
        << QByteArray("tok") << kOwner << "" << ok(kCreated) << api << kCreatedAt << QString()
        << false
        << QStringList{sent,
                       QStringLiteral("Erfolgreich: b'") +
                           QString::fromUtf8(kCreated).replace(QStringLiteral("gültig"),
                                                               QStringLiteral("g\\xc3\\xbcltig")) +
                           "'",
                       QStringLiteral("CreatedAt: ") + kCreatedAt};
    // API.url ending in "/" is joined without trimming, so the request path becomes
    // "//api/qr-codes"; the peer still answers and the code is stored.
    QTest::newRow("trailing slash in API.url")
        << QByteArray("tok") << kOwner << "/" << ok(kCreated) << "//api/qr-codes" << kCreatedAt
        << QString() << false << QStringList{sent};
    // Only status 200 counts as success here: a 201 with a valid body stores nothing, and the
    // alert shows the body.
    QTest::newRow("201 with creation time is refused")
        << QByteArray("tok") << kOwner << "" << Reply::json(kCreated, 201) << api << QString()
        << QStringLiteral("Fehler beim Senden an die API: b'") +
               QString::fromUtf8(kCreated).replace(QStringLiteral("gültig"),
                                                   QStringLiteral("g\\xc3\\xbcltig")) +
               "'"
        << false << QStringList{};
    // Answers of 200 that lack a creation time store nothing, but the code is registered, so the
    // alert is kNotStored with kNoTime.
    QTest::newRow("200 without createdAt")
        << QByteArray("tok") << kOwner << "" << ok(R"({"data":{"attributes":{"Status":"x"}}})")
        << api << QString() << kNotStored + kNoTime << false
        << QStringList{sent, shown(R"(b'{"data":{"attributes":{"Status":"x"}}}')")};
    QTest::newRow("200 without data")
        << QByteArray("tok") << kOwner << "" << ok("{}") << api << QString() << kNotStored + kNoTime
        << false << QStringList{sent, shown("b'{}'")};
    QTest::newRow("200 null createdAt")
        << QByteArray("tok") << kOwner << "" << ok(R"({"data":{"attributes":{"createdAt":null}}})")
        << api << QString() << kNotStored + kNoTime << false << QStringList{sent};
    QTest::newRow("200 empty createdAt")
        << QByteArray("tok") << kOwner << "" << ok(R"({"data":{"attributes":{"createdAt":""}}})")
        << api << QString() << kNotStored + kNoTime << false << QStringList{sent};
    QTest::newRow("200 createdAt not a text")
        << QByteArray("tok") << kOwner << "" << ok(R"({"data":{"attributes":{"createdAt":2024}}})")
        << api << QString() << kNotStored + kNoTime << false << QStringList{sent};
    // An offset and nine fractional digits are accepted and stored exactly as received, not
    // normalised to UTC.
    QTest::newRow("200 createdAt with offset and nanoseconds")
        << QByteArray("tok") << kOwner << ""
        << ok(R"({"data":{"attributes":{"createdAt":"2024-03-05T15:07:09.123456789+01:00"}}})")
        << api << "2024-03-05T15:07:09.123456789+01:00" << QString() << false
        << QStringList{sent, "CreatedAt: 2024-03-05T15:07:09.123456789+01:00"};
    QTest::newRow("200 attributes not an object")
        << QByteArray("tok") << kOwner << "" << ok(R"({"data":{"attributes":"2024"}})") << api
        << QString() << kNotStored + kNoTime << false << QStringList{sent};
    // A 200 body that is not JSON gets its own reason after kNotStored.
    QTest::newRow("200 not JSON") << QByteArray("tok") << kOwner << ""
                                  << Reply::text("<html>ok</html>") << api << QString()
                                  << kNotStored +
                                         QStringLiteral("Die Antwort der API ist kein JSON.")
                                  << false << QStringList{sent, shown("b'<html>ok</html>'")};
    // Owner lengths of 35 and 37 are refused before any request is sent, so path is empty and the
    // console shows "Fehler: " with the reason.
    QTest::newRow("owner of 35 characters")
        << QByteArray("tok") << kOwner.chopped(1) << "" << ok(kCreated) << "" << QString()
        << kBadOwner << false << QStringList{QStringLiteral("Fehler: ") + kBadOwner};
    QTest::newRow("owner of 37 characters")
        << QByteArray("tok") << kOwner + "0"
        << "" << ok(kCreated) << "" << QString() << kBadOwner << false
        << QStringList{QStringLiteral("Fehler: ") + kBadOwner};
    // A missing resident and an empty owner both give kBadOwner. Their console list is empty, so
    // inOrder does not check the console for them.
    QTest::newRow("no resident shown") << QByteArray("tok") << QString() << "" << ok(kCreated) << ""
                                       << QString() << kBadOwner << false << QStringList{};
    QTest::newRow("empty owner") << QByteArray("tok") << ""
                                 << "" << ok(kCreated) << "" << QString() << kBadOwner << false
                                 << QStringList{};
    // The token is read first, so its absence is met before the owner check.
    QTest::newRow("missing token, no resident")
        << QByteArray() << QString() << "" << ok(kCreated) << "" << QString() << kMissingToken
        << false << QStringList{};
    // An empty token file does not stop the request. The 401 body then shows in both the alert and
    // the console.
    QTest::newRow("empty token goes out and is refused")
        << QByteArray("") << kOwner << "" << Reply::json(R"({"error":"Unauthorized"})", 401) << api
        << QString()
        << QString::fromUtf8(R"(Fehler beim Senden an die API: b'{"error":"Unauthorized"}')")
        << false << QStringList{QString::fromUtf8(R"(Fehler: b'{"error":"Unauthorized"}')")};
    QTest::newRow("escaped body bytes, both quotes")
        << QByteArray("tok") << kOwner << "" << Reply::text("it's \"gültig\"\n\t\\\r\x01\x7f", 500)
        << api << QString()
        << QStringLiteral(
               R"(Fehler beim Senden an die API: b'it\'s "g\xc3\xbcltig"\n\t\\\r\x01\x7f')")
        << false
        << QStringList{QString::fromUtf8(R"(Fehler: b'it\'s "g\xc3\xbcltig"\n\t\\\r\x01\x7f')")};
    // With only a single quote in the body, it is wrapped in double quotes and nothing is escaped.
    QTest::newRow("escaped body bytes, single quote only")
        << QByteArray("tok") << kOwner << "" << Reply::text("it's", 400) << api << QString()
        << QString::fromUtf8(R"(Fehler beim Senden an die API: b"it's")") << false << QStringList{};
    // Answers after 2 s, beyond the 500 ms timeout set in create. The alert reports that timeout
    // in seconds, as 0.5.
    Reply late = Reply::late(2s, kCreated);
    QTest::newRow("time-out")
        << QByteArray("tok") << kOwner << "" << late << api << QString()
        << QStringLiteral(
               "Fehler beim Senden an die API: Die API hat nicht innerhalb von 0.5 Sekunden "
               "geantwortet.")
        << false << QStringList{};
    // "refused" points API.url at a port that refuses connections. The alert is checked only as a
    // prefix with some text after it, because the rest comes from the network error.
    QTest::newRow("refused connection")
        << QByteArray("tok") << kOwner << "refused" << ok(kCreated) << "" << QString()
        << QStringLiteral("Fehler beim Senden an die API: ") << true << QStringList{};
}

void TestCreation::create() {
    QFETCH(QByteArray, token);
    QFETCH(QString, owner);
    QFETCH(QString, apiSuffix);
    QFETCH(Reply, reply);
    QFETCH(QString, path);
    QFETCH(QString, stored);
    QFETCH(QString, alert);
    QFETCH(bool, alertIsPrefix);
    QFETCH(QStringList, console);

    Creation c;
    // Keeps the time-out row short: the 2 s late reply passes this limit.
    c.creation.timeout = 500ms;
    // A null token removes token.txt, while QByteArray("") writes an empty file; the two rows
    // differ in exactly this.
    if (token.isNull()) {
        QFile::remove(c.dir.dir().file(QStringLiteral("token.txt")));
    } else {
        c.dir.dir().write(QStringLiteral("token.txt"), token);
    }
    // A null owner becomes std::nullopt, an empty one an optional holding "", so the "no resident
    // shown" and "empty owner" rows reach the owner check differently.
    c.owner = owner.isNull() ? std::nullopt : std::optional(owner);
    c.setConfig(QStringLiteral("API"), QStringLiteral("url"),
                apiSuffix == QLatin1String("refused")
                    ? QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort())
                    : c.peer.url() + apiSuffix);
    c.peer.on("POST", QStringLiteral(".*"), reply);

    QStringList lines;
    {
        // Collects stdout only while this block runs, so the lines are read before capture goes
        // out of scope.
        testsupport::StdoutCapture capture;
        c.creation.create_qr_code(true);
        lines = capture.lines();
    }

    // An empty path means the test expects no request at all.
    if (path.isEmpty()) {
        QCOMPARE(c.peer.requestCount(), 0);
    } else {
        QCOMPARE(c.peer.requestCount(), 1);
        QCOMPARE(QString::fromUtf8(c.peer.requests().front().path), path);
    }
    // A null stored value means the file keeps only its header and the list stays empty.
    if (stored.isNull()) {
        QCOMPARE(c.codes(), RecordDir::kQrHeader);
        QCOMPARE(c.rv.count(), 0);
    } else {
        QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine(stored));
        QCOMPARE(c.rv.count(), 1);
    }
    // Done before the comparisons, because the UUID is known only after the POST; alerts without
    // "{uuid}" stay as they are.
    alert.replace(QStringLiteral("{uuid}"), c.postedUuid());
    if (alert.isNull()) {
        QCOMPARE(c.alerts, QStringList());
    } else if (alertIsPrefix) {
        QCOMPARE(c.alerts.size(), 1);
        // Requires text after the prefix, so the row fails if the connection error adds nothing.
        QVERIFY2(c.alerts.front().startsWith(alert) && c.alerts.front().size() > alert.size(),
                 qPrintable(c.alerts.front()));
    } else {
        QCOMPARE(c.alerts, QStringList{alert});
    }
    // The console lines are matched as an ordered subsequence, so extra output between them is
    // allowed. On failure, the captured lines are printed.
    QVERIFY2(inOrder(lines, console), qPrintable(lines.join('\n')));
}

void TestCreation::request_isByteExact() {
    Creation c;
    c.peer.on("POST", QStringLiteral("/api/qr-codes"), Reply::json(kCreated));
    c.creation.create_qr_code(true);

    QCOMPARE(c.peer.requestCount(), 1);
    const testsupport::ReceivedRequest request = c.peer.requests().front();
    QCOMPARE(request.method, QByteArray("POST"));
    // token.txt holds "tok-123\r\n" from the fixture, so this checks that the line ending is
    // stripped.
    QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok-123"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    const QString uuid = c.postedUuid();
    // A lower-case version-4 UUID: the third group starts with 4, and the fourth with 8, 9, a or
    // b.
    QVERIFY(
        QRegularExpression(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(uuid)
            .hasMatch());
    QCOMPARE(request.body,
             "{\"data\": {\"QRCode\": \"" + uuid.toUtf8() + "\", \"Status\": \"g\\u00fcltig\"}}");
    // Every byte is below 0x80, so the body is plain ASCII.
    QVERIFY(std::all_of(request.body.begin(), request.body.end(),
                        [](char ch) { return static_cast<unsigned char>(ch) < 0x80; }));
    // The stored line carries the code that the web API registered.
    QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine());
}

void TestCreation::request_goesThroughProxyMap() {
    Creation c;
    HttpPeer proxy;
    proxy.on("POST", QStringLiteral(".*"), Reply::json(kCreated));
    // The host lies under the reserved .invalid domain, so it cannot be reached directly; only the
    // proxy can answer.
    c.setConfig(QStringLiteral("API"), QStringLiteral("url"),
                QStringLiteral("http://zelvar-api.invalid"));
    c.setConfig(QStringLiteral("PROXY"), QStringLiteral("http"), proxy.url());
    c.creation.create_qr_code(true);

    QCOMPARE(proxy.requestCount(), 1);
    // The proxy receives the full URL as the request target, with /api/qr-codes appended to
    // API.url.
    QCOMPARE(proxy.requests().front().target, QByteArray("http://zelvar-api.invalid/api/qr-codes"));
    QCOMPARE(c.alerts, QStringList());
    QCOMPARE(c.rv.count(), 1);
}

void TestCreation::collector_data() {
    QTest::addColumn<bool>("option1");
    QTest::addColumn<bool>("option2");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("stored");
    // With option 1 ticked, a typed name is ignored and the fixed in-person text is stored.
    QTest::newRow("in person, a name typed before")
        << true << false << "Eva Roth" << QByteArray("Anwohner persönlich");
    QTest::newRow("other collector") << false << true << "Eva Roth" << QByteArray("Eva Roth");
    // A name with a semicolon and double quotes is stored wrapped in quotes, with each inner quote
    // doubled.
    QTest::newRow("name needing quotes")
        << false << true << "Roth; \"Eva\"" << QByteArray("\"Roth; \"\"Eva\"\"\"");
}

void TestCreation::collector() {
    QFETCH(bool, option1);
    QFETCH(bool, option2);
    QFETCH(QString, name);
    QFETCH(QByteArray, stored);
    Creation c;
    c.peer.on("POST", QStringLiteral(".*"), Reply::json(kCreated));
    // The three-argument overload takes both ticks and the name directly, without the dialog.
    c.creation.create_qr_code(option1, option2, name);
    QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine(kCreatedAt, stored));
}

void TestCreation::validation_data() {
    QTest::addColumn<int>("ticked");  // 0: none, 1 or 2
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alert");         // null: none
    QTest::addColumn<QByteArray>("collector");  // null: nothing created
    // No option ticked gives an alert and no request, even with a name typed.
    QTest::newRow("no option") << 0 << "Eva"
                               << "Bitte wählen Sie eine Option aus." << QByteArray();
    QTest::newRow("other collector without a name")
        << 2 << ""
        << "Bitte geben Sie den Namen des alternativen Abholers ein." << QByteArray();
    // A name of blanks only counts as empty.
    QTest::newRow("other collector, blanks only")
        << 2 << " \t "
        << "Bitte geben Sie den Namen des alternativen Abholers ein." << QByteArray();
    // Leading and trailing blanks are cut before the name is stored.
    QTest::newRow("other collector, trimmed")
        << 2 << "  Eva Roth  " << QString() << QByteArray("Eva Roth");
    QTest::newRow("in person, name ignored")
        << 1 << "Eva Roth" << QString() << QByteArray("Anwohner persönlich");
}

void TestCreation::validation() {
    QFETCH(int, ticked);
    QFETCH(QString, name);
    QFETCH(QString, alert);
    QFETCH(QByteArray, collector);
    Creation c;
    c.peer.on("POST", QStringLiteral(".*"), Reply::json(kCreated));
    c.creation.create_qr_code_dialog();
    datensatz::CreateDialog* dialog = c.creation.dialog();
    QVERIFY(dialog->isOpen());
    // The name is typed while its field takes input.
    dialog->on_checkbox_active(2, true);
    // Typed while option 2 is ticked. The untick below leaves the text in the field, so each row
    // starts from the same typed name.
    dialog->set_name(name);
    dialog->on_checkbox_active(2, false);
    // ticked 0 leaves both boxes clear for the "no option" row.
    if (ticked != 0) {
        dialog->on_checkbox_active(ticked, true);
    }
    // Validates the ticks and the name, then creates and closes the dialog, or alerts and keeps it
    // open.
    dialog->handle_qr_code_creation();

    if (collector.isNull()) {
        QCOMPARE(c.alerts, QStringList{alert});
        // On a validation alert the dialog stays open, so the entries can be corrected.
        QVERIFY(dialog->isOpen());
        QCOMPARE(c.peer.requestCount(), 0);
    } else {
        QCOMPARE(c.alerts, QStringList());
        QVERIFY(!dialog->isOpen());
        QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine(kCreatedAt, collector));
    }
}

void TestCreation::checkboxes_areExclusiveAndGateTheName() {
    Creation c;
    c.creation.create_qr_code_dialog();
    datensatz::CreateDialog* first = c.creation.dialog();
    // A fresh dialog has neither option ticked and the name field disabled.
    QVERIFY(!first->option1() && !first->option2() && !first->property("name_enabled").toBool());
    first->on_checkbox_active(2, true);
    QVERIFY(first->property("name_enabled").toBool());
    first->set_name(QStringLiteral("Eva"));
    // Ticking option 1 clears option 2 and disables the name field, but keeps the typed text, as
    // the next checks show.
    first->on_checkbox_active(1, true);
    QVERIFY(first->option1() && !first->option2());
    QVERIFY(!first->property("name_enabled").toBool());
    QCOMPARE(first->name_field(), QStringLiteral("Eva"));
    // Unticking the ticked box leaves neither option ticked.
    first->on_checkbox_active(1, false);
    QVERIFY(!first->option1() && !first->option2());

    // Each opening starts afresh.
    c.creation.create_qr_code_dialog();
    datensatz::CreateDialog* second = c.creation.dialog();
    // Opening again creates a new dialog object with empty options and an empty name.
    QVERIFY(second != first);
    QVERIFY(!second->option1() && !second->option2());
    QCOMPARE(second->name_field(), QString());
}

// A creation time that is no time: the code stays registered with the web API only, as when
// the answer holds none; neither the file nor the log takes the text.
void TestCreation::unfitCreationTime_isRegisteredNotStored_data() {
    // Inserted into the JSON string unchanged, so the JSON parser decodes its escapes: "\\r" in
    // this source becomes \r in the JSON and a CR in the parsed text.
    QTest::addColumn<QByteArray>("createdAt");  // the JSON string's content
    QTest::addColumn<QString>("reason");
    // kMaxAnswerSize minus 100 leaves room for the surrounding JSON, so the answer stays within
    // the size limit and the 64-character limit is what refuses it.
    QTest::newRow("4 MiB") << QByteArray(core::kMaxAnswerSize - 100, '9')
                           << "'createdAt' ist länger als 64 Zeichen";
    QTest::newRow("CR") << QByteArray("2024-03-05T14:07:09.123Z\\r")
                        << "'createdAt' enthält ein Steuerzeichen";
    // The text after the newline is shaped like further CSV fields. It is refused for the control
    // character, so no extra line can reach the file.
    QTest::newRow("LF") << QByteArray("2024\\nx;o;t;u;gültig;A")
                        << "'createdAt' enthält ein Steuerzeichen";
    QTest::newRow("NUL") << QByteArray("2024-03-05\\u0000")
                         << "'createdAt' enthält ein Steuerzeichen";
    // An unpaired high surrogate makes the string invalid text rather than a control-character
    // case.
    QTest::newRow("lone surrogate")
        << QByteArray("2024\\ud800") << "'createdAt' ist kein gültiger Text";
}

void TestCreation::unfitCreationTime_isRegisteredNotStored() {
    QFETCH(QByteArray, createdAt);
    QFETCH(QString, reason);
    Creation c;
    c.peer.on("POST", QStringLiteral(".*"),
              Reply::json(R"({"data":{"attributes":{"createdAt":")" + createdAt + R"("}}})"));
    {
        testsupport::StdoutCapture capture;
        // Only keeps this call's console output off the test log; it is not checked.
        c.creation.create_qr_code(true);
    }

    QCOMPARE(c.peer.requestCount(), 1);
    QCOMPARE(c.codes(), RecordDir::kQrHeader);
    QCOMPARE(c.rv.count(), 0);
    const QString full =
        QStringLiteral("Die Erstellungszeit der API ist ungültig: %1.").arg(reason);
    QCOMPARE(
        c.alerts,
        QStringList{QString(kNotStored).replace(QStringLiteral("{uuid}"), c.postedUuid()) + full});
    // The error log lists the row with an empty creation time, so the refused text is not written
    // to the log.
    QCOMPARE(c.dir.errors(),
             QStringList{QStringLiteral("QR-Code registriert, aber nicht gespeichert (%1): ['%2', "
                                        "'%3', '', 'kein Aktualisierungsdatum', 'gültig', "
                                        "'Anwohner persönlich']")
                             .arg(full, c.postedUuid(), kOwner)});
}

void TestCreation::append_missingFileIsReportedNotCreated() {
    Creation c;
    c.peer.on("POST", QStringLiteral(".*"), Reply::json(kCreated));
    // Removed after the fixture wrote it. The check below shows that appending does not create the
    // file again.
    QFile::remove(c.dir.qrPath());
    c.creation.create_qr_code(true);

    QVERIFY(!QFileInfo::exists(c.dir.qrPath()));
    QCOMPARE(c.alerts.size(), 1);
    QVERIFY2(c.alerts.front().startsWith(
                 QString(kNotStored).replace(QStringLiteral("{uuid}"), c.postedUuid())),
             qPrintable(c.alerts.front()));
    // The error log keeps the whole line, so that the code can be entered by hand.
    const QStringList errors = c.dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.front().contains(c.postedUuid()));
    QVERIFY(errors.front().contains(kCreatedAt));
}

void TestCreation::lockFailure_retryAppendsTheSameLine() {
    Creation c;
    // The reload's wait runs the event loop, which may delete the dismissed dialog.
    QPointer<datensatz::LockDialog> dialog = c.createWhileLocked();
    // A lock failure opens the dialog and waits: nothing is written and nothing is alerted yet.
    QVERIFY(dialog != nullptr && dialog->isOpen());
    QCOMPARE(dialog->title(), QStringLiteral("Datei gesperrt"));
    QCOMPARE(c.codes(), RecordDir::kQrHeader);
    QCOMPARE(c.alerts, QStringList());

    // Lets the next lock attempt succeed through the hook.
    c.locked = false;
    emit dialog->retry();
    // The retry appends the line with the code and time from the first answer; the request count
    // below shows there is no second POST.
    QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine());
    // The QPointer becomes null if the dialog was deleted, so this passes whether the dialog was
    // destroyed or only closed.
    QVERIFY(!dialog || !dialog->isOpen());
    QCOMPARE(c.rv.count(), 1);
    QCOMPARE(c.peer.requestCount(), 1);
    QCOMPARE(c.alerts, QStringList());
}

void TestCreation::lockFailure_retryWhileLockedKeepsTheDialog() {
    Creation c;
    datensatz::LockDialog* dialog = c.createWhileLocked();
    QVERIFY(dialog != nullptr);

    // A retry that fails the lock again keeps the dialog open and still neither writes nor alerts.
    emit dialog->retry();
    QVERIFY(dialog->isOpen());
    QCOMPARE(c.codes(), RecordDir::kQrHeader);
    QCOMPARE(c.alerts, QStringList());

    c.locked = false;
    emit dialog->retry();
    QCOMPARE(c.codes(), RecordDir::kQrHeader + c.storedLine());
    QCOMPARE(c.alerts, QStringList());
}

void TestCreation::lockFailure_cancelReportsNotStored() {
    Creation c;
    datensatz::LockDialog* dialog = c.createWhileLocked();
    QVERIFY(dialog != nullptr);

    // Dismissing gives the not-stored alert with the lock reason and one error-log entry holding
    // the code.
    dialog->dismiss();  // "Abbrechen", or a tap outside
    QCOMPARE(c.alerts,
             QStringList{QString(kNotStored).replace(QStringLiteral("{uuid}"), c.postedUuid()) +
                         QStringLiteral("Die QR-Code-Datei ist gesperrt.")});
    QCOMPARE(c.codes(), RecordDir::kQrHeader);
    const QStringList errors = c.dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.front().contains(c.postedUuid()));
}

void TestCreation::alert_isShownAsFehlendeDaten() {
    RecordDir dir;
    QObject owner;
    // The alert is created as a child of the given object, which is how findChild below locates
    // it.
    datensatz::show_alert_dialog(&owner, QStringLiteral("Text"));
    auto* alert = owner.findChild<residents::RegisterMessage*>();
    QVERIFY(alert != nullptr && alert->isOpen());
    QCOMPARE(alert->title(), QStringLiteral("Fehlende Daten"));
    QCOMPARE(alert->text(), QStringLiteral("Text"));
}

QTEST_MAIN(TestCreation)
#include "tst_creation.moc"
