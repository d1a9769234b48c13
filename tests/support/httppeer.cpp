/*
 * Runs two kinds of loopback test servers. HttpPeer wraps an httplib server whose catch-all routes
 * pass every request to Impl::serve, which records it, picks the matching route registered last
 * and shapes the reply as delayed, chunked, dripped, cut or plain. RawPeer accepts connections on
 * its own thread, reads each request up to its announced body length, records the first line and
 * writes back the bytes its Answer gives. Impl's mutex and condition variable let the destructor
 * wake delayed or dripping replies before the server stops. refusedPort keeps one bound but never
 * listening socket for the process's life.
 */
#include "support/httppeer.h"

#include <QRegularExpression>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// The first header whose name matches wins, so a header sent twice yields its first value; empty
// when none matches.
QByteArray ReceivedRequest::header(QByteArrayView name) const {
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

namespace {

// The size is passed explicitly, so bodies with NUL bytes convert whole in both directions.
QByteArray bytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}
std::string str(const QByteArray& b) {
    return std::string(b.constData(), size_t(b.size()));
}

// A loopback socket bound to a free port; it listens unless `listening` is false.
int bindLoopback(int* port, bool listening = true) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts through exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        qFatal("socket() failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname, which must follow bind, reads it back
    // into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // Any failing step aborts the test run through qFatal, so callers never receive an unusable
    // descriptor.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (listening && ::listen(fd, 16) != 0) ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        qFatal("cannot bind a socket on 127.0.0.1");
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// State shared by httplib's worker threads and the test thread; the mutex guards routes, received
// and stopping.
struct HttpPeer::Impl {
    struct Route {
        QByteArray method;
        QRegularExpression pattern;
        Handler handler;
    };

    httplib::Server server;
    std::thread thread;
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    QList<Route> routes;
    QList<ReceivedRequest> received;

    void serve(const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest r;
        r.method = bytes(req.method);
        r.target = bytes(req.target);
        // A target such as "/a/b?x=1" gives the path "/a/b"; an absolute URI sent to a proxy keeps
        // its scheme and host in the path.
        const qsizetype query = r.target.indexOf('?');
        r.path = query < 0 ? r.target : r.target.left(query);
        for (const auto& [name, value] : req.headers) {
            // httplib adds these itself; they were not sent.
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
                name == "LOCAL_PORT") {
                continue;
            }
            r.headers.append({bytes(name), bytes(value)});
        }
        r.body = bytes(req.body);
        r.remotePort = req.remote_port;

        // The handler is copied out under the lock and called after it is released, so a handler
        // may itself call on() or requests() without deadlocking on the non-recursive mutex.
        Handler handler;
        {
            std::lock_guard lock(mutex);
            // Recording comes before routing, so requests that end in 404 also appear in
            // requests().
            received.append(r);
            // Walking backwards makes the route registered last win, so a test can override an
            // earlier route for the same path.
            for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
                if (it->method == r.method &&
                    it->pattern.match(QString::fromUtf8(r.path)).hasMatch()) {
                    handler = it->handler;
                    break;
                }
            }
        }
        const Reply reply = handler ? handler(r) : Reply::text("not found", 404);

        if (reply.delay.count() > 0) {
            // Interruptible, so that the peer's end does not wait for a late answer.
            std::unique_lock lock(mutex);
            // The predicate ends the wait as soon as the destructor sets stopping; the reply is
            // then sent at once.
            stopped.wait_for(lock, reply.delay, [this] { return stopping; });
        }

        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(str(name), str(value));
        }
        // The body is shared because httplib calls the providers after serve returns; each
        // provider holds its own reference.
        const auto body = std::make_shared<std::string>(str(reply.body));
        const std::string type = str(reply.contentType);
        if (reply.chunked) {
            // The first call writes everything from offset onwards; the next call, at the end,
            // finishes the stream.
            res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) {
                    sink.write(body->data() + offset, body->size() - offset);
                } else {
                    sink.done();
                }
                return true;
            });
        } else if (reply.drip.count() > 0) {
            // The announced length is the full body; each call waits drip and then writes the
            // single byte at offset, so a 3-byte body takes three waits.
            res.set_content_provider(
                body->size(), type,
                [this, body, drip = reply.drip](size_t offset, size_t, httplib::DataSink& sink) {
                    std::unique_lock lock(mutex);
                    // A true result means stopping was set during the wait; returning false makes
                    // httplib drop the connection.
                    if (stopped.wait_for(lock, drip, [this] { return stopping; })) {
                        return false;
                    }
                    // The lock is released before writing, so the destructor can set stopping
                    // while a slow write is in progress.
                    lock.unlock();
                    sink.write(body->data() + offset, 1);
                    return true;
                });
        } else if (reply.cutAfter >= 0) {
            // For a 10-byte body with cutAfter 4, the first call writes at most 4 bytes; the call
            // at offset 4 returns false, leaving 6 of the announced 10 bytes unsent.
            const size_t cut = size_t(reply.cutAfter);
            res.set_content_provider(
                body->size(), type,
                [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (offset >= cut) {
                        return false;  // breaks the connection
                    }
                    sink.write(body->data() + offset, std::min(length, cut - offset));
                    return true;
                });
        } else {
            res.set_content(*body, type);
        }
    }
};

HttpPeer::HttpPeer() : impl_(std::make_unique<Impl>()) {
    auto serve = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    // One catch-all route per method; the peer's own table decides.
    const std::string any = ".*";
    // With ".*" every path of these methods reaches serve, so routing depends only on the routes
    // table.
    impl_->server.Get(any, serve);
    impl_->server.Post(any, serve);
    impl_->server.Put(any, serve);
    impl_->server.Patch(any, serve);
    impl_->server.Delete(any, serve);
    impl_->server.Options(any, serve);
    // CONNECT has no route in httplib; record it anyway (it is answered 400).
    impl_->server.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        if (req.method == "CONNECT") {
            ReceivedRequest r;
            r.method = bytes(req.method);
            r.target = r.path = bytes(req.target);
            std::lock_guard lock(impl_->mutex);
            impl_->received.append(r);
        }
    });
    // Binding happens in the constructor, so port() is valid as soon as construction returns.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        qFatal("the HTTP peer cannot listen on 127.0.0.1");
    }
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // httplib's stop() does nothing before the loop runs, and the end would then wait forever.
    while (!impl_->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Setting stopping and notifying come first, so delayed and dripping replies stop waiting;
// otherwise join could block for a whole delay.
HttpPeer::~HttpPeer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    impl_->server.stop();
    impl_->thread.join();
}

QString HttpPeer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
}

void HttpPeer::on(const QByteArray& method, const QString& pattern, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // anchoredPattern makes the expression cover the whole path, so "/a" does not match "/a/b".
    impl_->routes.append({method, QRegularExpression(QRegularExpression::anchoredPattern(pattern)),
                          std::move(handler)});
}

void HttpPeer::on(const QByteArray& method, const QString& pattern, const Reply& reply) {
    // The reply is captured by value, and every matching request receives its own copy.
    on(method, pattern, [reply](const ReceivedRequest&) { return reply; });
}

QString redirectLocation(const QString& target, const HttpPeer& origin, const HttpPeer& other,
                         const QString& path) {
    // "same" gives a relative location on the origin; "other host" reaches the same server under
    // another host name.
    if (target == QLatin1String("same")) {
        return path;
    }
    if (target == QLatin1String("other host")) {
        return QStringLiteral("http://localhost:%1").arg(origin.port()) + path;
    }
    if (target == QLatin1String("other port")) {
        return other.url(path);
    }
    // Any other value fails the assertion in debug builds; otherwise it falls through to the https
    // location.
    Q_ASSERT(target == QLatin1String("other scheme"));
    return QStringLiteral("https://127.0.0.1:%1").arg(origin.port()) + path;
}

QList<ReceivedRequest> HttpPeer::requests() const {
    std::lock_guard lock(impl_->mutex);
    // A copy taken under the lock, so requests arriving later do not change it.
    return impl_->received;
}

int HttpPeer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return int(impl_->received.size());
}

RawPeer::RawPeer(Answer answer) : answer_(std::move(answer)) {
    // The listener and port are set before the thread starts, so run() and port() both see them.
    listener_ = bindLoopback(&port_);
    thread_ = std::thread([this] { run(); });
}

RawPeer::~RawPeer() {
    // run() checks the flag between 20 ms listener polls and between reads, whose polls last up to
    // 2 s, so join waits at most about that long; the listener closes only after run() has ended.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

QString RawPeer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
}

QList<QByteArray> RawPeer::requestLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

namespace {

// The announced length of a request's body, 0 without one.
qsizetype bodyLength(const QByteArray& head) {
    // Lines keep their trailing '\r', which trimmed() removes: "Content-Length: 12\r" gives 12.
    // The first matching header wins, and a value that is not a number gives 0.
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 &&
            line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0) {
            return line.mid(colon + 1).trimmed().toLongLong();
        }
    }
    return 0;
}

}  // namespace

void RawPeer::run() {
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // Timeouts and poll errors both just loop back, so the stop flag is checked at least every
        // 20 ms.
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Read the whole request so that the client has sent it before the socket closes.
        QByteArray request;
        qsizetype headEnd = -1;
        char buf[4096];
        while (!stopping_) {
            headEnd = request.indexOf("\r\n\r\n");
            // The request is complete once the head's blank line and the announced body have
            // arrived: with headEnd 40 and Content-Length 12 it needs 56 bytes.
            if (headEnd >= 0 && request.size() >= headEnd + 4 + bodyLength(request.left(headEnd))) {
                break;
            }
            pollfd c{fd, POLLIN, 0};
            // If no data arrives within 2 s, the peer gives up and answers whatever has arrived.
            if (::poll(&c, 1, 2000) <= 0) {
                break;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) {
                break;
            }
            request.append(buf, n);
        }
        {
            std::lock_guard lock(mutex_);
            lines_.append(request.left(request.indexOf("\r\n")));
        }
        // Without an Answer the reply is empty, so the connection is closed without a response.
        const QByteArray reply = answer_ ? answer_(request) : QByteArray();
        // send may write only part of the reply, so the loop continues from sent; MSG_NOSIGNAL
        // turns a client that has closed into an error return instead of SIGPIPE.
        for (qsizetype sent = 0; sent < reply.size();) {
            const ssize_t n =
                ::send(fd, reply.constData() + sent, size_t(reply.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += n;
        }
        ::close(fd);
    }
}

int refusedPort() {
    // Bound but never listening: a connection is refused, and the port stays this process's for
    // its whole life (the socket is never closed), so that no peer of this or another process is
    // given it while a client still aims here.
    static const int port = [] {
        // The descriptor from bindLoopback is discarded, so the socket stays open until the
        // process exits.
        int bound = 0;
        bindLoopback(&bound, false);
        return bound;
    }();
    return port;
}

}  // namespace testsupport
