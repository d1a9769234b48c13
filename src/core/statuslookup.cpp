/*
 * Builds the lookup address and GETs it through the HttpClient. An error status or a client
 * failure becomes LookupFailed, and a cancellation passes through unchanged; member reads a nested
 * JSON object.
 */
#include "core/statuslookup.h"

#include <QUrl>

namespace core::statuslookup {

QString url(const QString& api_url, const QString& uuid) {
    return api_url + QStringLiteral("/api/qr-codes/find-by-qrcode/") +
           QString::fromLatin1(QUrl::toPercentEncoding(uuid));
}

QJsonValue find(HttpClient& client, const QString& api_url, const QString& uuid,
                const RequestOptions& options) {
    const QString address = url(api_url, uuid);
    try {
        const HttpResponse response = client.get(address, options);
        // For example, 404 gives "404 Client Error for url: <address>" with answered true. The
        // second arg call fills %2 and %3 together.
        if (response.status >= 400 && response.status <= 599) {
            throw LookupFailed(QStringLiteral("%1 %2 Error for url: %3")
                                   .arg(response.status)
                                   .arg(response.status < 500 ? QStringLiteral("Client")
                                                              : QStringLiteral("Server"),
                                        address)
                                   .toStdString(),
                               true);
        }
        return response.json();
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::Cancelled) {
            throw;
        }
        // Only NotJson and TooLarge count as answered; every other kind means no answer came.
        throw LookupFailed(e.what(), e.kind() == HttpError::Kind::NotJson ||
                                         e.kind() == HttpError::Kind::TooLarge);
    }
}

QJsonObject member(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    // Only an absent member gives an empty object; a JSON null is not an object and throws.
    if (value.isUndefined()) {
        return {};
    }
    if (!value.isObject()) {
        throw std::runtime_error(QStringLiteral("'%1' ist kein Objekt").arg(name).toStdString());
    }
    return value.toObject();
}

}  // namespace core::statuslookup
