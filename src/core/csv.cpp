#include "core/csv.h"

#include "core/utf8.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace core::csv {

namespace {

constexpr char16_t kDelimiter = u';';
constexpr char16_t kQuote = u'"';

// Names the first byte of the sequence that fails, as Python's codec does.
[[noreturn]] void throwInvalidUtf8(QByteArrayView bytes, const utf8::Failure& failure) {
    const qsizetype at = failure.offset;
    const qsizetype line = std::count(bytes.begin(), bytes.begin() + at, '\n') + 1;
    throw CsvError(QStringLiteral("invalid UTF-8: byte 0x%1 at offset %2 (line %3): %4")
                       .arg(static_cast<unsigned char>(bytes[at]), 2, 16, QLatin1Char('0'))
                       .arg(at)
                       .arg(line)
                       .arg(QLatin1StringView(failure.reason))
                       .toStdString());
}

QString decodeStrict(QByteArrayView bytes) {
    utf8::Failure failure;
    std::optional<QString> text = utf8::decode(bytes, &failure);
    if (!text) {
        throwInvalidUtf8(bytes, failure);
    }
    return *std::move(text);
}

const char16_t* findAny(const char16_t* p, const char16_t* end) {
    while (p < end && *p != kDelimiter && *p != u'\r' && *p != u'\n') {
        ++p;
    }
    return p;
}

QString makeString(const char16_t* from, const char16_t* to) {
    return QString(reinterpret_cast<const QChar*>(from), to - from);
}

qsizetype lineOf(const char16_t* begin, const char16_t* at) {
    qsizetype line = 1;
    for (const char16_t* p = begin; p < at; ++p) {
        if (*p == u'\n' || (*p == u'\r' && (p + 1 == at || p[1] != u'\n'))) {
            ++line;
        }
    }
    return line;
}

// Reads one field starting at p and leaves p on its terminator (";", CR, LF or the end).
QString readField(const char16_t*& p, const char16_t* end, const char16_t* begin) {
    if (p == end || *p != kQuote) {
        const char16_t* stop = findAny(p, end);
        QString field = makeString(p, stop);
        p = stop;
        return field;
    }
    const char16_t* open = p;
    ++p;
    QString field;
    bool firstRun = true;
    for (;;) {
        const char16_t* q = p;
        while (q < end && *q != kQuote) {
            ++q;
        }
        if (q == end) {
            throw CsvError(
                QStringLiteral("unclosed quote: the quoted field that begins on line %1 has no "
                               "closing quote before the end of the text")
                    .arg(lineOf(begin, open))
                    .toStdString());
        }
        if (firstRun && (q + 1 == end || q[1] == kDelimiter || q[1] == u'\r' || q[1] == u'\n')) {
            // The common case: one quoted run, nothing after the closing quote.
            field = makeString(p, q);
            p = q + 1;
            return field;
        }
        firstRun = false;
        field.append(reinterpret_cast<const QChar*>(p), q - p);
        p = q + 1;
        if (p < end && *p == kQuote) {
            field.append(QChar(kQuote));
            ++p;
            continue;
        }
        break;
    }
    // Text after the closing quote continues the field as is, quotes included (non-strict).
    const char16_t* stop = findAny(p, end);
    field.append(reinterpret_cast<const QChar*>(p), stop - p);
    p = stop;
    return field;
}

bool needsQuotes(const QString& field) {
    for (QChar c : field) {
        const char16_t u = c.unicode();
        if (u == kDelimiter || u == kQuote || u == u'\r' || u == u'\n') {
            return true;
        }
    }
    return false;
}

// Appends UTF-8 through a raw cursor: QByteArray::append per byte costs more than the encoding.
class Utf8Writer {
public:
    explicit Utf8Writer(qsizetype capacity) { buffer_.resize(std::max<qsizetype>(capacity, 64)); }

    void put(QByteArrayView bytes) {
        reserve(bytes.size());
        std::memcpy(buffer_.data() + length_, bytes.data(), bytes.size());
        length_ += bytes.size();
    }

    void put(char c) {
        reserve(1);
        buffer_.data()[length_++] = c;
    }

    void putText(const QString& text, bool doubleQuotes) {
        const char16_t* s = reinterpret_cast<const char16_t*>(text.constData());
        const qsizetype n = text.size();
        reserve(3 * n);  // no UTF-16 unit takes more than three bytes, a doubled quote two
        char* out = buffer_.data() + length_;
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t u = s[i];
            if (u < 0x80) {
                *out++ = static_cast<char>(u);
                if (doubleQuotes && u == kQuote) {
                    *out++ = '"';
                }
                continue;
            }
            char32_t cp = u;
            if (QChar::isSurrogate(u)) {
                if (!QChar::isHighSurrogate(u) || i + 1 == n || !QChar::isLowSurrogate(s[i + 1])) {
                    throw CsvError("text holds a lone UTF-16 surrogate that UTF-8 cannot encode");
                }
                cp = QChar::surrogateToUcs4(u, s[++i]);
            }
            out = utf8::encode(out, cp);
        }
        length_ = out - buffer_.data();
    }

    QByteArray take() {
        buffer_.truncate(length_);
        return std::move(buffer_);
    }

private:
    void reserve(qsizetype more) {
        if (length_ + more > buffer_.size()) {
            buffer_.resize(std::max(2 * buffer_.size(), length_ + more));
        }
    }

    QByteArray buffer_;
    qsizetype length_ = 0;
};

void appendRow(Utf8Writer& out, const Row& row, QByteArrayView lineEnd) {
    // A row of one empty field is written quoted, or it would read back as an empty row.
    if (row.size() == 1 && row.front().isEmpty()) {
        out.put("\"\"");
        out.put(lineEnd);
        return;
    }
    for (qsizetype i = 0; i < row.size(); ++i) {
        if (i > 0) {
            out.put(';');
        }
        const QString& field = row[i];
        if (needsQuotes(field)) {
            out.put('"');
            out.putText(field, true);
            out.put('"');
        } else {
            out.putText(field, false);
        }
    }
    out.put(lineEnd);
}

}  // namespace

std::vector<Row> parse(QByteArrayView utf8) {
    const QString text = decodeStrict(utf8);
    const auto* begin = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = begin + text.size();
    const char16_t* p = begin;

    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(std::count(utf8.begin(), utf8.end(), '\n') + 1));
    qsizetype width = 0;  // the previous row's field count, a good guess for the next
    while (p < end) {
        Row row;
        row.reserve(width);
        if (*p != u'\r' && *p != u'\n') {
            for (;;) {
                row.append(readField(p, end, begin));
                if (p < end && *p == kDelimiter) {
                    ++p;  // a ";" at the very end still opens one more, empty field
                    continue;
                }
                break;
            }
        }
        if (p < end) {
            if (*p == u'\r') {
                ++p;
                if (p < end && *p == u'\n') {
                    ++p;
                }
            } else {
                ++p;  // "\n"
            }
        }
        width = row.size();
        rows.push_back(std::move(row));
    }
    return rows;
}

QByteArray formatRow(const Row& row, QByteArrayView lineEnd) {
    Utf8Writer out(128);
    appendRow(out, row, lineEnd);
    return out.take();
}

QByteArray format(const std::vector<Row>& rows, QByteArrayView lineEnd) {
    qsizetype guess = 0;
    for (const Row& row : rows) {
        guess += lineEnd.size() + row.size();
        for (const QString& field : row) {
            guess += field.size();
        }
    }
    Utf8Writer out(guess + guess / 8);
    for (const Row& row : rows) {
        appendRow(out, row, lineEnd);
    }
    return out.take();
}

std::optional<QString> RecordMap::value(const QString& key) const {
    const auto it = values.constFind(key);
    if (it == values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

RecordMap toMap(const Row& header, const Row& row) {
    RecordMap record;
    const qsizetype shared = std::min(header.size(), row.size());
    record.values.reserve(header.size());
    for (qsizetype i = 0; i < shared; ++i) {
        record.values.insert(header[i], row[i]);
    }
    // Names beyond a short row have no value, even when the same name stood earlier with one.
    for (qsizetype i = shared; i < header.size(); ++i) {
        record.values.remove(header[i]);
    }
    if (row.size() > header.size()) {
        record.rest = row.mid(header.size());
    }
    return record;
}

Row fromMap(const Row& header, const RecordMap& record) {
    if (!record.rest.isEmpty()) {
        throw CsvError(QStringLiteral("the row has %1 field(s) more than the header's %2 names")
                           .arg(record.rest.size())
                           .arg(header.size())
                           .toStdString());
    }
    const QSet<QString> names(header.begin(), header.end());
    for (auto it = record.values.constBegin(); it != record.values.constEnd(); ++it) {
        if (!names.contains(it.key())) {
            throw CsvError(
                QStringLiteral("the row holds the field \"%1\", which the header does not name")
                    .arg(it.key())
                    .toStdString());
        }
    }
    Row row;
    row.reserve(header.size());
    for (const QString& name : header) {
        row.append(record.values.value(name));
    }
    return row;
}

}  // namespace core::csv
