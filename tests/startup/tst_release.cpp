/*
 * Tests the release check: reading the installed version, comparing a release tag with it, asking
 * a local HttpPeer for the latest release and starting the updater. ReleaseServerEnv points the
 * check at the peer, and tagAnswer builds the JSON reply it serves. testsupport::printedBy
 * captures the two version lines that shell::releaseToOffer prints. Failures are checked through
 * the error log of a LoggedWorkDir, and FakePlatform records the updater start instead of running
 * a process.
 */
#include "core/config.h"
#include "core/ini.h"
#include "fixture.h"
#include "shell/releasecheck.h"
#include "support/fakeplatform.h"
#include "support/httppeer.h"

#include <QDir>
#include <QTest>

using testsupport::FakePlatform;
using testsupport::HttpPeer;
using testsupport::LoggedWorkDir;
using testsupport::Reply;

// Registering these types lets QTest table columns and QFETCH hold them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Reply)

namespace {

// Points the release check at `server` while the object lives.
class ReleaseServerEnv {
public:
    // The release check reads this variable, and the destructor removes it so the server address
    // does not leak into later tests.
    explicit ReleaseServerEnv(const QString& server) {
        qputenv("ZELVAR_RELEASE_SERVER", server.toUtf8());
    }
    ~ReleaseServerEnv() { qunsetenv("ZELVAR_RELEASE_SERVER"); }
};

// tagAnswer("1.5") gives {"tag_name":"1.5","name":"Release"}. Only tag_name matters to the check;
// name is extra.
QByteArray tagAnswer(const QString& tag) {
    return QByteArray(R"({"tag_name":")") + tag.toUtf8() + R"(","name":"Release"})";
}

}  // namespace

class ReleaseCheckTest : public QObject {
    Q_OBJECT

private slots:
    void readsInstalledVersion_data();
    void readsInstalledVersion();
    void comparesAsPlainText_data();
    void comparesAsPlainText();
    void offersOnlyGreaterTag_data();
    void offersOnlyGreaterTag();
    void failedQueryOffersNothing_data();
    void failedQueryOffersNothing();
    void queryNeverUsesProxy();
    void handsOffToUpdater_data();
    void handsOffToUpdater();
};

void ReleaseCheckTest::readsInstalledVersion_data() {
    QTest::addColumn<QByteArray>("content");  // "<dir>": version.txt is a folder
    QTest::addColumn<bool>("exists");
    // An empty optional means no version could be read.
    QTest::addColumn<std::optional<QString>>("version");
    // The start of the message expected in the error log, or empty for none.
    QTest::addColumn<QString>("logged");

    QTest::newRow("line end dropped")
        << QByteArray("1.4\n") << true << std::optional<QString>("1.4") << QString();
    // Spaces, tabs and all trailing line endings are trimmed from both ends.
    QTest::newRow("white space at both ends dropped")
        << QByteArray(" \t1.4 \r\n\r\n") << true << std::optional<QString>("1.4") << QString();
    // The byte-order mark is not treated as white space. It stays as U+FEFF in front of the
    // version, which later affects comparisons.
    QTest::newRow("byte-order mark kept") << QByteArray(
                                                 "\xEF\xBB\xBF"
                                                 "1.4\n")
                                          << true
                                          << std::optional<QString>(QStringLiteral("\uFEFF"
                                                                                   "1.4"))
                                          << QString();
    // An empty file gives an empty version, not an empty optional, and nothing is logged.
    QTest::newRow("empty file") << QByteArray() << true << std::optional<QString>("") << QString();
    QTest::newRow("missing") << QByteArray() << false << std::optional<QString>()
                             << QStringLiteral("Versionsdatei nicht gefunden.");
    // A folder with the version file's name exists but cannot be read as a file.
    QTest::newRow("unreadable") << QByteArray("<dir>") << true << std::optional<QString>()
                                << QStringLiteral("Fehler beim Lesen der Version: ");
#ifndef Q_OS_WIN
    QTest::newRow("not in the system encoding")
        << QByteArray("1.\xff\n") << true << std::optional<QString>()
        << QStringLiteral("Fehler beim Lesen der Version: ");
#endif
}

void ReleaseCheckTest::readsInstalledVersion() {
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    QFETCH(std::optional<QString>, version);
    QFETCH(QString, logged);

    LoggedWorkDir dir;
    // The "<dir>" marker makes the test create a folder instead of writing the content.
    if (content == "<dir>") {
        QVERIFY(QDir(dir.path()).mkdir(shell::kVersionFile));
    } else if (exists) {
        dir.write(shell::kVersionFile, content);
    }
    QCOMPARE(shell::readCurrentVersion(), version);
    testsupport::verifyLogged(dir, logged);
}

void ReleaseCheckTest::comparesAsPlainText_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("newer");

    // The comparison is plain text: at the third character '1' sorts before '9', so 1.10 is not
    // newer than 1.9.
    QTest::newRow("1.10 after 1.9 is not newer") << "1.10"
                                                 << "1.9" << false;
    QTest::newRow("1.9 after 1.10 is newer") << "1.9"
                                             << "1.10" << true;
    // 'v' sorts after every digit, so v1.5 counts as newer than 2.0.
    QTest::newRow("letter beats digit") << "v1.5"
                                        << "2.0" << true;
    QTest::newRow("digit loses to letter") << "2.0"
                                           << "v1.5" << false;
    QTest::newRow("equal") << "1.4"
                           << "1.4" << false;
    // When one string is the start of the other, the longer one is newer.
    QTest::newRow("longer with same beginning is newer") << "1.4.1"
                                                         << "1.4" << true;
    QTest::newRow("beginning of the installed is older") << "1.4"
                                                         << "1.4.1" << false;
    // Any non-empty tag is newer than an empty installed version.
    QTest::newRow("any tag beats nothing installed") << "0"
                                                     << "" << true;
    // The comparison is by code point, so U+1F600 sorts after U+FFFD, even though its first UTF-16
    // unit, a surrogate, is lower than U+FFFD.
    QTest::newRow("by code point, not UTF-16 unit")
        << QString::fromUcs4(U"1\U0001F600") << QString::fromUcs4(U"1\uFFFD") << true;
}

void ReleaseCheckTest::comparesAsPlainText() {
    QFETCH(QString, tag);
    QFETCH(QString, installed);
    QFETCH(bool, newer);
    QCOMPARE(shell::isNewerRelease(tag, installed), newer);
}

void ReleaseCheckTest::offersOnlyGreaterTag_data() {
    QTest::addColumn<std::optional<QString>>("installed");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<std::optional<QString>>("offered");
    QTest::addColumn<QString>("logged");

    using V = std::optional<QString>;
    // Each row pairs the installed version and served tag with the expected offer and any logged
    // message.
    QTest::newRow("greater tag offered") << V("1.4") << "1.5" << V("1.5") << QString();
    QTest::newRow("same tag") << V("1.4") << "1.4" << V() << QString();
    QTest::newRow("1.10 against 1.9") << V("1.9") << "1.10" << V() << QString();
    QTest::newRow("1.9 against 1.10") << V("1.10") << "1.9" << V("1.9") << QString();
    QTest::newRow("v1.5 against 2.0") << V("2.0") << "v1.5" << V("v1.5") << QString();
    // With no installed version, nothing is offered and a general error is logged, though the
    // version lines are still printed with "None".
    QTest::newRow("nothing installed")
        << V() << "1.5" << V() << QStringLiteral("Allgemeiner Fehler bei der Update-Prüfung: ");
    // A byte-order mark sorts after every digit and letter.
    QTest::newRow("installed with byte-order mark against 1.5") << V(QStringLiteral("\uFEFF"
                                                                                    "1.4"))
                                                                << "1.5" << V() << QString();
    // 'v' also sorts before U+FEFF, so even v9 is not offered.
    QTest::newRow("installed with byte-order mark against v9") << V(QStringLiteral("\uFEFF"
                                                                                   "1.4"))
                                                               << "v9" << V() << QString();
}

void ReleaseCheckTest::offersOnlyGreaterTag() {
    QFETCH(std::optional<QString>, installed);
    QFETCH(QString, tag);
    QFETCH(std::optional<QString>, offered);
    QFETCH(QString, logged);

    LoggedWorkDir dir;
    HttpPeer server;
    server.on("GET", shell::kLatestReleasePath, Reply::json(tagAnswer(tag)));
    ReleaseServerEnv env(server.url());

    std::optional<QString> result;
    // The call runs inside printedBy so that its two version lines are captured.
    const QStringList printed =
        testsupport::printedBy([&] { result = shell::releaseToOffer(installed); });

    QCOMPARE(result, offered);
    // The installed version is printed first, with "None" when absent, then the served tag.
    QCOMPARE(printed, QStringList({QStringLiteral("Aktuelle Version: ") +
                                       installed.value_or(QStringLiteral("None")),
                                   QStringLiteral("Update Version: ") + tag}));
    const QList<testsupport::ReceivedRequest> requests = server.requests();
    // The check sends exactly one plain GET to the release path, with no body and no Authorization
    // header.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.front().method, QByteArray("GET"));
    QCOMPARE(requests.front().target, shell::kLatestReleasePath.toUtf8());
    QVERIFY(requests.front().body.isEmpty());
    QVERIFY(requests.front().header("Authorization").isEmpty());

    testsupport::verifyLogged(dir, logged);
}

void ReleaseCheckTest::failedQueryOffersNothing_data() {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("logged");      // empty: nothing logged
    // When set, the tag as printed on the "Update Version" line.
    QTest::addColumn<QString>("printedTag");  // empty: no version lines printed

    const QString request = QStringLiteral("Fehler beim Überprüfen auf Updates: ");
    const QString general = QStringLiteral("Allgemeiner Fehler bei der Update-Prüfung: ");
    // A reply that is not a success is neither printed nor logged, even with a well-formed tag in
    // its body.
    QTest::newRow("404") << Reply::json(tagAnswer("9.9"), 404) << false << QString() << QString();
    QTest::newRow("500") << Reply::text("kaputt", 500) << false << QString() << QString();
    // The reply comes after 3000 ms, well beyond the 500 ms timeout passed to releaseToOffer, so
    // the request fails.
    QTest::newRow("no answer in time")
        << Reply::late(std::chrono::milliseconds(3000), tagAnswer("9.9")) << false << request
        << QString();
    // The refused flag sends the check to a port where nothing listens, so the reply here is never
    // used.
    QTest::newRow("connection refused") << Reply() << true << request << QString();
    // A body that is not JSON counts as a request error, not a general one.
    QTest::newRow("not JSON") << Reply::text("<html>9.9</html>") << false << request << QString();
    // With tag_name missing, nothing is printed and a general error is logged.
    QTest::newRow("no tag_name") << Reply::json(R"({"name":"9.9"})") << false << general
                                 << QString();
    // A tag_name that is not text is still printed before the check fails with a general error.
    QTest::newRow("tag_name not text")
        << Reply::json(R"({"tag_name":9.9})") << false << general << QStringLiteral("9.9");
    // A JSON value that is not an object has no tag_name, so nothing is printed.
    QTest::newRow("not an object") << Reply::json(R"(["9.9"])") << false << general << QString();
    QTest::newRow("bare text value") << Reply::json(R"("9.9")") << false << general << QString();
    QTest::newRow("null") << Reply::json("null") << false << general << QString();
    // The version lines come before the tag is found to be no text.
    QTest::newRow("tag_name null")
        << Reply::json(R"({"tag_name":null})") << false << general << QStringLiteral("None");
    QTest::newRow("tag_name true")
        << Reply::json(R"({"tag_name":true})") << false << general << QStringLiteral("True");
    QTest::newRow("tag_name integer")
        << Reply::json(R"({"tag_name":2})") << false << general << QStringLiteral("2");
    QTest::newRow("tag_name list") << Reply::json(R"({"tag_name":["1.5"]})") << false << general
                                   << QStringLiteral(R"(["1.5"])");
}

void ReleaseCheckTest::failedQueryOffersNothing() {
    QFETCH(Reply, reply);
    QFETCH(bool, refused);
    QFETCH(QString, logged);
    QFETCH(QString, printedTag);

    LoggedWorkDir dir;
    HttpPeer server;
    server.on("GET", shell::kLatestReleasePath, reply);
    // refusedPort supplies a port that refuses connections.
    ReleaseServerEnv env(refused
                             ? QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort())
                             : server.url());

    std::optional<QString> result;
    const QStringList printed = testsupport::printedBy([&] {
        // The 500 ms timeout keeps the delayed-reply row short.
        result = shell::releaseToOffer(QStringLiteral("1.0"), std::chrono::milliseconds(500));
    });

    // Every failure ends with nothing offered.
    QCOMPARE(result, std::optional<QString>());
    if (printedTag.isEmpty()) {
        QCOMPARE(printed, QStringList());
    } else {
        QCOMPARE(printed, QStringList({QStringLiteral("Aktuelle Version: 1.0"),
                                       QStringLiteral("Update Version: ") + printedTag}));
    }
    testsupport::verifyLogged(dir, logged);
}

void ReleaseCheckTest::queryNeverUsesProxy() {
    LoggedWorkDir dir;
    HttpPeer proxy;
    HttpPeer server;
    server.on("GET", shell::kLatestReleasePath, Reply::json(tagAnswer("2.0")));
    ReleaseServerEnv env(server.url());

    // Both proxy entries in config.ini name a second peer.
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("PROXY"), QStringLiteral("http"), proxy.url());
    ini.set(QStringLiteral("PROXY"), QStringLiteral("https"), proxy.url());
    ini.save(core::kConfigFile);
    // The proxy environment variables also name that peer.
    const QList<QByteArray> proxyVariables = {"http_proxy", "https_proxy", "HTTPS_PROXY",
                                              "all_proxy", "ALL_PROXY"};
    for (const QByteArray& name : proxyVariables)
        qputenv(name.constData(), proxy.url().toUtf8());
    // Removing the no_proxy variables ensures that no exclusion list can explain a bypass of the
    // proxy.
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");

    std::optional<QString> result;
    testsupport::printedBy([&] { result = shell::releaseToOffer(QStringLiteral("1.0")); });
    for (const QByteArray& name : proxyVariables)
        qunsetenv(name.constData());

    // The release server answered directly and the proxy peer saw no request, so neither the
    // config nor the environment routed the query.
    QCOMPARE(result, std::optional<QString>(QStringLiteral("2.0")));
    QCOMPARE(proxy.requestCount(), 0);
    QCOMPARE(server.requestCount(), 1);
}

void ReleaseCheckTest::handsOffToUpdater_data() {
    QTest::addColumn<bool>("starts");
    QTest::newRow("started") << true;
    QTest::newRow("start fails") << false;
}

void ReleaseCheckTest::handsOffToUpdater() {
    QFETCH(bool, starts);

    LoggedWorkDir dir;
    FakePlatform platform;
    // startResult is what the fake start returns, standing in for the updater starting or failing.
    platform.startResult = starts;
    QCOMPARE(shell::launchUpdater(), starts);

    const auto calls = platform.callsOf(FakePlatform::Kind::StartProcess);
    // Exactly one process start is recorded, with the platform's updater path and no arguments.
    QCOMPARE(calls.size(), 1);
#ifdef Q_OS_WIN
    QCOMPARE(calls.front().program, QStringLiteral("./updater/updater.exe"));
#else
    QCOMPARE(calls.front().program, QStringLiteral("./updater/updater"));
#endif
    QCOMPARE(calls.front().arguments, QStringList());
    // No other platform call is made besides the start.
    QCOMPARE(platform.calls.size(), 1);

    // Only a failed start logs a message.
    testsupport::verifyLogged(
        dir, starts ? QString() : QStringLiteral("Fehler beim Starten des Updaters: "));
}

// Builds a main() for ReleaseCheckTest without a GUI application, and the .moc include supplies
// its Q_OBJECT code.
QTEST_GUILESS_MAIN(ReleaseCheckTest)
#include "tst_release.moc"
