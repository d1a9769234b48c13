#include "core/http.h"
#include "core/jsontext.h"
#include "support/httppeer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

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

Q_DECLARE_METATYPE(HttpError::Kind)

namespace {

// Sets environment variables for one scope and restores them.
class EnvGuard {
public:
    void set(const char* name, const QByteArray& value) {
        saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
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
    struct Saved {
        const char* name;
        QByteArray value;
        bool wasSet;
    };
    QList<Saved> saved_;
};

HttpError::Kind failureKind(const std::function<void()>& call, QString* message = nullptr) {
    try {
        call();
    } catch (const HttpError& e) {
        if (message != nullptr) {
            *message = QString::fromUtf8(e.what());
        }
        return e.kind();
    }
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
    void credentialsStayWithTheirOrigin_data();
    void credentialsStayWithTheirOrigin();
    void sameOrigin_data();
    void sameOrigin();
    void stopEndsRequestAtOnce();
    void stopBeforeRequestSendsNothing();
    void connectionReused();
    void download_data();
    void download();
    void downloadHeadCheckDeclines();
    void downloadBrokenMidway();
    void creationBody();
    void quote_data();
    void quote();
};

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
    QTest::newRow("json post") << QByteArray("POST")
                               << core::json::creationBody("0b5e2a8c-7c1e-4c57-9b1a-3e1f0d2c4b6a")
                               << QByteArray("application/json");
}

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
        client.postForm(url, {{"identifier", "Jürgen Müller"}, {"password", "a&b=c+ d"}}, options);
    }

    const auto requests = peer.requests();
    QCOMPARE(requests.size(), 1);
    const auto& r = requests.first();
    QCOMPARE(r.method, method);
    QCOMPARE(r.path, QByteArray("/api/x"));
    QCOMPARE(r.body, body);
    QCOMPARE(r.header("authorization"), QByteArray("Bearer tok"));
    QCOMPARE(r.header("Content-Type"), contentType);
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
    QCOMPARE(response.header("CONTENT-LENGTH"), QByteArray::number(body.size()));
}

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
    QTest::newRow("two values") << QByteArray("1,2") << kNotJson;
    QTest::newRow("truncated") << QByteArray(R"({"jwt": "abc)") << kNotJson;
}

void TestHttp::jsonAnswer() {
    QFETCH(QByteArray, body);
    QFETCH(QJsonValue, expected);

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

void TestHttp::failures() {
    QFETCH(QString, setup);
    QFETCH(HttpError::Kind, kind);

    HttpPeer peer;
    peer.on("GET", "/late", Reply::late(5s));
    DroppingPeer dropping;
    RequestOptions options;
    options.timeout = 300ms;

    QString url = setup;
    if (setup == "late") {
        url = peer.url("/late");
    } else if (setup == "refused") {
        url = QStringLiteral("http://127.0.0.1:%1/x").arg(testsupport::refusedPort());
    } else if (setup == "dropped") {
        url = dropping.url("/x");
    } else if (setup == "header") {
        url = peer.url("/x");
        options.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
    } else if (setup == "proxy refused") {
        url = peer.url("/x");
        options.proxies.http =
            QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
    }

    HttpClient client;
    QString message;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(failureKind([&] { client.get(url, options); }, &message), kind);
    QVERIFY2(!message.isEmpty(), "the error carries curl's own text");
    QVERIFY2(timer.elapsed() < 3000, "the time limit ends the wait");
    if (setup == "dropped") {
        QCOMPARE(dropping.requestLines(), QList<QByteArray>{"GET /x HTTP/1.1"});
    }
    if (setup == "header") {
        QVERIFY2(peer.requests().isEmpty(), "nothing is sent with a broken header");
    }
}

void TestHttp::proxyChosenByScheme() {
    HttpPeer proxy;
    proxy.on("GET", "http://target\\.example/api/x", Reply::json(R"({"via": "proxy"})"));
    DroppingPeer tlsProxy;
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort());
    HttpClient client;

    // http: the "http" entry, the request line carries the absolute URI.
    RequestOptions options;
    options.proxies = ProxyMap{proxy.url(), refused};
    const auto response = client.get("http://target.example/api/x", options);
    QCOMPARE(response.body, QByteArray(R"({"via": "proxy"})"));
    QCOMPARE(proxy.requests().first().target, QByteArray("http://target.example/api/x"));

    // https: the "https" entry, reached with CONNECT; the proxy drops it, so the call fails.
    options.proxies = ProxyMap{refused, tlsProxy.url()};
    QCOMPARE(failureKind([&] { client.get("https://target.example/api/x", options); }),
             HttpError::Kind::Proxy);
    QCOMPARE(tlsProxy.requestLines(), QList<QByteArray>{"CONNECT target.example:443 HTTP/1.1"});
    QCOMPARE(proxy.requestCount(), 1);
}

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
    QCOMPARE(peer.requestCount(), 2);
}

// A request with a token or a body follows a redirect only to its own scheme, host and port; a
// redirect elsewhere fails like a broken connection and reaches nobody.
void TestHttp::credentialsStayWithTheirOrigin_data() {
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
    // A release download may move to another server.
    QTest::newRow("no credentials, other port") << "plain" << 302 << "other port" << true;
}

void TestHttp::credentialsStayWithTheirOrigin() {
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
            options.headers = {{"Authorization", "Bearer tok-123"}};
        }
        return client.get(origin.url("/start"), options);
    };

    if (followed) {
        QCOMPARE(send().body, QByteArray(R"({"at": "moved"})"));
        return;
    }
    QString message;
    QCOMPARE(failureKind(send, &message), HttpError::Kind::Connection);
    QVERIFY2(message.contains("Redirect refused"), qPrintable(message));
    QCOMPARE(origin.requestCount(), 1);
    QCOMPARE(other.requestCount(), 0);
}

void TestHttp::sameOrigin_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("same");

    QTest::newRow("relative path") << "https://api.example/a/b"
                                   << "/c?d=1" << true;
    QTest::newRow("relative segment") << "https://api.example/a/b"
                                      << "c" << true;
    QTest::newRow("default port spelt out") << "https://api.example/a"
                                            << "https://api.example:443/b" << true;
    QTest::newRow("host and scheme case") << "https://api.example/a"
                                          << "HTTPS://API.Example/b" << true;
    QTest::newRow("https to http") << "https://api.example/a"
                                   << "http://api.example/a" << false;
    QTest::newRow("https to http on 443") << "https://api.example/a"
                                          << "http://api.example:443/a" << false;
    QTest::newRow("http to https") << "http://api.example/a"
                                   << "https://api.example/a" << false;
    QTest::newRow("other port") << "https://api.example/a"
                                << "https://api.example:8443/a" << false;
    QTest::newRow("other host") << "https://api.example/a"
                                << "https://evil.example/a" << false;
    QTest::newRow("sub-domain") << "https://api.example/a"
                                << "https://x.api.example/a" << false;
    QTest::newRow("scheme-relative other host") << "https://api.example/a"
                                                << "//evil.example/a" << false;
    QTest::newRow("user info hides the host") << "https://api.example/a"
                                              << "https://api.example@evil.example/a" << false;
    QTest::newRow("other protocol") << "https://api.example/a"
                                    << "ftp://api.example/a" << false;
    QTest::newRow("unusable") << "https://api.example/a"
                              << "http://[::1/a" << false;
}

void TestHttp::sameOrigin() {
    QFETCH(QString, from);
    QFETCH(QString, location);
    QFETCH(bool, same);
    QCOMPARE(core::sameOrigin(from, location), same);
}

// The process's end must not wait for a server that never answers.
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
        for (int i = 0; i < 1000 && arrived == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        timer.start();
        stop.request();
    });
    const HttpError::Kind kind = failureKind([&] { client.get(peer.url("/hangs"), options); });
    const qint64 elapsed = timer.elapsed();
    stopper.join();
    QCOMPARE(kind, HttpError::Kind::Cancelled);
    QCOMPARE(arrived.load(), 1);
    QVERIFY2(elapsed < 500, qPrintable(QString::number(elapsed)));
}

void TestHttp::stopBeforeRequestSendsNothing() {
    HttpPeer peer;
    peer.on("GET", "/x", Reply::json("{}"));
    core::StopSignal stop;
    stop.request();
    RequestOptions options;
    options.stop = &stop;
    HttpClient client;
    QCOMPARE(failureKind([&] { client.get(peer.url("/x"), options); }), HttpError::Kind::Cancelled);
    QCOMPARE(peer.requestCount(), 0);
    // The client itself stays usable.
    QCOMPARE(client.get(peer.url("/x")).status, 200L);
}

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

void TestHttp::download_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<QList<qint64>>("steps");
    QTest::addColumn<qint64>("total");

    QTest::newRow("pieces of 4096")
        << 10000 << false << QList<qint64>{4096, 8192, 10000} << 10000LL;
    QTest::newRow("exact multiple") << 8192 << false << QList<qint64>{4096, 8192} << 8192LL;
    QTest::newRow("empty") << 0 << false << QList<qint64>{} << 0LL;
    QTest::newRow("no Content-Length") << 5000 << true << QList<qint64>{4096, 5000} << -1LL;
}

void TestHttp::download() {
    QFETCH(int, size);
    QFETCH(bool, chunked);
    QFETCH(QList<qint64>, steps);
    QFETCH(qint64, total);

    QByteArray archive(size, Qt::Uninitialized);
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
            QCOMPARE(t, total);
        },
        [&](const core::HttpResponse& head) {
            ++headChecks;
            writtenBeforeCheck = out.size();
            return head.status == 200;
        });

    QCOMPARE(response.status, 200L);
    QVERIFY(response.body.isEmpty());
    QCOMPARE(response.header("Content-Length").isEmpty(), chunked);
    QCOMPARE(seen, steps);
    QCOMPARE(headChecks, 1);
    QCOMPARE(writtenBeforeCheck, 0);
    QCOMPARE(out.data(), archive);
}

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

    RequestOptions options;
    options.timeout = 1s;
    QCOMPARE(failureKind([&] { client.download(peer.url("/stalled.zip"), out, options); }),
             HttpError::Kind::Timeout);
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
    QTest::newRow("empty") << QString() << QByteArray(R"("")");
}

void TestHttp::quote() {
    QFETCH(QString, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(core::json::quote(text), expected);
}

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
