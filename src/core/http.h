#pragma once

#include "core/stopsignal.h"

#include <QByteArray>
#include <QIODevice>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace core {

// {"http": ..., "https": ...}: the proxy for each URL scheme; an empty entry means direct.
struct ProxyMap {
    QString http;
    QString https;
    bool operator==(const ProxyMap&) const = default;
};

class HttpError : public std::runtime_error {
public:
    // Cancelled: the request's stop signal ended it. TooLarge: an answer kept in memory passed
    // kMaxAnswerSize.
    enum class Kind {
        Timeout,
        Connection,
        Proxy,
        Tls,
        InvalidUrl,
        NotJson,
        Cancelled,
        TooLarge,
        Other
    };
    HttpError(Kind kind, const QString& message);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

using Headers = QList<QPair<QByteArray, QByteArray>>;

// The most an answer kept in memory may hold (a web API answer, a release query, the body of a
// redirect). Real answers are a few hundred bytes; the cap keeps a hostile or broken server from
// filling the memory or the shared files.
inline constexpr qsizetype kMaxAnswerSize = qsizetype(4) << 20;
// Redirects followed for one request, at most.
inline constexpr int kMaxRedirects = 30;

struct HttpResponse {
    long status = 0;
    QByteArray body;
    Headers headers;  // as received, names in the server's spelling
    // The body as JSON, a bare value such as `null` or `42` included. Throws HttpError(NotJson)
    // for a body that is not JSON.
    QJsonValue json() const;
    QByteArray header(QByteArrayView name) const;  // case-insensitive, empty when absent
};

struct RequestOptions {
    Headers headers;
    ProxyMap proxies;
    // Zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Downloads only, with a time limit: bytes a second that the transfer must keep up over
    // every span of the time limit; zero asks for one byte in that span.
    qint64 lowSpeedLimit = 0;
    // A stop requested from another thread ends the request at once (HttpError Cancelled); one
    // requested before the call sends nothing.
    const StopSignal* stop = nullptr;
};

// Whether HttpClient follows a redirect from `from` to `location` (absolute, or relative to
// `from`) for a request with or without credentials; see HttpClient.
bool redirectAllowed(const QString& from, const QString& location, bool credentials);

// A blocking HTTP client on libcurl. One object keeps its connection open between requests, so
// a loop of requests to one host reuses it. Not shared between threads. TLS certificates are
// verified. Redirects are followed, up to kMaxRedirects, where curl would follow them (a 301,
// 302 or 303 turns a POST into a GET, a 307 or 308 sends it again), within two rules:
// - a request carrying credentials (an Authorization header, or a body such as a sign-in form)
//   stays with its own origin (scheme, host and port);
// - any other request goes on over HTTPS only, or stays with the origin it is at: it never
//   leaves HTTPS, and plain HTTP (a loopback server in tests) reaches no other server.
// A redirect outside these fails as a connection failure (HttpError Connection) before
// anything is sent to the new address. Every failure to get an answer throws HttpError; any
// status counts as an answer. An exception from a callback (progress, head check, the device)
// ends the transfer and comes out of the call.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpResponse get(const QString& url, const RequestOptions& options = {});
    // Form-encoded fields, in the given order.
    HttpResponse postForm(const QString& url, const QList<QPair<QString, QString>>& fields,
                          const RequestOptions& options = {});
    // Sends `json` as it stands with Content-Type "application/json".
    HttpResponse postJson(const QString& url, const QByteArray& json,
                          const RequestOptions& options = {});

    // Streams the body into `out` in pieces of 4096 bytes (the last one shorter), calling
    // `progress` after each with (received, total), total from Content-Length (-1 when absent).
    // The response's body stays empty. A download's time limit bounds connecting, and a
    // transfer slower than options.lowSpeedLimit for that long fails as a time-out; the whole
    // transfer has no limit. A failed write names the system's error.
    using Progress = std::function<void(qint64 received, qint64 total)>;
    HttpResponse download(const QString& url, QIODevice& out, const RequestOptions& options,
                          const Progress& progress = {});

    // As above, with a look at the final answer's status and headers before any body byte
    // reaches `out` (for an empty body: before download returns). Returning false ends the
    // transfer there: nothing is written and the answer returns with its status and headers.
    using HeadCheck = std::function<bool(const HttpResponse& head)>;
    HttpResponse download(const QString& url, QIODevice& out, const RequestOptions& options,
                          const Progress& progress, const HeadCheck& check);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace core
