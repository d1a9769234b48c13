#include "core/http.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

namespace core {

HttpError::HttpError(Kind kind, const QString& message)
    : std::runtime_error(message.toStdString()), kind_(kind) {}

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

constexpr qsizetype kPieceSize = 4096;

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

void append(Slist& list, const QByteArray& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.constData());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    list.release();
    list.reset(grown);
}

bool hasLineBreak(QByteArrayView text) {
    return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

bool hasHeader(const Headers& headers, QByteArrayView name) {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// Where the body goes: into memory, or piece by piece into a device.
struct Sink {
    HttpResponse* response = nullptr;
    CURL* curl = nullptr;
    QIODevice* device = nullptr;
    const HttpClient::Progress* progress = nullptr;
    const HttpClient::HeadCheck* check = nullptr;
    bool headChecked = false;
    bool stopped = false;  // the head check declined the body
    QString writeError;
    QByteArray pending;  // the part of the current piece not yet written
    qint64 received = 0;

    // Runs the head check once; false when the body is not wanted.
    bool wantBody() {
        if (!headChecked) {
            headChecked = true;
            if (check != nullptr && *check) {
                long status = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
                response->status = status;
                stopped = !(*check)(*response);
            }
        }
        return !stopped;
    }

    qint64 total() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            return -1;
        }
        return length;
    }

    bool writePiece(const QByteArray& piece) {
        if (device->write(piece) != piece.size()) {
            writeError = device->errorString();
            return false;
        }
        received += piece.size();
        if (progress != nullptr && *progress) {
            (*progress)(received, total());
        }
        return true;
    }

    bool take(const char* data, size_t size) {
        if (!wantBody()) {
            return false;
        }
        if (device == nullptr) {
            response->body.append(data, qsizetype(size));
            return true;
        }
        pending.append(data, qsizetype(size));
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

    bool finish() {
        if (!wantBody() || device == nullptr || pending.isEmpty()) {
            return true;
        }
        return writePiece(std::exchange(pending, {}));
    }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    return sink->take(data, size * count) ? size * count : 0;
}

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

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

// The answers' heads; for a request with credentials also the guard of its redirects.
struct Head {
    HttpResponse* response = nullptr;
    CURL* curl = nullptr;
    bool sameOriginOnly = false;
    bool redirect = false;  // the current answer is a 3xx
    bool locationSeen = false;
    QString refused;  // why a redirect was refused
};

// Curl follows the first Location of a 3xx answer once the answer has ended; refusing it here,
// while its head arrives, stops the transfer before anything goes to the new address.
bool redirectAllowed(Head& head, const QByteArray& location) {
    const char* current = nullptr;
    curl_easy_getinfo(head.curl, CURLINFO_EFFECTIVE_URL, &current);
    const QByteArray from = originOf(current, current);
    const QByteArray to = originOf(current, location);
    if (!from.isEmpty() && from == to) {
        return true;
    }
    head.refused =
        QStringLiteral(
            "Redirect refused: a request with credentials stays with %1 and "
            "does not go to %2")
            .arg(QString::fromUtf8(from),
                 to.isEmpty() ? QStringLiteral("an unusable address") : QString::fromUtf8(to));
    return false;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* head = static_cast<Head*>(user);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer begins (after a redirect or an interim answer): only the last one counts.
        head->response->headers.clear();
        const int status = line.split(' ').value(1).toInt();
        head->redirect = status >= 300 && status < 400;
        head->locationSeen = false;
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        head->response->headers.append({name, value});
        if (head->sameOriginOnly && head->redirect && !head->locationSeen &&
            name.compare("Location", Qt::CaseInsensitive) == 0) {
            head->locationSeen = true;
            if (!redirectAllowed(*head, value)) {
                return 0;
            }
        }
    }
    return size * count;
}

}  // namespace

bool sameOrigin(const QString& from, const QString& location) {
    const QByteArray base = from.toUtf8();
    const QByteArray origin = originOf(base, base);
    return !origin.isEmpty() && origin == originOf(base, location.toUtf8());
}

struct HttpClient::Impl {
    // The transfer runs in a multi handle of its own, so that a stop can wake its wait at once;
    // the multi handle also keeps the connections between requests.
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    Impl() {
        static std::once_flag globalInit;
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi = curl_multi_init();
        curl = curl_easy_init();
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
        if (stop != nullptr && stop->requested()) {
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("Request cancelled"));
        }
        std::optional<StopSignal::Watch> watch;
        if (stop != nullptr) {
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
        if (cancelled) {
            throw HttpError(HttpError::Kind::Cancelled, QStringLiteral("Request cancelled"));
        }
        return result;
    }

    HttpResponse perform(const QString& url, const QByteArray* postBody,
                         const QByteArray& contentType, const RequestOptions& options, Sink& sink,
                         bool streaming) {
        const QByteArray urlBytes = url.toUtf8();
        const qsizetype schemeEnd = urlBytes.indexOf("://");
        if (schemeEnd <= 0) {
            throw HttpError(HttpError::Kind::InvalidUrl,
                            QStringLiteral("Invalid URL '%1': no scheme supplied").arg(url));
        }
        const QByteArray scheme = urlBytes.left(schemeEnd).toLower();

        // Reset keeps the open connections, so consecutive requests to one host reuse them.
        curl_easy_reset(curl);
        errorText[0] = '\0';
        HttpResponse response;
        sink.response = &response;
        sink.curl = curl;

        curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
        // The URL comes from a settings file: nothing but HTTP(S), not even through a redirect.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
        // Windows has no CA bundle file; its own certificate store decides.
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_NATIVE_CA));
#endif

        // An empty entry is a direct connection; "" also keeps curl from the environment's
        // proxy variables, so the configured map alone decides.
        QByteArray proxy;
        if (scheme == "https") {
            proxy = options.proxies.https.toUtf8();
        } else if (scheme == "http") {
            proxy = options.proxies.http.toUtf8();
        }
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy.constData());

        if (options.timeout.count() > 0) {
            const long ms = long(options.timeout.count());
            if (streaming) {
                // A long download on a slow line is fine; only a stalled one ends.
                curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
                curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (ms + 999) / 1000));
            } else {
                curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
            }
        }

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
        if (postBody != nullptr) {
            if (!contentType.isEmpty() && !hasHeader(options.headers, "Content-Type")) {
                append(headerList, "Content-Type: " + contentType);
            }
            append(headerList, "Expect:");
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postBody->size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, postBody->constData());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());

        Head head;
        head.response = &response;
        head.curl = curl;
        head.sameOriginOnly = postBody != nullptr || hasHeader(options.headers, "Authorization");
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &head);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

        const CURLcode code = transfer(options.stop);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        if (!head.refused.isEmpty()) {
            throw HttpError(HttpError::Kind::Connection, head.refused);
        }
        if (code == CURLE_WRITE_ERROR && sink.stopped) {
            return response;
        }
        if (code == CURLE_WRITE_ERROR && !sink.writeError.isEmpty()) {
            throw HttpError(HttpError::Kind::Other, sink.writeError);
        }
        if (code != CURLE_OK) {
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
            throw HttpError(kind, text);
        }
        if (!sink.finish()) {
            throw HttpError(HttpError::Kind::Other, sink.writeError);
        }
        return response;
    }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::get(const QString& url, const RequestOptions& options) {
    Sink sink;
    return impl_->perform(url, nullptr, {}, options, sink, false);
}

HttpResponse HttpClient::postForm(const QString& url, const QList<QPair<QString, QString>>& fields,
                                  const RequestOptions& options) {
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
    return download(url, out, options, progress, {});
}

HttpResponse HttpClient::download(const QString& url, QIODevice& out, const RequestOptions& options,
                                  const Progress& progress, const HeadCheck& check) {
    Sink sink;
    sink.device = &out;
    sink.progress = &progress;
    sink.check = &check;
    return impl_->perform(url, nullptr, {}, options, sink, true);
}

}  // namespace core
