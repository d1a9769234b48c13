#pragma once

#include <QByteArray>
#include <QString>

namespace core::json {

// A JSON string literal as the web API expects it: every non-ASCII character as a \uXXXX escape
// (surrogate pairs beyond the BMP), control characters escaped.
QByteArray quote(const QString& text);

// The body of the QR-code creation: {"data": {"QRCode": "<uuid>", "Status": "g\u00fcltig"}}.
QByteArray creationBody(const QString& uuid, const QString& status = QStringLiteral("gültig"));

}  // namespace core::json
