#pragma once

#include "core/http.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

// The web API's status lookup of one QR code, as the background synchronisation and the record
// screen's manual refresh ask it.
namespace core::statuslookup {

// A lookup that failed. answered(): the web API answered, with an error status or a body that is
// not JSON or too large; otherwise no answer came at all (refused, timed out, proxy or TLS
// failure), and the next lookup would most likely meet the same.
class LookupFailed : public std::runtime_error {
public:
    LookupFailed(const std::string& message, bool answered)
        : std::runtime_error(message), answered_(answered) {}
    bool answered() const { return answered_; }

private:
    bool answered_;
};

// API.url, the lookup's path and the UUID, percent-encoded: a UUID from the shared file may
// only ever name a path segment.
QString url(const QString& api_url, const QString& uuid);

// GETs the code's status with `options` (its headers should carry the Authorization) and returns
// the answer's JSON. Throws LookupFailed for a status from 400 to 599, a body that is not JSON
// or larger than kMaxAnswerSize, and every failure to get an answer, except a stop through
// options.stop, which throws HttpError (Cancelled).
QJsonValue find(HttpClient& client, const QString& api_url, const QString& uuid,
                const RequestOptions& options);

// The object under `name`; an empty object when there is none. Throws std::runtime_error when
// the member is not an object.
QJsonObject member(const QJsonObject& object, const QString& name);

}  // namespace core::statuslookup
