#pragma once

#include "core/http.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

// One request as a peer received it.
struct ReceivedRequest {
    QByteArray method;
    QByteArray target;  // as sent: "/path?query", or the absolute URI a proxy receives
    QByteArray path;    // the target without its query
    core::Headers headers;
    QByteArray body;
    int remotePort = -1;                           // the client's port: one connection, one port
    QByteArray header(QByteArrayView name) const;  // case-insensitive, empty when absent
};

// What a handler answers.
struct Reply {
    Reply(int status = 200, const QByteArray& body = {},
          const QByteArray& contentType = "application/json")
        : status(status), body(body), contentType(contentType) {}

    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    core::Headers headers;
    // Waits this long before answering (to outlast a client's time limit).
    std::chrono::milliseconds delay{0};
    // Sends the body chunked, so the answer carries no Content-Length.
    bool chunked = false;
    // >= 0: announces the whole body's Content-Length but breaks the connection after this many
    // bytes.
    qint64 cutAfter = -1;
    // > 0: announces the whole body's Content-Length and sends it one byte at a time, this far
    // apart.
    std::chrono::milliseconds drip{0};

    static Reply json(const QByteArray& body, int status = 200) { return {status, body}; }
    static Reply text(const QByteArray& body, int status = 200) {
        return {status, body, "text/plain"};
    }
    static Reply late(std::chrono::milliseconds delay, const QByteArray& body = "{}") {
        Reply r{200, body};
        r.delay = delay;
        return r;
    }
    static Reply redirect(const QByteArray& location, int status = 302) {
        Reply r{status, {}, "text/plain"};
        r.headers.append({"Location", location});
        return r;
    }
};

// An HTTP server on 127.0.0.1 at a free port, on its own threads, for one test. Requests go to
// the handler registered last whose method matches and whose pattern matches the whole path;
// anything else gets 404. Every request is recorded, so a peer also serves as a recording
// forward proxy (curl sends it absolute URIs).
class HttpPeer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path = {}) const;

    // `pattern` is a regular expression over the whole path, e.g.
    // "/api/qr-codes/find-by-qrcode/.+".
    void on(const QByteArray& method, const QString& pattern, Handler handler);
    void on(const QByteArray& method, const QString& pattern, const Reply& reply);

    QList<ReceivedRequest> requests() const;
    int requestCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

// The Location of a redirect from `origin` for the redirect tables: `target` "same" gives `path`
// on the origin, "other host" the origin's port under the name localhost, "other port" `path` on
// `other`, "other scheme" https at the origin's address.
QString redirectLocation(const QString& target, const HttpPeer& origin, const HttpPeer& other,
                         const QString& path);

// A TCP listener on 127.0.0.1 for answers that no HTTP library writes (odd header spellings,
// folded lines, contradicting headers). It reads each request's head and body, records its first
// line, sends the answer for it byte for byte and closes the connection; without an answer it
// closes the connection at once.
class RawPeer {
public:
    // The answer to one whole request (head and body).
    using Answer = std::function<QByteArray(const QByteArray& request)>;

    explicit RawPeer(Answer answer = {});
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    int port() const { return port_; }
    QString url(const QString& path = {}) const;
    // The request lines received so far, e.g. "GET /x HTTP/1.1" or "CONNECT host:443 HTTP/1.1".
    QList<QByteArray> requestLines() const;

private:
    void run();

    Answer answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> lines_;
    std::thread thread_;
};

// Reads each request's head and closes the connection without answering.
using DroppingPeer = RawPeer;

// A loopback port on which nothing listens (connections are refused). It is bound for the
// process's life, so no other socket can take it meanwhile; every call gives the same port.
int refusedPort();

}  // namespace testsupport
