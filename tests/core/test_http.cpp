/*
 * Tests the HTTP client against local test peers. Each slot sets up an HttpPeer or DroppingPeer
 * with canned replies, drives HttpClient through RequestOptions, and then checks two things: what
 * the client returned or threw, and what the peer recorded. Failures are read through failureKind,
 * which turns a thrown HttpError into its Kind so that data rows can compare kinds directly. Each
 * X_data slot fills rows that its X slot reads with QFETCH, so a column's name and type must match
 * in both. Beyond plain transport, the tests pin down redirect rules, streaming downloads into a
 * QIODevice, the answer size cap and the JSON quoting and storable-text helpers.
 */
#include "core/http.h"
#include "core/jsontext.h"
#include "support/httppeer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using core::HttpClient;
using core::HttpError;
using core::ProxyMap;
using core::RequestOptions;
using testsupport::DroppingPeer;
using testsupport::HttpPeer;
using testsupport::Reply;
using namespace std::chrono_literals;

// Registering HttpError::Kind as a meta-type lets failures_data use it as a column type and lets
// failures fetch it and compare it with QCOMPARE.
Q_DECLARE_METATYPE(HttpError::Kind)

namespace {

// Sets environment variables for one scope and restores them.
class EnvGuard {
public:
    // Stores the variable's earlier value and whether it existed before overwriting it, so that
    // the destructor can put things back.
    void set(const char* name, const QByteArray& value) {
        // Only the name pointer is kept, so the name must live as long as the guard; every caller
        // here passes a string literal.
        saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    // Walks the saved entries in insertion order. A variable that existed gets its old value back,
    // and one that did not exist is removed, not left empty.
    ~EnvGuard() {
        for (const auto& s : saved_) {
            if (s.wasSet) {
                qputenv(s.name, s.value);
            } else {
                qunsetenv(s.name);
            }
        }
    }

private:
    // wasSet is needed because qgetenv gives an empty array both for an unset variable and for one
    // set to the empty string.
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> saved_;
};

// Runs call and returns the kind of the HttpError it throws, copying the error text into message
// if one is given. Exceptions of any other type pass straight through.
HttpError::Kind failureKind(const std::function<void()>& call, QString* message = nullptr) {
    try {
        call();
    } catch (const HttpError& e) {
        if (message != nullptr) {
            *message = QString::fromUtf8(e.what());
        }
        return e.kind();
    }
    // A call that does not throw yields Kind(-1), which matches no expected kind, so a QCOMPARE
    // against a real kind fails.
    return HttpError::Kind(-1);
}

}  // namespace

class TestHttp : public QObject {
    Q_OBJECT

private slots:
    void requestAsSent_data();
    void requestAsSent();
    void anyStatusIsAnAnswer_data();
    void anyStatusIsAnAnswer();
    void jsonAnswer_data();
    void jsonAnswer();
    void failures_data();
    void failures();
    void proxyChosenByScheme();
    void emptyProxyIsDirectDespiteEnvironment();
    void redirectFollowed();
    void redirectsWithinTheRules_data();
    void redirectsWithinTheRules();
    void redirectAllowed_data();
    void redirectAllowed();
    void refusedPortStaysTaken();
    void stopEndsRequestAtOnce();
    void stopBeforeRequestSendsNothing();
    void connectionReused();
    void download_data();
    void download();
    void downloadRedirectBody_data();
    void downloadRedirectBody();
    void downloadHeadCheckDeclines();
    void downloadBrokenMidway();
    void answerSizeCapped_data();
    void answerSizeCapped();
    void callbackExceptionComesOut_data();
    void callbackExceptionComesOut();
    void creationBody();
    void quote_data();
    void quote();
    void storable_data();
    void storable();
};

// The body column holds the exact bytes the peer must receive, and an empty contentType means no
// Content-Type header may be sent.
void TestHttp::requestAsSent_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");

    QTest::newRow("get") << QByteArray("GET") << QByteArray() << QByteArray();
    // Fields in order, reserved characters and UTF-8 escaped.
    QTest::newRow("form post")
        << QByteArray("POST")
        << QByteArray("identifier=J%C3%BCrgen%20M%C3%BCller&password=a%26b%3Dc%2B%20d")
        << QByteArray("application/x-www-form-urlencoded");
    // The expected body comes from creationBody itself, so this row checks that postJson sends its
    // bytes unchanged.
    QTest::newRow("json post") << QByteArray("POST")
                               << core::json::creationBody("0b5e2a8c-7c1e-4c57-9b1a-3e1f0d2c4b6a")
                               << QByteArray("application/json");
}

// Sends one request of the row's shape with a bearer token, then checks that the peer saw exactly
// one request with method, path, body and headers intact.
void TestHttp::requestAsSent() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);

    HttpPeer peer;
    peer.on(method, "/api/x", Reply::json("{}"));
    HttpClient client;
    RequestOptions options;
    options.headers = {{"Authorization", "Bearer tok"}};

    const QString url = peer.url("/api/x");
    if (method == "GET") {
        client.get(url, options);
    } else if (contentType == "application/json") {
        client.postJson(url, body, options);
    } else {
        // The fields are handed over unencoded. The form post row holds their expected encoding:
        // the fields stay in order, the space in the password becomes %20 and '+' becomes %2B.
        client.postForm(url, {{"identifier", "Jürgen Müller"}, {"password", "a&b=c+ d"}}, options);
    }

    const auto requests = peer.requests();
    QCOMPARE(requests.size(), 1);
    const auto& r = requests.first();
    QCOMPARE(r.method, method);
    QCOMPARE(r.path, QByteArray("/api/x"));
    QCOMPARE(r.body, body);
    // Header lookup ignores case: the header was sent as Authorization and is read back as
    // authorization.
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(r.header("Content-Type"), contentType);
    // No Expect header may be sent, so the body goes out without a 100-continue round trip.
    QVERIFY(r.header("Expect").isEmpty());
}

void TestHttp::anyStatusIsAnAnswer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("200") << 200 << QByteArray(R"({"jwt": "x"})");
    QTest::newRow("201") << 201 << QByteArray("{}");
    QTest::newRow("400") << 400 << QByteArray(R"({"error": {"message": "Invalid"}})");
    QTest::newRow("404") << 404 << QByteArray("Not Found");
    QTest::newRow("500") << 500 << QByteArray("<html>oops</html>");
}

// 4xx and 5xx statuses come back as a response, not as an HttpError, and the body is kept as raw
// bytes even when it is HTML or plain text.
void TestHttp::anyStatusIsAnAnswer() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    HttpPeer peer;
    Reply reply = Reply::json(body, status);
    reply.headers.append(qMakePair(QByteArray("X-Answer"), QByteArray("yes")));
    peer.on("GET", "/s", reply);
    HttpClient client;
    const auto response = client.get(peer.url("/s"));
    QCOMPARE(response.status, long(status));
    QCOMPARE(response.body, body);
    QCOMPARE(response.header("x-answer"), QByteArray("yes"));
    // The header is looked up in upper case, and its value must equal the body's byte count; for
    // example, the 201 row's body {} gives "2".
    QCOMPARE(response.header("CONTENT-LENGTH"), QByteArray::number(body.size()));
}

// An Undefined expected value marks a body that json() must reject with NotJson. Bare scalars such
// as null, or 42 with surrounding whitespace, are valid documents.
void TestHttp::jsonAnswer_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QJsonValue>("expected");
    const QJsonValue kNotJson(QJsonValue::Undefined);

    QTest::newRow("object") << QByteArray(R"({"Status": "gültig"})")
                            << QJsonValue(QJsonObject{{"Status", u"gültig"_qs}});
    QTest::newRow("bare null") << QByteArray("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("bare number") << QByteArray(" 42\n") << QJsonValue(42);
    QTest::newRow("html") << QByteArray("<html><body>Bad Gateway</body></html>") << kNotJson;
    QTest::newRow("empty") << QByteArray() << kNotJson;
    // The text "1,2" holds two values, not one document, so it counts as not JSON.
    QTest::newRow("two values") << QByteArray("1,2") << kNotJson;
    QTest::newRow("truncated") << QByteArray(R"({"jwt": "abc)") << kNotJson;
}

void TestHttp::jsonAnswer() {
    QFETCH(QByteArray, body);
    QFETCH(QJsonValue, expected);

    // The response is built by hand, so json() is tested without any network traffic.
    core::HttpResponse response;
    response.status = 200;
    response.body = body;
    if (!expected.isUndefined()) {
        QCOMPARE(response.json(), expected);
        return;
    }
    QString message;
    QCOMPARE(failureKind([&] { response.json(); }, &message), HttpError::Kind::NotJson);
    QVERIFY(!message.isEmpty());
}

// The setup column is either a keyword that failures turns into a URL and options, or, for the
// invalid-URL rows, the URL itself.
void TestHttp::failures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<HttpError::Kind>("kind");

    QTest::newRow("late answer") << "late" << HttpError::Kind::Timeout;
    QTest::newRow("refused port") << "refused" << HttpError::Kind::Connection;
    QTest::newRow("dropped connection") << "dropped" << HttpError::Kind::Connection;
    QTest::newRow("proxy refuses") << "proxy refused" << HttpError::Kind::Proxy;
    QTest::newRow("no scheme") << "127.0.0.1:1/api" << HttpError::Kind::InvalidUrl;
    QTest::newRow("other scheme") << "file:///etc/passwd" << HttpError::Kind::InvalidUrl;
    QTest::newRow("malformed") << "http://[::1/x" << HttpError::Kind::InvalidUrl;
    QTest::newRow("line break in a header") << "header" << HttpError::Kind::Other;
}

// Every row shares a 300 ms timeout. The late route answers only after 5 s, so the late row can
// finish quickly only if the timeout ends it.
void TestHttp::failures() {
    QFETCH(QString, setup);
    QFETCH(HttpError::Kind, kind);

    HttpPeer peer;
    peer.on("GET", "/late", Reply::late(5s));
    DroppingPeer dropping;
    RequestOptions options;
    options.timeout = 300ms;

    // url starts out as the setup text, so the rows that match no branch below (no scheme, other
    // scheme, malformed) pass their own text as the URL.
    QString url = setup;
    if (setup == "late") {
        url = peer.url("/late");
    } else if (setup == "refused") {
        url = QStringLiteral("http://127.0.0.1:%1/x").arg(testsupport::refusedPort());
    } else if (setup == "dropped") {
        url = dropping.url("/x");
    } else if (setup == "header") {
        url = peer.url("/x");
        // A CR LF inside a header value would smuggle in a second header line, so the client must
        // refuse the request before anything reaches the peer.
        options.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
    } else if (setup == "proxy refused") {
        url = peer.url("/x");
        // The target itself is reachable, so a Proxy failure here can come only from the refused
        // proxy port.
        options.proxies.http =
            QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
    }

    HttpClient client;
    QString message;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(failureKind([&] { client.get(url, options); }, &message), kind);
    // Both checks apply to every row. The 3000 ms bound sits far above the 300 ms timeout and far
    // below the 5 s late answer.
    QVERIFY2(!message.isEmpty(), "the error carries curl's own text");
    QVERIFY2(timer.elapsed() < 3000, "the time limit ends the wait");
    if (setup == "dropped") {
        // The dropping peer saw exactly one request line before it cut the connection, which shows
        // the failure came from the drop and not from connecting.
        QCOMPARE(dropping.requestLines(), QList<QByteArray>{"GET /x HTTP/1.1"});
    }
    if (setup == "header") {
        QVERIFY2(peer.requests().isEmpty(), "nothing is sent with a broken header");
    }
}

// ProxyMap takes the http proxy first and the https proxy second. In each half, the other slot
// holds a refused port, so picking the wrong entry would make the call fail.
void TestHttp::proxyChosenByScheme() {
    HttpPeer proxy;
    // The route is the absolute URI that a proxy receives, with its dot escaped as in a pattern.
    proxy.on("GET", "http://target\\.example/api/x", Reply::json(R"({"via": "proxy"})"));
    DroppingPeer tlsProxy;
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
    HttpClient client;

    // http: the "http" entry, the request line carries the absolute URI.
    RequestOptions options;
    options.proxies = ProxyMap{proxy.url(), refused};
    const auto response = client.get("http://target.example/api/x", options);
    QCOMPARE(response.body, QByteArray(R"({"via": "proxy"})"));
    // A request sent through a plain HTTP proxy names the absolute URI as its target, not just the
    // path.
    QCOMPARE(proxy.requests().first().target, QByteArray("http://target.example/api/x"));

    // https: the "https" entry, reached with CONNECT; the proxy drops it, so the call fails.
    options.proxies = ProxyMap{refused, tlsProxy.url()};
    QCOMPARE(failureKind([&] { client.get("https://target.example/api/x", options); }),
             HttpError::Kind::Proxy);
    QCOMPARE(tlsProxy.requestLines(), QList<QByteArray>{"CONNECT target.example:443 HTTP/1.1"});
    // The HTTP proxy still counts only the first request, so the https attempt never touched it.
    QCOMPARE(proxy.requestCount(), 1);
}

// Every proxy variable points at a live peer and no_proxy is emptied, so a client that read the
// environment would reach that peer. With default options, the request must go straight to the
// target.
void TestHttp::emptyProxyIsDirectDespiteEnvironment() {
    HttpPeer target;
    target.on("GET", "/direct", Reply::json("{}"));
    HttpPeer proxy;
    EnvGuard env;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        env.set(name, proxy.url().toUtf8());
    }
    env.set("no_proxy", "");
    env.set("NO_PROXY", "");

    HttpClient client;
    QCOMPARE(client.get(target.url("/direct")).status, 200L);
    QCOMPARE(target.requestCount(), 1);
    QCOMPARE(proxy.requestCount(), 0);
}

void TestHttp::redirectFollowed() {
    HttpPeer peer;
    peer.on("GET", "/old", Reply::redirect("/new"));
    Reply final = Reply::json(R"({"tag_name": "1.0.1"})");
    final.headers.append(qMakePair(QByteArray("X-Final"), QByteArray("1")));
    peer.on("GET", "/new", final);

    HttpClient client;
    const auto response = client.get(peer.url("/old"));
    QCOMPARE(response.status, 200L);
    QCOMPARE(response.body, QByteArray(R"({"tag_name": "1.0.1"})"));
    // The headers are the final answer's alone.
    QCOMPARE(response.header("X-Final"), QByteArray("1"));
    QVERIFY(response.header("Location").isEmpty());
    // Two requests: /old answered with the redirect, then /new.
    QCOMPARE(peer.requestCount(), 2);
}

// A request with a token or a body follows a redirect only to its own scheme, host and port;
// any other leaves plain HTTP only for HTTPS. A redirect elsewhere fails like a broken
// connection and reaches nobody.
void TestHttp::redirectsWithinTheRules_data() {
    QTest::addColumn<QString>("request");  // "token" (GET), "form" (POST) or "plain" (GET)
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target");  // "same", "other host", "other port", "other scheme"
    QTest::addColumn<bool>("followed");

    QTest::newRow("token, same origin") << "token" << 302 << "same" << true;
    QTest::newRow("token, other host") << "token" << 302 << "other host" << false;
    QTest::newRow("token, other port") << "token" << 301 << "other port" << false;
    QTest::newRow("token, other scheme") << "token" << 307 << "other scheme" << false;
    QTest::newRow("form 307, same origin") << "form" << 307 << "same" << true;
    QTest::newRow("form 307, other host") << "form" << 307 << "other host" << false;
    QTest::newRow("form 308, other port") << "form" << 308 << "other port" << false;
    QTest::newRow("form 307, other scheme") << "form" << 307 << "other scheme" << false;
    // The form is not re-sent on a 303, but the request still carries credentials.
    QTest::newRow("form 303, other port") << "form" << 303 << "other port" << false;
    QTest::newRow("no credentials, same origin") << "plain" << 302 << "same" << true;
    // A release download over plain HTTP reaches no other server.
    QTest::newRow("no credentials, other port") << "plain" << 302 << "other port" << false;
}

// redirectLocation builds the Location for the row's target kind from the two peers. Both peers
// serve /moved for GET and POST, so a followed redirect succeeds whatever method it ends up with.
void TestHttp::redirectsWithinTheRules() {
    QFETCH(QString, request);
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(bool, followed);

    HttpPeer origin;
    HttpPeer other;
    const QString location =
        testsupport::redirectLocation(target, origin, other, QStringLiteral("/moved"));
    for (const QByteArray method : {"GET", "POST"}) {
        origin.on(method, "/start", Reply::redirect(location.toUtf8(), status));
        origin.on(method, "/moved", Reply::json(R"({"at": "moved"})"));
        other.on(method, "/moved", Reply::json(R"({"at": "moved"})"));
    }

    HttpClient client;
    RequestOptions options;
    options.timeout = 5s;
    const auto send = [&] {
        if (request == "form") {
            return client.postForm(origin.url("/start"),
                                   {{"identifier", "anna"}, {"password", "pw"}}, options);
        }
        if (request == "token") {
            // Only the token rows add the header; the form rows carry their credentials in the
            // body.
            options.headers = {{"Authorization", "Bearer tok-123"}};
        }
        return client.get(origin.url("/start"), options);
    };

    if (followed) {
        QCOMPARE(send().body, QByteArray(R"({"at": "moved"})"));
        return;
    }
    QString message;
    // A refused redirect is reported as a Connection failure whose text names it. Origin saw only
    // the first request and other saw nothing, so nothing was retried or forwarded.
    QCOMPARE(failureKind(send, &message), HttpError::Kind::Connection);
    QVERIFY2(message.contains("Redirect refused"), qPrintable(message));
    QCOMPARE(origin.requestCount(), 1);
    QCOMPARE(other.requestCount(), 0);
}

// For the same from/location pair, the two bool columns give the expected result of
// redirectAllowed with credentials and without them.
void TestHttp::redirectAllowed_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("withCredentials");
    QTest::addColumn<bool>("withoutCredentials");

    QTest::newRow("relative path") << "https://api.example/a/b"
                                   << "/c?d=1" << true << true;
    QTest::newRow("relative segment") << "https://api.example/a/b"
                                      << "c" << true << true;
    // Spelling out 443 for https names the same origin, just as upper-case scheme and host in the
    // next row do.
    QTest::newRow("default port spelt out") << "https://api.example/a"
                                            << "https://api.example:443/b" << true << true;
    QTest::newRow("host and scheme case") << "https://api.example/a"
                                          << "HTTPS://API.Example/b" << true << true;
    // Moving from https down to http is refused even without credentials, whatever host or port
    // follows.
    QTest::newRow("https to http") << "https://api.example/a"
                                   << "http://api.example/a" << false << false;
    QTest::newRow("https to http on 443") << "https://api.example/a"
                                          << "http://api.example:443/a" << false << false;
    QTest::newRow("https to http elsewhere") << "https://releases.example/a"
                                             << "http://mirror.example/a" << false << false;
    // Moving from http up to https changes the scheme, so it is allowed only when no credentials
    // go along.
    QTest::newRow("http to https") << "http://api.example/a"
                                   << "https://api.example/a" << false << true;
    // A relative Location keeps the origin, so even plain http on loopback may carry credentials
    // there.
    QTest::newRow("http on loopback") << "http://127.0.0.1:8080/a"
                                      << "/b" << true << true;
    QTest::newRow("http to another http port") << "http://127.0.0.1:8080/a"
                                               << "http://127.0.0.1:8081/a" << false << false;
    QTest::newRow("other port") << "https://api.example/a"
                                << "https://api.example:8443/a" << false << true;
    QTest::newRow("other host") << "https://api.example/a"
                                << "https://evil.example/a" << false << true;
    QTest::newRow("sub-domain") << "https://api.example/a"
                                << "https://x.api.example/a" << false << true;
    QTest::newRow("scheme-relative other host") << "https://api.example/a"
                                                << "//evil.example/a" << false << true;
    // The host here is evil.example; the api.example part before '@' is only user info.
    QTest::newRow("user info hides the host")
        << "https://api.example/a"
        << "https://api.example@evil.example/a" << false << true;
    // Another protocol, and a Location that cannot be parsed, are refused in both modes.
    QTest::newRow("other protocol") << "https://api.example/a"
                                    << "ftp://api.example/a" << false << false;
    QTest::newRow("unusable") << "https://api.example/a"
                              << "http://[::1/a" << false << false;
}

// Each row is checked twice, once with credentials and once without.
void TestHttp::redirectAllowed() {
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(bool, withCredentials);
    QFETCH(bool, withoutCredentials);
    QCOMPARE(core::redirectAllowed(from, location, true), withCredentials);
    QCOMPARE(core::redirectAllowed(from, location, false), withoutCredentials);
}

// The process's end must not wait for a server that never answers.
// The refused port of the test peers stays this process's: a connection is refused, and no other
// socket, whatever its options, can bind the port for a listener of its own meanwhile.
void TestHttp::refusedPortStaysTaken() {
    const int port = testsupport::refusedPort();
    // A repeat call must return the same port, so all peers share one refused port.
    QCOMPARE(testsupport::refusedPort(), port);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(other >= 0);
    const int on = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(quint16(port));
    const int bound = ::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::close(other);
    QCOMPARE(bound, -1);
    HttpClient client;
    // Connecting to the held port fails at once with a Connection error.
    QCOMPARE(failureKind([&] {
                 client.get(QStringLiteral("http://127.0.0.1:%1/x").arg(port), RequestOptions{});
             }),
             HttpError::Kind::Connection);
}

// The handler answers only after 60 s, and the timeout is 60 s too, so only the stop signal can
// end the call quickly.
void TestHttp::stopEndsRequestAtOnce() {
    HttpPeer peer;
    std::atomic<int> arrived{0};
    peer.on("GET", "/hangs", [&](const testsupport::ReceivedRequest&) {
        ++arrived;
        return Reply::late(60s);
    });
    core::StopSignal stop;
    RequestOptions options;
    options.timeout = 60s;
    options.stop = &stop;

    HttpClient client;
    QElapsedTimer timer;
    std::thread stopper([&] {
        // The stopper waits up to 1000 × 10 ms = 10 s for the handler to be entered, so the stop
        // hits a request that is already in flight.
        for (int i = 0; i < 1000 && arrived == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The timer starts right before the stop request, so elapsed measures only the time from
        // stop to the call's return.
        timer.start();
        stop.request();
    });
    const HttpError::Kind kind = failureKind([&] { client.get(peer.url("/hangs"), options); });
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    QCOMPARE(kind, HttpError::Kind::Cancelled);
    QCOMPARE(arrived.load(), 1);
    // The call must end within 500 ms of the stop.
    QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
}

void TestHttp::stopBeforeRequestSendsNothing() {
    HttpPeer peer;
    peer.on("GET", "/x", Reply::json("{}"));
    core::StopSignal stop;
    // The stop is requested before the call, so the client must give up without opening any
    // connection.
    stop.request();
    RequestOptions options;
    options.stop = &stop;
    HttpClient client;
    QCOMPARE(failureKind([&] { client.get(peer.url("/x"), options); }), HttpError::Kind::Cancelled);
    QCOMPARE(peer.requestCount(), 0);
    // The client itself stays usable.
    QCOMPARE(client.get(peer.url("/x")).status, 200L);
}

// Three GETs from one client must arrive from the same client port, which shows that one
// connection was kept open and reused.
void TestHttp::connectionReused() {
    HttpPeer peer;
    peer.on("GET", "/api/qr-codes/find-by-qrcode/.+", Reply::json("{}"));
    HttpClient client;
    for (int i = 0; i < 3; ++i) {
        client.get(peer.url(QStringLiteral("/api/qr-codes/find-by-qrcode/%1").arg(i)));
    }
    const auto requests = peer.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests[1].remotePort, requests[0].remotePort);
    QCOMPARE(requests[2].remotePort, requests[0].remotePort);
}

// steps lists the counts the progress callback must see as the body arrives in 4096-byte pieces;
// 10000 bytes give 4096, 8192 and 10000. total is the length passed to the callback, and -1 when a
// chunked reply sends no Content-Length.
void TestHttp::download_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QList<qint64>>("steps");
    QTest::addColumn<qint64>("total");

    QTest::newRow("pieces of 4096")
        << 10000 << false << QList<qint64>{4096, 8192, 10000} << 10000LL;
    QTest::newRow("exact multiple") << 8192 << false << QList<qint64>{4096, 8192} << 8192LL;
    // An empty body gives no progress calls at all.
    QTest::newRow("empty") << 0 << false << QList<qint64>{} << 0LL;
    QTest::newRow("no Content-Length") << 5000 << true << QList<qint64>{4096, 5000} << -1LL;
}

void TestHttp::download() {
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(QList<qint64>, steps);
    QFETCH(qint64, total);

    QByteArray archive(size, Qt::Uninitialized);
    // Byte i is i*7 truncated to char, so a dropped, repeated or reordered piece would not compare
    // equal.
    for (int i = 0; i < size; ++i) {
        archive[i] = char(i * 7);
    }
    HttpPeer peer;
    Reply reply{200, archive, "application/zip"};
    reply.chunked = chunked;
    peer.on("GET", "/Dunmo/zelvar_dashboard_release/archive/master.zip", reply);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QList<qint64> seen;
    int headChecks = 0;
    qint64 writtenBeforeCheck = -1;
    HttpClient client;
    const auto response = client.download(
        peer.url("/Dunmo/zelvar_dashboard_release/archive/master.zip"), out, {},
        [&](qint64 received, qint64 t) {
            seen.append(received);
            // Every progress call must pass the same total.
            QCOMPARE(t, total);
        },
        [&](const core::HttpResponse& head) {
            ++headChecks;
            // Recording the device size here shows that the head check runs before any body byte
            // is written.
            writtenBeforeCheck = out.size();
            return head.status == 200;
        });

    QCOMPARE(response.status, 200L);
    // The body is streamed into the device, so the returned response keeps none of it.
    QVERIFY(response.body.isEmpty());
    // Content-Length is missing exactly when the reply is chunked.
    QCOMPARE(response.header("Content-Length").isEmpty(), chunked);
    QCOMPARE(seen, steps);
    QCOMPARE(headChecks, 1);
    QCOMPARE(writtenBeforeCheck, 0);
    QCOMPARE(out.data(), archive);
}

// A redirect's own body never reaches the device; a 3xx answer without a Location is the
// answer itself and is written whole.
void TestHttp::downloadRedirectBody_data() {
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<long>("status");
    QTest::addColumn<QByteArray>("written");

    // A 302 with a Location is followed: only the final archive is written, and the head check
    // sees only the 200.
    QTest::newRow("followed") << QByteArray("/new.zip") << 200L << QByteArray("PK archive");
    // Without a Location, the 300 answer is final, and its 9000 bytes are written.
    QTest::newRow("no Location") << QByteArray() << 300L << QByteArray(9000, 'm');
}

void TestHttp::downloadRedirectBody() {
    QFETCH(QByteArray, location);
    QFETCH(long, status);
    QFETCH(QByteArray, written);

    HttpPeer peer;
    // The reply starts as a 300 without a Location and becomes a 302 only when the row supplies
    // one.
    Reply moved{300, QByteArray(9000, 'm'), "text/html"};
    if (!location.isEmpty()) {
        moved.status = 302;
        moved.headers.append({"Location", location});
    }
    peer.on("GET", "/old.zip", moved);
    peer.on("GET", "/new.zip", Reply{200, "PK archive", "application/zip"});

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QList<long> checked;
    QList<qint64> seen;
    HttpClient client;
    const auto response = client.download(
        peer.url("/old.zip"), out, {}, [&](qint64 received, qint64) { seen.append(received); },
        [&](const core::HttpResponse& head) {
            checked.append(head.status);
            return true;
        });
    QCOMPARE(response.status, status);
    // The head check runs once, with the final status, never for the redirect itself.
    QCOMPARE(checked, QList<long>{status});
    QCOMPARE(out.data(), written);
    // The last progress count equals the bytes written, so the redirect's body is not counted
    // either.
    QCOMPARE(seen.constLast(), written.size());
}

// When the head check declines, nothing is written and progress is never reported, yet the
// response still carries the status and headers.
void TestHttp::downloadHeadCheckDeclines() {
    HttpPeer peer;
    peer.on("GET", "/master.zip", Reply{404, QByteArray(50000, 'x'), "text/plain"});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    HttpClient client;
    bool progressed = false;
    const auto response = client.download(
        peer.url("/master.zip"), out, {}, [&](qint64, qint64) { progressed = true; },
        [](const core::HttpResponse& head) { return head.status == 200; });
    QCOMPARE(response.status, 404L);
    QCOMPARE(response.header("Content-Length"), QByteArray("50000"));
    QCOMPARE(out.size(), 0);
    QVERIFY(!progressed);
}

void TestHttp::downloadBrokenMidway() {
    HttpPeer peer;
    Reply reply{200, QByteArray(20000, 'z'), "application/zip"};
    // The peer sends 3 × 4096 + 100 = 12388 bytes and then cuts. Three whole pieces, 12288 bytes,
    // are written, and the 100-byte remainder is dropped.
    reply.cutAfter = 3 * 4096 + 100;
    peer.on("GET", "/master.zip", reply);
    peer.on("GET", "/stalled.zip", Reply::late(5s));

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    HttpClient client;
    QCOMPARE(failureKind([&] { client.download(peer.url("/master.zip"), out, {}); }),
             HttpError::Kind::Connection);
    // Whole pieces only: the broken one is not written.
    QCOMPARE(out.size(), 3 * 4096);

    // The same client and device are used again. The stalled route answers after 5 s against a 1 s
    // timeout, so the call ends with Timeout.
    RequestOptions options;
    options.timeout = 1s;
    QCOMPARE(failureKind([&] { client.download(peer.url("/stalled.zip"), out, options); }),
             HttpError::Kind::Timeout);
}

// An answer kept in memory ends at kMaxAnswerSize with a failure of its own, whether its
// length was announced or not; the client goes on with the next request.
void TestHttp::answerSizeCapped_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("fits");

    // A body of exactly kMaxAnswerSize bytes still fits; one byte more fails, with or without an
    // announced length.
    QTest::newRow("at the cap") << core::kMaxAnswerSize << false << true;
    QTest::newRow("over the cap") << core::kMaxAnswerSize + 1 << false << false;
    QTest::newRow("over the cap, chunked") << core::kMaxAnswerSize + 1 << true << false;
}

void TestHttp::answerSizeCapped() {
    QFETCH(qsizetype, size);
    QFETCH(bool, chunked);
    QFETCH(bool, fits);

    HttpPeer peer;
    Reply big = Reply::json(QByteArray(size, ' '));
    big.chunked = chunked;
    peer.on("GET", "/big", big);
    peer.on("GET", "/small", Reply::json("{}"));
    HttpClient client;
    if (fits) {
        QCOMPARE(client.get(peer.url("/big")).body.size(), size);
    } else {
        QString message;
        QCOMPARE(failureKind([&] { client.get(peer.url("/big")); }, &message),
                 HttpError::Kind::TooLarge);
        // The error text is fixed, word for word.
        QCOMPARE(message, QStringLiteral("Die Antwort ist größer als 4 MiB."));
    }
    // After a TooLarge failure, the same client must still serve the next request.
    QCOMPARE(client.get(peer.url("/small")).body, QByteArray("{}"));
}

// An exception of a callback ends the transfer and comes out of the call as it was thrown.
void TestHttp::callbackExceptionComesOut_data() {
    QTest::addColumn<bool>("inHeadCheck");
    QTest::newRow("progress") << false;
    QTest::newRow("head check") << true;
}

void TestHttp::callbackExceptionComesOut() {
    QFETCH(bool, inHeadCheck);

    HttpPeer peer;
    peer.on("GET", "/master.zip", Reply{200, QByteArray(20000, 'z'), "application/zip"});
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    int progressCalls = 0;
    HttpClient client;
    // The progress callback always throws bad_alloc. The head check throws only in the head-check
    // row and otherwise lets the body through.
    const auto download = [&] {
        client.download(
            peer.url("/master.zip"), out, {},
            [&](qint64, qint64) {
                ++progressCalls;
                throw std::bad_alloc();
            },
            [&](const core::HttpResponse&) {
                if (inHeadCheck) {
                    throw std::runtime_error("head");
                }
                return true;
            });
    };
    if (inHeadCheck) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, download());
        // The head check runs before any progress, so its exception leaves progress uncalled.
        QCOMPARE(progressCalls, 0);
    } else {
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, download());
        // Exactly one progress call is made, because the first throw ends the transfer.
        QCOMPARE(progressCalls, 1);
    }
    // After an exception, the client still completes a full 20000-byte request.
    QCOMPARE(client.get(peer.url("/master.zip")).body.size(), 20000);
}

void TestHttp::creationBody() {
    QCOMPARE(core::json::creationBody("3f2b8c1e-9d4a-4e6b-8a1f-2c7d5e9b0a13"),
             QByteArray(R"({"data": {"QRCode": "3f2b8c1e-9d4a-4e6b-8a1f-2c7d5e9b0a13", )"
                        R"("Status": "g\u00fcltig"}})"));
}

void TestHttp::quote_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << u"Abc 1/2 ~"_qs << QByteArray(R"("Abc 1/2 ~")");
    QTest::newRow("quote and backslash") << u"a\"b\\c"_qs << QByteArray(R"("a\"b\\c")");
    QTest::newRow("named controls") << u"\n\r\t\b\f"_qs << QByteArray(R"("\n\r\t\b\f")");
    QTest::newRow("other controls and DEL")
        << QString::fromUtf8("\x01\x1f\x7f") << QByteArray(R"("\u0001\u001f\u007f")");
    QTest::newRow("umlauts") << u"Größe ÄÖÜ"_qs
                             << QByteArray(R"("Gr\u00f6\u00dfe \u00c4\u00d6\u00dc")");
    QTest::newRow("euro") << u"€"_qs << QByteArray(R"("\u20ac")");
    QTest::newRow("beyond BMP") << u"😀"_qs << QByteArray(R"("\ud83d\ude00")");
    // A null string quotes to two quote marks.
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
}

void TestHttp::quote() {
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(core::json::quote(text), expected);
}

// Which texts of an answer the QR-code file takes: every time and status the web API sends, and
// nothing longer than 64 characters or with a control character.
void TestHttp::storable_data() {
    // A null refusal means storable returns the text unchanged; otherwise the refusal is the exact
    // message, with the field name "x" filled in.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");  // null: taken as it is

    QTest::newRow("time with milliseconds") << u"2024-05-01T10:00:00.000Z"_qs << QString();
    QTest::newRow("time with nanoseconds and offset")
        << u"2024-05-01T12:00:00.123456789+02:00"_qs << QString();
    QTest::newRow("status with umlaut, upper case") << u"UNGÜLTIG"_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("64 characters") << QString(64, u'9') << QString();
    // 64 emoji are 128 UTF-16 units yet are accepted, so the limit counts characters, not QChar
    // units.
    QTest::newRow("64 characters beyond the BMP") << u"😀"_qs.repeated(64) << QString();
    QTest::newRow("65 characters") << QString(65, u'9') << u"'x' ist länger als 64 Zeichen"_qs;
    // 4 << 20 = 4194304 characters get the same length refusal as 65.
    QTest::newRow("4 MiB") << QString(4 << 20, u'9') << u"'x' ist länger als 64 Zeichen"_qs;
    const QString control = u"'x' enthält ein Steuerzeichen"_qs;
    QTest::newRow("CR") << u"2024-05-01T10:00:00.000Z\r"_qs << control;
    QTest::newRow("LF") << u"2024-05-01\nT10:00:00.000Z"_qs << control;
    QTest::newRow("NUL") << QStringLiteral("verwendet") + QChar(0) << control;
    QTest::newRow("tab") << u"verwendet\t"_qs << control;
    QTest::newRow("DEL") << QStringLiteral("verwendet") + QChar(0x7f) << control;
    // A C1 control such as 0x85 counts as a control character too, not only those below 0x20 and
    // DEL.
    QTest::newRow("C1 next line") << QStringLiteral("verwendet") + QChar(0x85) << control;
    // A lone high surrogate is not valid text, and it gets a refusal of its own.
    QTest::newRow("lone surrogate")
        << QStringLiteral("2024") + QChar(0xd800) << u"'x' ist kein gültiger Text"_qs;
}

void TestHttp::storable() {
    QFETCH(QString, text);
    QFETCH(QString, refusal);
    if (refusal.isNull()) {
        QCOMPARE(core::json::storable(text, "x"), text);
        return;
    }
    try {
        core::json::storable(text, "x");
        // Reaching this line means the text was accepted when it should have been refused.
        QFAIL("taken");
    } catch (const core::json::UnfitText& e) {
        // Only the UnfitText type is caught, so a refusal of any other type fails the test instead
        // of matching.
        QCOMPARE(QString::fromUtf8(e.what()), refusal);
    }
}

// Runs the tests without a GUI application object. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
