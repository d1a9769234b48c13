#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace core::json {

// A JSON string literal as the web API expects it: every non-ASCII character as a \uXXXX escape
// (surrogate pairs beyond the BMP), control characters escaped.
QByteArray quote(const QString& text);

// The body of the QR-code creation: {"data": {"QRCode": "<uuid>", "Status": "g\u00fcltig"}}.
QByteArray creationBody(const QString& uuid, const QString& status = QStringLiteral("gültig"));

// The longest text of an answer that goes into the QR-code file. The web API's times are
// ISO 8601 texts such as "2024-05-01T10:00:00.000Z" (24 characters; with a nanosecond fraction
// and an offset still under 40) and its statuses single words such as "verwendet".
inline constexpr qsizetype kMaxStoredText = 64;

// A text of an answer that is unfit for the QR-code file.
class UnfitText : public std::runtime_error {
public:
    explicit UnfitText(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A text of an answer (a creation or change time, a status) that is to be stored in the QR-code
// file, returned as it is. Throws UnfitText, naming the member `name` but not quoting the text,
// for one longer than kMaxStoredText characters, one holding a control character (line breaks
// and NUL among them) and one holding a lone surrogate escape, which no file write could take.
QString storable(const QString& text, const char* name);

// A text of an answer as a file in a Unicode encoding can hold it: JSON lets a surrogate escape
// such as "\ud800" stand alone, which no such encoding writes, so every lone surrogate becomes
// U+FFFD, the replacement character. Pairs stay as they are.
QString wellFormed(QString text);

}  // namespace core::json
