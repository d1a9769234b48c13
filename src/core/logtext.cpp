#include "core/logtext.h"

#include "core/utf8.h"

#include <QChar>

#include <algorithm>
#include <cstring>

namespace core::logtext {

namespace {

// What repr escapes: Python's "not printable" (control, format, private-use, unassigned and
// separator characters other than the blank).
bool isPrintable(char32_t cp) {
    if (cp == U' ') {
        return true;
    }
    switch (QChar::category(cp)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_PrivateUse:
        case QChar::Other_NotAssigned:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            return true;
    }
}

void appendEscaped(QString& out, char32_t cp) {
    switch (cp) {
        case U'\n':
            out += QLatin1String("\\n");
            return;
        case U'\r':
            out += QLatin1String("\\r");
            return;
        case U'\t':
            out += QLatin1String("\\t");
            return;
        default:
            break;
    }
    if (cp < 0x100) {
        out += QStringLiteral("\\x%1").arg(static_cast<uint>(cp), 2, 16, QLatin1Char('0'));
    } else if (cp < 0x10000) {
        out += QStringLiteral("\\u%1").arg(static_cast<uint>(cp), 4, 16, QLatin1Char('0'));
    } else {
        out += QStringLiteral("\\U%1").arg(static_cast<uint>(cp), 8, 16, QLatin1Char('0'));
    }
}

// Walks the text by code point; a lone surrogate is a code point of its own.
template <typename Visit>
void forEachCodePoint(QStringView text, Visit&& visit) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            visit(QChar::surrogateToUcs4(u, text[i + 1].unicode()), text.sliced(i, 2));
            ++i;
        } else {
            visit(char32_t{u}, text.sliced(i, 1));
        }
    }
}

// The text between repr's quotes.
void appendQuotedText(QString& out, QStringView text, QChar quote) {
    forEachCodePoint(text, [&out, quote](char32_t cp, QStringView units) {
        if (cp == quote.unicode() || cp == U'\\') {
            out += u'\\';
            out += units;
        } else if (isPrintable(cp)) {
            out += units;
        } else {
            appendEscaped(out, cp);
        }
    });
}

// appendQuotedText for valid UTF-8, into UTF-8: the characters that stand as they are keep
// their bytes, without a detour through UTF-16.
void appendQuotedUtf8(QByteArray& out, QByteArrayView utf8, char quote) {
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    const char* run = p;  // bytes from here on are copied as they are
    auto byte = [&p](int i) { return char32_t(static_cast<unsigned char>(p[i]) & 0x3F); };
    while (p < end) {
        const auto lead = static_cast<unsigned char>(*p);
        qsizetype length = 1;
        char32_t cp = lead;
        if (lead >= 0xF0) {
            length = 4;
            cp = (char32_t(lead & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3);
        } else if (lead >= 0xE0) {
            length = 3;
            cp = (char32_t(lead & 0x0F) << 12) | (byte(1) << 6) | byte(2);
        } else if (lead >= 0x80) {
            length = 2;
            cp = (char32_t(lead & 0x1F) << 6) | byte(1);
        }
        const bool asIs = cp < 0x80
                              ? cp >= 0x20 && cp < 0x7f && cp != char32_t(quote) && cp != U'\\'
                              : isPrintable(cp);
        if (!asIs) {
            out.append(run, p - run);
            if (cp == char32_t(quote) || cp == U'\\') {
                out.append('\\');
                out.append(*p);
            } else {
                QString escaped;
                appendEscaped(escaped, cp);
                out.append(escaped.toLatin1());
            }
            run = p + length;
        }
        p += length;
    }
    out.append(run, end - run);
}

bool isJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the JSON string that opens with the quote at `at` reads as "jwt" to the program's JSON
// reader (QJsonDocument); `end` is then the place after its closing quote. That reader takes each
// letter as itself, as a \uXXXX escape of it (hex digits in either case), and as a backslash
// before it, where that is no escape of another character: it reads "\j" and "\w" as the
// letters, "\t" as a tab.
bool isTokenName(QByteArrayView text, qsizetype at, qsizetype& end) {
    static constexpr QByteArrayView kOtherEscapes = "\"\\/bfnrtu";
    qsizetype i = at + 1;
    for (const char letter : {'j', 'w', 't'}) {
        if (i < text.size() && text[i] == letter) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || text[i] != '\\') {
            return false;
        }
        if (text[i + 1] == letter && !kOtherEscapes.contains(letter)) {
            i += 2;
            continue;
        }
        if (text[i + 1] != 'u' || i + 6 > text.size()) {
            return false;
        }
        const QByteArrayView hex = text.sliced(i + 2, 4);
        if (!std::all_of(hex.begin(), hex.end(), isHexDigit) ||
            QByteArray(hex.data(), hex.size()).toUShort(nullptr, 16) != letter) {
            return false;
        }
        i += 6;
    }
    if (i >= text.size() || text[i] != '"') {
        return false;
    }
    end = i + 1;
    return true;
}

// Where the JSON string whose content starts at `i` closes (its closing quote), or the body's
// end when it never does.
qsizetype stringClose(QByteArrayView text, qsizetype i) {
    while (i < text.size() && text[i] != '"') {
        i += text[i] == '\\' ? 2 : 1;
    }
    return std::min(i, text.size());
}

// Where the JSON value that starts at `i`, and is no string, ends. An object or an array ends
// with the bracket that closes it (brackets in its strings do not count); a number, true, false,
// null or whatever else stands there runs up to the next ',', '}' or ']', without the blanks
// before it. A value cut off ends with the body.
qsizetype valueEnd(QByteArrayView text, qsizetype i) {
    if (text[i] == '{' || text[i] == '[') {
        qsizetype depth = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = stringClose(text, i + 1);
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    qsizetype end = i;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') {
        ++end;
    }
    while (end > i && isJsonBlank(text[end - 1])) {
        --end;
    }
    return end;
}

}  // namespace

QByteArray maskToken(QByteArrayView body) {
    QByteArray out;
    qsizetype copied = 0;  // body[0, copied) is in `out` or masked
    auto skipBlanks = [&body](qsizetype i) {
        while (i < body.size() && isJsonBlank(body[i])) {
            ++i;
        }
        return i;
    };
    for (qsizetype at = body.indexOf('"'); at >= 0; at = body.indexOf('"', at)) {
        qsizetype i = 0;
        if (!isTokenName(body, at, i)) {
            ++at;
            continue;
        }
        i = skipBlanks(i);
        if (i >= body.size() || body[i] != ':') {
            at = i;
            continue;
        }
        i = skipBlanks(i + 1);
        if (i >= body.size()) {
            break;
        }
        // A string keeps its quotes; any other value goes whole.
        const bool text = body[i] == '"';
        const qsizetype value = text ? i + 1 : i;
        const qsizetype end = text ? stringClose(body, value) : valueEnd(body, value);
        if (end == value && !text) {
            at = value;  // no value: nothing to hide
            continue;
        }
        out.append(body.sliced(copied, value - copied));
        out.append("***");
        copied = end;
        if (end >= body.size()) {
            break;
        }
        at = text ? end + 1 : end;
    }
    out.append(body.sliced(copied));
    return out;
}

QString printable(QStringView text) {
    QString out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t cp, QStringView units) {
        if (isPrintable(cp)) {
            out += units;
        } else {
            appendEscaped(out, cp);
        }
    });
    return out;
}

QString repr(QStringView text) {
    const QChar quote = text.contains(u'\'') && !text.contains(u'"') ? u'"' : u'\'';
    QString out = quote;
    out.reserve(text.size() + 2);
    appendQuotedText(out, text, quote);
    return out + quote;
}

void appendRepr(QByteArray& out, QByteArrayView utf8, const std::function<void()>& spill) {
    // Quotes and backslashes are ASCII, never part of a longer character: the bytes tell which
    // quote repr takes, and whether the text is printable ASCII that stands as it is.
    bool single = false;
    bool dquote = false;
    bool backslash = false;
    bool ascii = true;
    for (const char c : utf8) {
        ascii = ascii && c >= 0x20 && c <= 0x7e;
        single = single || c == '\'';
        dquote = dquote || c == '"';
        backslash = backslash || c == '\\';
    }
    const char quote = single && !dquote ? '"' : '\'';
    const bool asIs = ascii && !backslash && !(quote == '\'' && single);
    constexpr qsizetype kStretch = qsizetype(64) << 10;
    if (asIs && utf8.size() <= kStretch) {
        // Most fields: one copy, past QByteArray::append's general path.
        const qsizetype at = out.size();
        out.resize(at + utf8.size() + 2);
        char* const to = out.data() + at;
        to[0] = quote;
        if (!utf8.isEmpty()) {
            std::memcpy(to + 1, utf8.data(), static_cast<size_t>(utf8.size()));
        }
        to[utf8.size() + 1] = quote;
        return;
    }
    out.append(quote);
    // A stretch at a time, each cut before a character's first byte.
    for (qsizetype at = 0; at < utf8.size();) {
        qsizetype end = std::min(utf8.size(), at + kStretch);
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            ++end;
        }
        const QByteArrayView stretch = utf8.sliced(at, end - at);
        if (asIs) {
            out.append(stretch);
        } else if (utf8::isValid(stretch)) {
            appendQuotedUtf8(out, stretch, quote);
        } else {
            QString escaped;
            // Strict decoding keeps a byte-order mark, which QString::fromUtf8 drops.
            const QString text = utf8::decode(stretch).value_or(QString::fromUtf8(stretch));
            appendQuotedText(escaped, text, QChar::fromLatin1(quote));
            out.append(escaped.toUtf8());
        }
        at = end;
        if (spill) {
            spill();
        }
    }
    out.append(quote);
}

QString repr(const std::optional<QString>& text) {
    return text ? repr(QStringView(*text)) : QStringLiteral("None");
}

QString reprBytes(QByteArrayView bytes) {
    const char quote = bytes.contains('\'') && !bytes.contains('"') ? '"' : '\'';
    QByteArray out;
    out.reserve(bytes.size() + 3);
    out += 'b';
    out += quote;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        switch (u) {
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (c == quote) {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else {
            out += c;
        }
    }
    out += quote;
    return QString::fromLatin1(out);
}

QString repr(const QStringList& list) {
    QStringList parts;
    parts.reserve(list.size());
    for (const QString& item : list) {
        parts.append(repr(QStringView(item)));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString repr(const std::vector<QStringList>& rows) {
    QStringList parts;
    parts.reserve(static_cast<qsizetype>(rows.size()));
    for (const QStringList& row : rows) {
        parts.append(repr(row));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString repr(const QList<std::pair<QString, std::optional<QString>>>& map) {
    QStringList parts;
    parts.reserve(map.size());
    for (const auto& [name, value] : map) {
        parts.append(repr(QStringView(name)) + QStringLiteral(": ") + repr(value));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString reprRecord(const QStringList& header, const QStringList& row) {
    QList<std::pair<QString, std::optional<QString>>> map;
    map.reserve(header.size());
    auto put = [&map](const QString& name, const std::optional<QString>& value) {
        for (auto& entry : map) {
            if (entry.first == name) {
                entry.second = value;
                return;
            }
        }
        map.append({name, value});
    };
    for (qsizetype i = 0; i < header.size(); ++i) {
        put(header[i], i < row.size() ? std::optional<QString>(row[i]) : std::nullopt);
    }
    QString out = repr(map);
    if (row.size() > header.size()) {
        out.chop(1);
        if (!map.isEmpty()) {
            out += QStringLiteral(", ");
        }
        out += QStringLiteral("None: ") + repr(row.mid(header.size())) + QLatin1Char('}');
    }
    return out;
}

}  // namespace core::logtext
