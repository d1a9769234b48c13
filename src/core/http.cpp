/*
 * Runs blocking HTTP requests on libcurl and turns every failure into an HttpError with a kind.
 * Each public call builds a Sink and hands it to Impl::perform. perform sets the handle's options,
 * then follows redirects itself: curl's own following is off, and each target passes
 * redirectRefusal before anything is sent to it. The C callbacks onHeader and onBody feed the
 * Sink. The Sink keeps the body in memory up to kMaxAnswerSize or streams it to a device in
 * 4096-byte pieces, and it keeps any exception so that perform can rethrow it. Impl::transfer runs
 * the single easy handle inside a private multi handle, so a StopSignal can wake the wait at once.
 */
#include "core/http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

HttpError::HttpError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

// The parse offset is reduced by one to undo the added '['. The size check rejects a body that is
// several values: "1,2" parses as [1,2] with two elements. An empty body parses as [] with none.
QJsonValue HttpResponse::json() const {
    // QJsonDocument refuses a bare value at the top level; inside an array it takes any value.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson('[' + body + ']', &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1) {
        throw HttpError(HttpError::Kind::NotJson,
                        QStringLiteral("The answer is not JSON: %1 at offset %2")
                            .arg(error.errorString())
                            .arg(qMax(0, error.offset - 1)));
    }
    return doc.array().first();
}

// Matching is case-insensitive. For example, two "Set-Cookie" entries "a" and "b" give "a, b". An
// absent header and a header with an empty value both give an empty array.
QByteArray HttpResponse::header(QByteArrayView name) const {
    // Repeated fields read as one, joined the way HTTP allows.
    QByteArray value;
    bool found = false;
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            if (found) {
                value += ", ";
            }
            value += v;
            found = true;
        }
    }
    return value;
}

namespace {

// The unit of every write to a download's device, except the last shorter one written by
// Sink::finish.
constexpr qsizetype kPieceSize = 4096;

// Any code not listed falls to Other. A proxy counts as in use whenever the configured proxy
// string for the scheme is non-empty.
HttpError::Kind kindOf(CURLcode code, bool viaProxy) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Kind::Timeout;
        case CURLE_COULDNT_CONNECT:
            // With a proxy set, the only connection curl makes itself is the one to the proxy.
            return viaProxy ? HttpError::Kind::Proxy : HttpError::Kind::Connection;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return HttpError::Kind::Connection;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_PROXY:
            return HttpError::Kind::Proxy;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return HttpError::Kind::Tls;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HttpError::Kind::InvalidUrl;
        default:
            return HttpError::Kind::Other;
    }
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// On failure curl_slist_append returns null and leaves the old list intact; the guard stays its
// owner. On success the returned head may equal the old one, so release() must come first.
// Otherwise reset() would free the very list that grown still heads.
void append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    list.release();
    list.reset(grown);
}

// NUL is included because curl reads each header line as a C string, so a NUL would cut the line
// short.
bool hasLineBreak(QByteArrayView text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

// Matches names case-insensitively; perform uses it for Content-Type and Authorization.
bool hasHeader(const Headers& headers, QByteArrayView name) {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Any 3xx counts, including one without a Location header.
bool isRedirectStatus(long status) {
    return status >= 300 && status < 400;
}

// One answer's head and body as curl hands them over: the body into memory, or piece by piece
// into a device. Nothing may throw through curl, so the callbacks keep an exception here and
// end the transfer; perform() throws it again.
struct Sink {
    // Set by perform to the response it is filling; header lines and the head check write into it.
    HttpResponse* response = nullptr;
    CURL* curl = nullptr;
    // Null means the body stays in memory in response->body; non-null means a download.
    QIODevice* device = nullptr;
    // These may point to an empty std::function, so each is tested before it is called.
    const HttpClient::Progress* progress = nullptr;
    const HttpClient::HeadCheck* check = nullptr;
    // Never reset between redirect hops. Redirect bodies bypass wantBody, so its first call
    // concerns the final answer.
    bool headChecked = false;
    bool stopped = false;   // the head check declined the body
    bool tooLarge = false;  // a body kept in memory passed kMaxAnswerSize
    QString writeError;
    std::exception_ptr failure;
    QByteArray pending;  // the part of the current piece not yet written
    // A download's 3xx body: a redirect's, dropped when it is followed, else the answer's own.
    QByteArray held;
    // Counts only bytes already written to the device; it is the first argument to progress.
    qint64 received = 0;

    // Reports 0 until curl has read a status line.
    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // Runs the head check once; false when the body is not wanted.
    bool wantBody() {
        // The status is copied in here because perform fills response.status only after the
        // transfer. A false result from the check makes take return false, which ends the transfer
        // with CURLE_WRITE_ERROR.
        if (!headChecked) {
            headChecked = true;
            if (check != nullptr && *check) {
                response->status = status();
                stopped = !(*check)(*response);
            }
        }
        return !stopped;
    }

    // Curl reports -1 when the answer carries no Content-Length.
    qint64 total() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            return -1;
        }
        return length;
    }

    // errno is cleared first so that a stale value from earlier is not reported as the write's
    // reason.
    bool writePiece(const QByteArray& piece) {
        errno = 0;
        if (device->write(piece) != piece.size()) {
            // After a short write (a disk filling up) QFile knows no reason and says "Unknown
            // error"; the system's own is still in errno.
            const int code = errno;
            writeError =
                code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : device->errorString();
            return false;
        }
        received += piece.size();
        if (progress != nullptr && *progress) {
            (*progress)(received, total());
        }
        return true;
    }

    // Worked example: 1000 bytes pending and 5000 arriving make 6000. One 4096-byte piece is
    // written and 1904 bytes stay pending. Trimming once after the loop avoids shifting the buffer
    // per piece.
    bool stream(const char* data, qsizetype size) {
        pending.append(data, size);
        qsizetype offset = 0;
        while (pending.size() - offset >= kPieceSize) {
            if (!writePiece(pending.mid(offset, kPieceSize))) {
                return false;
            }
            offset += kPieceSize;
        }
        pending.remove(0, offset);
        return true;
    }

    // The cap test subtracts rather than adds, so it cannot overflow. memory.size() never exceeds
    // kMaxAnswerSize, so the right side stays non-negative. A 3xx body of a download goes to held,
    // so it never reaches the device if the redirect is followed.
    bool take(const char* data, qsizetype size) {
        if (device == nullptr || isRedirectStatus(status())) {
            QByteArray& memory = device == nullptr ? response->body : held;
            if (size > kMaxAnswerSize - memory.size()) {
                tooLarge = true;
                return false;
            }
            memory.append(data, size);
            return true;
        }
        return wantBody() && stream(data, size);
    }

    // Lines without a colon, such as the blank line ending the head, are dropped. A status line
    // clears the headers: after "HTTP/1.1 100 Continue" and then "HTTP/1.1 200 OK", only the 200's
    // headers remain.
    void takeHeader(const QByteArray& raw) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("HTTP/")) {
            // A new answer begins (after an interim answer): only the last one counts.
            response->headers.clear();
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            response->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }

    // The final answer's end: the rest of its body goes out.
    bool finish() {
        // For a final 3xx answer, its held body is streamed now, after the head check. The
        // trailing short piece is then written, and exchange leaves pending empty.
        if (device == nullptr || !wantBody()) {
            return true;
        }
        if (!stream(held.constData(), held.size())) {
            return false;
        }
        held.clear();
        return pending.isEmpty() || writePiece(std::exchange(pending, {}));
    }
};

// Returning anything other than size * count makes curl stop the transfer with CURLE_WRITE_ERROR.
// perform then looks at the Sink's flags and failure to tell why.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    try {
        return sink->take(data, qsizetype(size * count)) ? size * count : 0;
    } catch (...) {
        sink->failure = std::current_exception();
        return 0;
    }
}

// Returning 0 aborts the transfer in the same way; a kept exception is rethrown by perform.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    try {
        sink->takeHeader(QByteArray(data, qsizetype(size * count)));
        return size * count;
    } catch (...) {
        sink->failure = std::current_exception();
        return 0;
    }
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The text is copied into the result before curl_free releases curl's buffer.
QByteArray urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return {};
    }
    QByteArray result(text);
    curl_free(text);
    return result;
}

// "scheme://host:port" of `location` resolved against `base` the way curl resolves a redirect;
// empty when either does not parse.
QByteArray originOf(const QByteArray& base, const QByteArray& location) {
    const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (url == nullptr ||
        curl_url_set(url.get(), CURLUPART_URL, base.constData(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.constData(),
                     CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK) {
        return {};
    }
    const QByteArray scheme = urlPart(url.get(), CURLUPART_SCHEME).toLower();
    const QByteArray host = urlPart(url.get(), CURLUPART_HOST).toLower();
    const QByteArray port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme.isEmpty() || host.isEmpty() || port.isEmpty()) {
        return {};
    }
    return scheme + "://" + host + ':' + port;
}

// Why a redirect from `from` to `location` is not followed; empty when it is.
QString redirectRefusal(const QByteArray& from, const QByteArray& location, bool credentials) {
    const QByteArray origin = originOf(from, from);
    const QByteArray target = originOf(from, location);
    if (!origin.isEmpty() && origin == target) {
        return {};
    }
    const QString shownTarget =
        target.isEmpty() ? QStringLiteral("an unusable address") : QString::fromUtf8(target);
    if (credentials) {
        return QStringLiteral(
                   "Redirect refused: a request with credentials stays with %1 and does not go "
                   "to %2")
            .arg(QString::fromUtf8(origin), shownTarget);
    }
    if (target.startsWith("https://")) {
        return {};
    }
    return QStringLiteral(
               "Redirect refused: from %1 only over HTTPS or to the same origin, not to %2")
        .arg(QString::fromUtf8(origin), shownTarget);
}

QByteArray schemeOf(const QByteArray& url) {
    const qsizetype end = url.indexOf("://");
    return end <= 0 ? QByteArray() : url.left(end).toLower();
}

}  // namespace

// Applies the same decision that perform makes before following a redirect.
bool redirectAllowed(const QString& from, const QString& location, bool credentials) {
    return redirectRefusal(from.toUtf8(), location.toUtf8(), credentials).isEmpty();
}

// One easy handle and one multi handle for the client's lifetime. They are reused by every
// request, which is why the client must not be shared between threads.
struct HttpClient::Impl {
    // The transfer runs in a multi handle of its own, so that a stop can wake its wait at once;
    // the multi handle also keeps the connections between requests.
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    // Curl writes its detailed message here; perform empties it before each hop, and failure()
    // prefers it.
    char errorText[CURL_ERROR_SIZE] = {};

    Impl() {
        // Global initialisation runs once per process, even when clients are created on several
        // threads.
        static std::once_flag globalInit;
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        curl = curl_easy_init();
        // Both handles are released here because a constructor that throws never runs the
        // destructor.
        if (multi == nullptr || curl == nullptr) {
            curl_easy_cleanup(curl);
            curl_multi_cleanup(multi);
            throw HttpError(HttpError::Kind::Other, QStringLiteral("curl_easy_init failed"));
        }
    }
    ~Impl() {
        curl_easy_cleanup(curl);
        curl_multi_cleanup(multi);
    }

    // curl_easy_perform, but ended at once by a requested stop.
    CURLcode transfer(const StopSignal* stop) {
        // A stop already requested means nothing is sent at all.
        if (stop != nullptr && stop->requested()) {
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("Request cancelled"));
        }
        std::optional<StopSignal::Watch> watch;
        if (stop != nullptr) {
            // The watch lives until transfer returns. Its callback wakes curl_multi_poll so that
            // the loop below sees the stop without waiting out the poll.
            watch.emplace(*stop, [m = multi] { curl_multi_wakeup(m); });
        }
        if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
            throw HttpError(HttpError::Kind::Other, QStringLiteral("curl_multi_add_handle failed"));
        }
        CURLcode result = CURLE_OK;
        bool cancelled = false;
        for (;;) {
            int running = 0;
            CURLMcode code = curl_multi_perform(multi, &running);
            // The multi handle holds only this easy handle, so zero running transfers means this
            // one has ended. Its result comes from the DONE message.
            if (code == CURLM_OK && running == 0) {
                int left = 0;
                while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                        result = message->data.result;
                    }
                }
                break;
            }
            if (stop != nullptr && stop->requested()) {
                cancelled = true;
                break;
            }
            if (code == CURLM_OK) {
                // Curl shortens the wait to its own next deadline.
                code = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
            if (code != CURLM_OK) {
                curl_multi_remove_handle(multi, curl);
                throw HttpError(HttpError::Kind::Other,
                                QString::fromUtf8(curl_multi_strerror(code)));
            }
        }
        // Removing a transfer that has not ended closes its connection.
        curl_multi_remove_handle(multi, curl);
        // The handle is already removed, so the next transfer can add it again.
        if (cancelled) {
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("Request cancelled"));
        }
        return result;
    }

    HttpResponse perform(const QString& url, const QByteArray* postBody,
                         const QByteArray& contentType, const RequestOptions& options, Sink& sink,
                         bool streaming) {
        // A URL without a scheme is refused here, before curl would guess one.
        QByteArray current = url.toUtf8();
        if (schemeOf(current).isEmpty()) {
            throw HttpError(HttpError::Kind::InvalidUrl,
                            QStringLiteral("Invalid URL '%1': no scheme supplied").arg(url));
        }

        // Reset keeps the open connections, so consecutive requests to one host reuse them.
        curl_easy_reset(curl);
        HttpResponse response;
        sink.response = &response;
        sink.curl = curl;

        // Keeps curl from using signals for its time-outs, which would not work on a thread other
        // than the main one.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        // Redirects are followed here, from the address curl itself would go to, so that the
        // rules are checked before anything goes there.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // The URL comes from a settings file: nothing but HTTP(S).
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Both the certificate chain and the host name must match, or the transfer fails as Tls.
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
        // Windows has no CA bundle file; its own certificate store decides.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

        // The lists must outlive every transfer that uses them; the guards free them when perform
        // returns.
        Slist headerList;
        for (const auto& [name, value] : options.headers) {
            // A value read from a file (the token) must not smuggle in further header lines.
            if (name.isEmpty() || name.contains(':') || hasLineBreak(name) || hasLineBreak(value)) {
                throw HttpError(HttpError::Kind::Other,
                                QStringLiteral("invalid header %1: line breaks and NUL are not "
                                               "allowed in header names or values")
                                    .arg(QString::fromLatin1(name.left(64))));
            }
            // curl drops "Name:" with nothing after it; "Name;" sends the empty value.
            append(headerList, value.isEmpty() ? name + ';' : name + ": " + value);
        }
        // A separate list is kept for POST so that a GET after a 301, 302 or 303 sends no
        // Content-Type. The empty "Expect:" stops curl from waiting for a 100-continue before
        // sending the body.
        Slist postHeaderList;
        if (postBody != nullptr) {
            for (const curl_slist* h = headerList.get(); h != nullptr; h = h->next) {
                append(postHeaderList, h->data);
            }
            if (!contentType.isEmpty() && !hasHeader(options.headers, "Content-Type")) {
                append(postHeaderList, "Content-Type: " + contentType);
            }
            append(postHeaderList, "Expect:");
        }

        // Fixed for the whole request: a POST that becomes a GET after a redirect still counts as
        // carrying credentials.
        const bool credentials = postBody != nullptr || hasHeader(options.headers, "Authorization");
        std::optional<std::chrono::steady_clock::time_point> deadline;
        // Example: a 1500 ms limit on a download gives a 1500 ms connect limit and a 2-second
        // low-speed window. With lowSpeedLimit 0, the window needs at least 1 byte per second.
        if (options.timeout.count() > 0) {
            const long ms = long(options.timeout.count());
            if (streaming) {
                // A long download is fine as long as it keeps moving.
                curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT,
                                 long(std::max<qint64>(1, options.lowSpeedLimit)));
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));
            } else {
                // The limit holds for the request with all its redirects.
                deadline = std::chrono::steady_clock::now() + options.timeout;
            }
        }

        bool post = postBody != nullptr;
        // redirects counts hops already followed; current is the URL of this hop.
        for (int redirects = 0;; ++redirects) {
            const QByteArray scheme = schemeOf(current);
            // An empty entry is a direct connection; "" also keeps curl from the environment's
            // proxy variables, so the configured map alone decides.
            QByteArray proxy;
            // Any other scheme leaves the proxy empty, and the protocol restriction then fails the
            // transfer as InvalidUrl.
            if (scheme == "https") {
                proxy = options.proxies.https.toUtf8();
            } else if (scheme == "http") {
                proxy = options.proxies.http.toUtf8();
            }
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());
            curl_easy_setopt(curl, CURLOPT_URL, current.constData());
            // The method and headers are set on every hop, because the handle keeps options from
            // the previous hop. HTTPGET undoes a POST after a method switch.
            if (post) {
                curl_easy_setopt(curl, CURLOPT_POST, 1L);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody->size()));
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, postBody->constData());
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, postHeaderList.get());
            } else {
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
                curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
            }
            // Each hop gets what is left of the request's limit. With 10000 ms and a first hop
            // taking 4000 ms, the second hop gets 6000 ms.
            if (deadline) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    throw HttpError(HttpError::Kind::Timeout,
                                    QStringLiteral("Operation timed out after %1 milliseconds")
                                        .arg(options.timeout.count()));
                }
                curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(left.count()));
            }

            // Everything a previous hop collected is dropped, so the final answer carries only its
            // own headers and body.
            errorText[0] = '\0';
            response.headers.clear();
            response.body.clear();
            sink.held.clear();
            const CURLcode code = transfer(options.stop);
            // The status is read before the checks, so an answer stopped by the head check still
            // returns with it.
            response.status = sink.status();
            // Callback exceptions come first, since curl reports each of them only as
            // CURLE_WRITE_ERROR.
            if (sink.failure) {
                std::rethrow_exception(sink.failure);
            }
            if (sink.tooLarge) {
                throw HttpError(
                    HttpError::Kind::TooLarge,
                    QStringLiteral("Die Antwort ist größer als %1 MiB.").arg(kMaxAnswerSize >> 20));
            }
            // The head check declined the body: the answer comes back with status and headers and
            // nothing written.
            if (code == CURLE_WRITE_ERROR && sink.stopped) {
                return response;
            }
            if (code == CURLE_WRITE_ERROR && !sink.writeError.isEmpty()) {
                throw HttpError(HttpError::Kind::Other, sink.writeError);
            }
            if (code != CURLE_OK) {
                throw failure(code, proxy, scheme);
            }

            const char* next = nullptr;
            // Even with following off, curl reports the absolute URL it would go to; the pointer
            // is copied into target before the next hop.
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr || !isRedirectStatus(response.status)) {
                break;
            }
            // With kMaxRedirects at 30, thirty redirects are followed and a thirty-first redirect
            // answer throws.
            if (redirects == kMaxRedirects) {
                throw HttpError(
                    HttpError::Kind::Other,
                    QStringLiteral("Maximum (%1) redirects followed").arg(kMaxRedirects));
            }
            const QByteArray target(next);
            if (const QString refusal = redirectRefusal(current, target, credentials);
                !refusal.isEmpty()) {
                throw HttpError(HttpError::Kind::Connection, refusal);
            }
            // As curl and browsers do: a form goes on as a GET, except after a 307 or 308.
            if (response.status == 301 || response.status == 302 || response.status == 303) {
                post = false;
            }
            current = target;
        }
        // Runs only for the final answer: it flushes held and pending data to the device, or runs
        // the head check for an empty body.
        if (!sink.finish()) {
            throw HttpError(HttpError::Kind::Other, sink.writeError);
        }
        return response;
    }

    // A connection failure through a proxy on an https URL becomes a Proxy failure when the TLS
    // handshake time is still zero.
    HttpError failure(CURLcode code, const QByteArray& proxy, const QByteArray& scheme) {
        const QString text = errorText[0] != '\0' ? QString::fromUtf8(errorText).trimmed()
                                                  : QString::fromUtf8(curl_easy_strerror(code));
        HttpError::Kind kind = kindOf(code, !proxy.isEmpty());
        curl_off_t tlsDone = 0;
        if (kind == HttpError::Kind::Connection && !proxy.isEmpty() && scheme == "https" &&
            curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &tlsDone) == CURLE_OK &&
            tlsDone == 0) {
            // The tunnel through the proxy never stood.
            kind = HttpError::Kind::Proxy;
        }
        return HttpError(kind, text);
    }
};

// Impl's constructor throws HttpError when curl cannot create its handles.
HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

// A fresh Sink without a device keeps the body in memory, capped at kMaxAnswerSize.
HttpResponse HttpClient::get(const QString& url, const RequestOptions& options) {
    Sink sink;
    return impl_->perform(url, nullptr, {}, options, sink, false);
}

HttpResponse HttpClient::postForm(const QString& url, const QList<QPair<QString, QString>>& fields,
                                  const RequestOptions& options) {
    // curl_easy_escape percent-encodes every byte except letters, digits and "-._~". So a space
    // becomes "%20", not "+".
    auto escape = [this](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        char* escaped = curl_easy_escape(impl_->curl, utf8.constData(), int(utf8.size()));
        if (escaped == nullptr) {
            throw std::bad_alloc();
        }
        QByteArray result(escaped);
        curl_free(escaped);
        return result;
    };
    // Example: the fields ("a b", "1&2") and ("c", "") give "a%20b=1%262&c=".
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) {
            body += '&';
        }
        body += escape(name) + '=' + escape(value);
    }
    Sink sink;
    return impl_->perform(url, &body, "application/x-www-form-urlencoded", options, sink, false);
}

HttpResponse HttpClient::postJson(const QString& url, const QByteArray& json,
                                  const RequestOptions& options) {
    Sink sink;
    return impl_->perform(url, &json, "application/json", options, sink, false);
}

HttpResponse HttpClient::download(const QString& url, QIODevice& out, const RequestOptions& options,
                                  const Progress& progress) {
    // Passes an empty check; wantBody skips an empty function, so the body is always wanted.
    return download(url, out, options, progress, {});
}

HttpResponse HttpClient::download(const QString& url, QIODevice& out, const RequestOptions& options,
                                  const Progress& progress, const HeadCheck& check) {
    // The Sink points at the caller's progress and check functions; they stay alive because
    // perform returns only after the transfer ends.
    Sink sink;
    sink.device = &out;
    sink.progress = &progress;
    sink.check = &check;
    return impl_->perform(url, nullptr, {}, options, sink, true);
}

}  // namespace core
