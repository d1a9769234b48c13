/*
 * Formats texts, string lists, nested rows and raw bytes as quoted literals with escapes, so that
 * no control character reaches the output unescaped. text and bytes share namedEscape; list and
 * rows build on text, joining the parts with ", " inside brackets.
 */
#include "core/pyrepr.h"

namespace core::pyrepr {

namespace {

// The escapes that texts and bytes share; nullptr for any other character.
const char* namedEscape(char32_t c) {
    switch (c) {
        case '\\':
            return "\\\\";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

}  // namespace

QString text(const QString& value) {
    QString out;
    out.reserve(value.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : value) {
        // The QChar is one UTF-16 unit, so characters at or above 0x80, surrogate halves included,
        // fall through unescaped.
        if (const char* escape = namedEscape(c.unicode())) {
            out += QLatin1String(escape);
        } else if (c == QLatin1Char('\'')) {
            out += QStringLiteral("\\'");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            // U+0001 becomes \x01, padded to two hex digits; DEL becomes \x7f.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    out += QLatin1Char('\'');
    return out;
}

QString list(const QStringList& values) {
    QStringList parts;
    parts.reserve(values.size());
    for (const QString& value : values) {
        parts << text(value);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString rows(const std::vector<QStringList>& values) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(values.size()));
    for (const QStringList& row : values) {
        parts << list(row);
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString bytes(QByteArrayView value) {
    // Double quotes only when they avoid escaping: "it's" gives b"it's", but a view holding both
    // quote kinds keeps single quotes and escapes them.
    const char quote = value.contains('\'') && !value.contains('"') ? '"' : '\'';
    QByteArray out;
    out.reserve(value.size() + 3);
    out += 'b';
    out += quote;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (const char* escape = namedEscape(u)) {
            out += escape;
        } else if (c == quote) {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            // Byte 0xc3 gives c then 3.
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else {
            out += c;
        }
    }
    out += quote;
    // Every byte written is ASCII, so Latin-1 decoding keeps it exactly.
    return QString::fromLatin1(out);
}

}  // namespace core::pyrepr
