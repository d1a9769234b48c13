/*
 * Turns texts into JSON string literals for the web API and checks or repairs texts taken from its
 * answers. quote escapes one UTF-16 code unit at a time, and creationBody joins two quoted texts
 * into the QR-code creation body. storable only checks and hands back its input unchanged or
 * throws, while wellFormed changes the text itself, swapping lone surrogates for U+FFFD.
 */
#include "core/jsontext.h"

namespace core::json {

QByteArray quote(const QString& text) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    // Two extra bytes cover the quotes; every escape makes the output longer, so this is only a
    // starting size.
    out.reserve(text.size() + 2);
    out += '"';
    // UTF-16 code units map one to one onto the escapes, so characters beyond the BMP come out
    // as their surrogate pair.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (u >= 0x20 && u <= 0x7e) {
                    out += char(u);
                } else {
                    out += "\\u";
                    out += hex[(u >> 12) & 0xf];
                    out += hex[(u >> 8) & 0xf];
                    out += hex[(u >> 4) & 0xf];
                    out += hex[u & 0xf];
                }
        }
    }
    out += '"';
    return out;
}

QByteArray creationBody(const QString& uuid, const QString& status) {
    return "{\"data\": {\"QRCode\": " + quote(uuid) + ", \"Status\": " + quote(status) + "}}";
}

QString storable(const QString& text, const char* name) {
    const QString member = QString::fromLatin1(name);
    qsizetype characters = 0;
    QChar previous;
    for (const QChar c : text) {
        // A surrogate pair is one character.
        const bool pairEnd = c.isLowSurrogate() && previous.isHighSurrogate();
        // The low half of a pair is not counted, so an emoji counts as one character: 64
        // characters pass and the 65th throws.
        if (!pairEnd && ++characters > kMaxStoredText) {
            throw UnfitText(
                QStringLiteral("'%1' ist länger als %2 Zeichen").arg(member).arg(kMaxStoredText));
        }
        if (c.category() == QChar::Other_Control) {
            throw UnfitText(QStringLiteral("'%1' enthält ein Steuerzeichen").arg(member));
        }
        previous = c;
    }
    // This runs after the loop, so a text that is too long or holds a control character reports
    // that before any lone surrogate.
    if (!QStringView(text).isValidUtf16()) {
        throw UnfitText(QStringLiteral("'%1' ist kein gültiger Text").arg(member));
    }
    return text;
}

QString wellFormed(QString text) {
    if (QStringView(text).isValidUtf16()) {
        return text;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        } else if (text[i].isSurrogate()) {
            text[i] = QChar::ReplacementCharacter;
        }
    }
    return text;
}

}  // namespace core::json
