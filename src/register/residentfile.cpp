#include "register/residentfile.h"

#include "core/config.h"
#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/utf8.h"
#include "core/wait.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace residents {

namespace {

const QString kUuid = QStringLiteral("UUID");

// The fast reader hands text it does not take apart itself to core::csv, which either reads it
// the same way or reports the error with its own message.
struct Bail {};

// Stop bytes of an unquoted field.
constexpr bool isStop(char c) {
    return c == ';' || c == '\r' || c == '\n';
}

const char* findStop(const char* p, const char* end) {
    constexpr quint64 kOnes = 0x0101010101010101ULL;
    constexpr quint64 kHigh = 0x8080808080808080ULL;
    while (p + 8 <= end) {
        quint64 w;
        std::memcpy(&w, p, 8);
        const quint64 a = w ^ (kOnes * ';');
        const quint64 b = w ^ (kOnes * '\r');
        const quint64 c = w ^ (kOnes * '\n');
        const quint64 hit = ((a - kOnes) & ~a) | ((b - kOnes) & ~b) | ((c - kOnes) & ~c);
        if (hit & kHigh) {
            break;
        }
        p += 8;
    }
    while (p < end && !isStop(*p)) {
        ++p;
    }
    return p;
}

// Folding never more than doubles the length of UTF-8 text.
constexpr qsizetype kFoldGrowth = 2;

// Writes the folded form of valid UTF-8 to `out`, which has room for kFoldGrowth * n bytes;
// returns the end of what it wrote.
char* foldInto(char* out, const char* s, qsizetype n) {
    const auto* in = reinterpret_cast<const unsigned char*>(s);
    qsizetype i = 0;
    while (i < n) {
        // Eight ASCII bytes at once: set bit 5 of every byte from 'A' to 'Z'.
        constexpr quint64 kOnes = 0x0101010101010101ULL;
        constexpr quint64 kHigh = 0x8080808080808080ULL;
        while (i + 8 <= n) {
            quint64 w;
            std::memcpy(&w, in + i, 8);
            if (w & kHigh) {
                break;
            }
            const quint64 upper =
                (w + kOnes * (0x80 - 'A')) & ~(w + kOnes * (0x80 - 'Z' - 1)) & kHigh;
            w |= upper >> 2;
            std::memcpy(out, &w, 8);
            out += 8;
            i += 8;
        }
        if (i >= n) {
            break;
        }
        const unsigned char c = in[i];
        if (c < 0x80) {
            *out++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            ++i;
            continue;
        }
        if (c == 0xC3 && i + 1 < n) {
            // Latin-1 letters, the common case in German addresses: À..Þ map 32 code points on.
            unsigned char d = in[i + 1];
            if (d >= 0x80 && d <= 0x9E && d != 0x97) {
                d += 0x20;
            }
            *out++ = static_cast<char>(c);
            *out++ = static_cast<char>(d);
            i += 2;
            continue;
        }
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (int k = 1; k < len && i + k < n; ++k) {
            cp = (cp << 6) | (in[i + k] & 0x3F);
        }
        if (cp == 0x130) {
            // The one unconditional lower-case mapping to two code points: İ → i + combining dot.
            *out++ = 'i';
            out = core::utf8::encode(out, 0x307);
        } else {
            out = core::utf8::encode(out, QChar::toLower(cp));
        }
        i += len;
    }
    return out;
}

void foldAppend(QByteArray& out, const char* s, qsizetype n) {
    const qsizetype at = out.size();
    out.resize(at + kFoldGrowth * n);
    char* end = foldInto(out.data() + at, s, n);
    out.resize(end - out.constData());
}

bool needsQuotes(const char* s, quint32 n) {
    for (quint32 i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == ';' || c == '"' || c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

std::unique_ptr<core::FileLock> lockExclusive(QFile& file) {
    // The lock blocks for as long as another workstation holds the file; the window keeps
    // painting meanwhile.
    return core::runBlocking([&file] {
        return std::make_unique<core::FileLock>(file, core::FileLock::Mode::Exclusive);
    });
}

[[noreturn]] void throwOpenError(const QFile& file) {
    throw std::runtime_error(
        QStringLiteral("%1: '%2'").arg(file.errorString(), file.fileName()).toStdString());
}

QString quoted(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), "\\'");
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

QString displayMap(const core::csv::Row& header, const core::csv::RecordMap& map) {
    QStringList parts;
    for (const QString& name : header) {
        if (const auto value = map.value(name)) {
            parts.append(quoted(name) + QStringLiteral(": ") + quoted(*value));
        }
    }
    if (!map.rest.isEmpty()) {
        QStringList rest;
        for (const QString& value : map.rest) {
            rest.append(quoted(value));
        }
        parts.append(QStringLiteral("None: [%1]").arg(rest.join(QStringLiteral(", "))));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

QStringList columns() {
    return {QStringLiteral("Anrede"),      QStringLiteral("Vorname"),    QStringLiteral("Nachname"),
            QStringLiteral("Strasse"),     QStringLiteral("Hausnummer"), QStringLiteral("Ort"),
            QStringLiteral("Postleitzahl")};
}

std::optional<QString> ResidentMap::value(const QString& key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

QString ResidentMap::toDisplayString() const {
    QStringList parts;
    for (const auto& [name, value] : fields) {
        parts.append(quoted(name) + QStringLiteral(": ") + quoted(value));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

std::pair<std::optional<QString>, std::optional<QString>> read_config() {
    core::ensureConfig(core::kConfigFile);
    try {
        const core::IniFile ini = core::IniFile::load(core::kConfigFile);
        const QString section = QStringLiteral("DATABASE");
        return {ini.get(section, QStringLiteral("path_database")),
                ini.get(section, QStringLiteral("path_qrcodes"))};
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Lesen der Konfiguration: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {};
    }
}

QByteArray foldCase(QByteArrayView utf8) {
    QByteArray out;
    foldAppend(out, utf8.data(), utf8.size());
    return out;
}

ResidentTable::Span ResidentTable::store(QByteArrayView bytes) {
    const auto offset = static_cast<quint32>(extra_.size());
    extra_.append(bytes);
    return {offset | kExtra, static_cast<quint32>(bytes.size())};
}

ResidentTable ResidentTable::parse(const QByteArray& utf8, QStringList* headers) {
    ResidentTable t;
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    try {
        if (utf8.size() >= qsizetype(kExtra) || !core::utf8::isValid(utf8)) {
            throw Bail{};
        }
        t.buf_ = utf8;
        // About ninety bytes and eight fields a resident.
        const auto guess = static_cast<size_t>(utf8.size() / 64 + 16);
        t.fields_.reserve(guess * 8);
        t.rowFirst_.reserve(guess + 1);
        auto span = [&](const char* from, const char* to) {
            return Span{static_cast<quint32>(from - begin), static_cast<quint32>(to - from)};
        };
        // The scan stops only at the four bytes that matter; everything between is field text.
        const char* fieldStart = begin;
        bool inRow = false;
        // Handles the special byte at `at` and returns where the scan goes on.
        auto handle = [&](const char* at) -> const char* {
            switch (*at) {
                case ';':
                    t.fields_.push_back(span(fieldStart, at));
                    inRow = true;
                    fieldStart = at + 1;
                    return at + 1;
                case '\r':
                case '\n': {
                    if (inRow || at != fieldStart) {
                        t.fields_.push_back(span(fieldStart, at));
                    }
                    t.rowFirst_.push_back(static_cast<quint32>(t.fields_.size()));
                    inRow = false;
                    const char* next = at + 1;
                    if (*at == '\r' && next < end && *next == '\n') {
                        ++next;
                    }
                    fieldStart = next;
                    return next;
                }
                default: {  // '"'
                    if (at != fieldStart) {
                        return at + 1;  // a quote inside a bare field is text
                    }
                    inRow = true;
                    const char* open = at + 1;
                    const char* q = static_cast<const char*>(std::memchr(open, '"', end - open));
                    if (q == nullptr) {
                        throw Bail{};
                    }
                    if (q + 1 == end || isStop(q[1])) {
                        t.fields_.push_back(span(open, q));
                    } else {
                        // Doubled quotes or text after the closing quote: the field's text
                        // differs from its bytes in the file.
                        QByteArray field(open, q - open);
                        const char* p = q + 1;
                        while (p < end && *p == '"') {
                            field.append('"');
                            const char* from = p + 1;
                            q = static_cast<const char*>(std::memchr(from, '"', end - from));
                            if (q == nullptr) {
                                throw Bail{};
                            }
                            field.append(from, q - from);
                            p = q + 1;
                        }
                        q = findStop(p, end);
                        field.append(p, q - p);
                        t.fields_.push_back(t.store(field));
                        q -= 1;  // so that q + 1 is the terminator
                    }
                    // The terminator stays for the scan; the field is already stored.
                    const char* terminator = q + 1;
                    if (terminator < end && *terminator == ';') {
                        fieldStart = terminator + 1;
                        return terminator + 1;
                    }
                    if (terminator < end) {
                        t.rowFirst_.push_back(static_cast<quint32>(t.fields_.size()));
                        inRow = false;
                        const char* next = terminator + 1;
                        if (*terminator == '\r' && next < end && *next == '\n') {
                            ++next;
                        }
                        fieldStart = next;
                        return next;
                    }
                    t.rowFirst_.push_back(static_cast<quint32>(t.fields_.size()));
                    inRow = false;
                    fieldStart = end;
                    return end;
                }
            }
        };
        const char* p = begin;
#ifdef __SSE2__
        const __m128i semi = _mm_set1_epi8(';');
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i quote = _mm_set1_epi8('"');
        while (p + 16 <= end) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(block, semi), _mm_cmpeq_epi8(block, cr)),
                _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, quote)))));
            const char* resume = p + 16;
            while (mask != 0) {
                const char* at = p + __builtin_ctz(mask);
                const char* next = handle(at);
                if (next > at + 1 && (*at == '"' || next > at + 2 || next >= p + 16)) {
                    // A quoted field or a line end that ran past the bytes already classified.
                    resume = next;
                    break;
                }
                mask &= mask - 1;
                if (next == at + 2) {
                    mask &= mask - 1;  // the "\n" of "\r\n"
                }
            }
            p = resume;
        }
#endif
        while (p < end) {
            const char c = *p;
            p = (c == ';' || c == '\r' || c == '\n' || c == '"') ? handle(p) : p + 1;
        }
        if (inRow || fieldStart < end) {
            t.fields_.push_back(span(fieldStart, end));
            t.rowFirst_.push_back(static_cast<quint32>(t.fields_.size()));
        }
    } catch (const Bail&) {
        // Invalid or unusual text: the reference reader reports it, or reads it its own way.
        const std::vector<core::csv::Row> rows = core::csv::parse(utf8);
        t = ResidentTable();
        for (const auto& row : rows) {
            t.append(row);
        }
    }
    if (t.rowCount() == 0) {
        throw std::runtime_error("die Datei hat keine Kopfzeile");
    }
    if (headers != nullptr) {
        *headers = t.row(0);
    }
    t.rowFirst_.erase(t.rowFirst_.begin());
    return t;
}

QString ResidentTable::field(qsizetype row, qsizetype column) const {
    const Span s = fields_[rowFirst_[row] + column];
    return QString::fromUtf8(data(s), s.size);
}

QStringList ResidentTable::row(qsizetype row) const {
    QStringList out;
    const qsizetype n = fieldCount(row);
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        out.append(field(row, i));
    }
    return out;
}

QByteArray ResidentTable::firstFieldUtf8(qsizetype row) const {
    if (fieldCount(row) == 0) {
        return {};
    }
    const Span s = fields_[rowFirst_[row]];
    return QByteArray(data(s), s.size);
}

QString ResidentTable::joined(qsizetype row) const {
    QByteArray bytes;
    const qsizetype n = fieldCount(row);
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0) {
            bytes.append(", ");
        }
        const Span s = fields_[rowFirst_[row] + i];
        bytes.append(data(s), s.size);
    }
    return QString::fromUtf8(bytes);
}

void ResidentTable::append(const QStringList& fields) {
    for (const QString& f : fields) {
        fields_.push_back(store(f.toUtf8()));
    }
    rowFirst_.push_back(static_cast<quint32>(fields_.size()));
    if (!folded_.empty()) {
        const qsizetype r = rowCount() - 1;
        for (size_t c = 0; c < folded_.size(); ++c) {
            FoldedColumn& col = folded_[c];
            const int pos = positions_[c];
            if (pos >= 0 && pos < fieldCount(r)) {
                const Span s = fields_[rowFirst_[r] + pos];
                foldAppend(col.text, data(s), s.size);
            }
            col.text.append('\0');
            col.starts.push_back(static_cast<quint32>(col.text.size()));
        }
    }
}

void ResidentTable::replace(qsizetype row, const QStringList& fields) {
    std::vector<Span> spans;
    spans.reserve(fields.size());
    for (const QString& f : fields) {
        spans.push_back(store(f.toUtf8()));
    }
    const auto first = fields_.begin() + rowFirst_[row];
    const auto last = fields_.begin() + rowFirst_[row + 1];
    const auto oldCount = static_cast<qint64>(last - first);
    const auto delta = static_cast<qint64>(spans.size()) - oldCount;
    const auto at = fields_.erase(first, last);
    fields_.insert(at, spans.begin(), spans.end());
    for (size_t r = row + 1; r < rowFirst_.size(); ++r) {
        rowFirst_[r] = static_cast<quint32>(rowFirst_[r] + delta);
    }
    if (!folded_.empty()) {
        refold();
    }
}

QByteArray ResidentTable::format(const QStringList& headers) const {
    QByteArray out = core::csv::formatRow(headers, "\r\n");
    out.reserve(out.size() + buf_.size() + extra_.size() + rowCount() * 2);
    for (qsizetype r = 0; r < rowCount(); ++r) {
        const qsizetype n = fieldCount(r);
        if (n == 1 && fields_[rowFirst_[r]].size == 0) {
            out.append("\"\"\r\n");  // one empty field, not a blank line
            continue;
        }
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0) {
                out.append(';');
            }
            const Span s = fields_[rowFirst_[r] + i];
            const char* d = data(s);
            if (!needsQuotes(d, s.size)) {
                out.append(d, s.size);
                continue;
            }
            out.append('"');
            for (quint32 k = 0; k < s.size; ++k) {
                out.append(d[k]);
                if (d[k] == '"') {
                    out.append('"');
                }
            }
            out.append('"');
        }
        out.append("\r\n");
    }
    return out;
}

void ResidentTable::indexColumns(const std::vector<int>& positions) {
    positions_ = positions;
    refold();
}

void ResidentTable::refold() {
    folded_.assign(positions_.size(), FoldedColumn{});
    const qsizetype rows = rowCount();
    // The columns are independent: fold them side by side.
    std::vector<size_t> columns(positions_.size());
    std::iota(columns.begin(), columns.end(), size_t{0});
    QtConcurrent::blockingMap(columns, [this, rows](size_t c) {
        FoldedColumn& col = folded_[c];
        const int pos = positions_[c];
        col.starts.assign(rows + 1, 0);
        if (pos < 0) {
            return;
        }
        qsizetype bytes = 0;
        for (qsizetype r = 0; r < rows; ++r) {
            if (pos < fieldCount(r)) {
                bytes += fields_[rowFirst_[r] + pos].size;
            }
        }
        col.text.resize(kFoldGrowth * bytes + rows);
        char* const base = col.text.data();
        char* out = base;
        for (qsizetype r = 0; r < rows; ++r) {
            if (pos < fieldCount(r)) {
                const Span s = fields_[rowFirst_[r] + pos];
                out = foldInto(out, data(s), s.size);
            }
            *out++ = '\0';
            col.starts[r + 1] = static_cast<quint32>(out - base);
        }
        col.text.resize(out - base);
    });
}

std::vector<int> ResidentTable::search(const std::vector<QByteArray>& needles) const {
    const auto rows = static_cast<int>(rowCount());
    std::vector<size_t> active;
    for (size_t c = 0; c < needles.size() && c < folded_.size(); ++c) {
        if (!needles[c].isEmpty()) {
            active.push_back(c);
        }
    }
    std::vector<int> result;
    if (active.empty()) {
        result.resize(rows);
        for (int r = 0; r < rows; ++r) {
            result[r] = r;
        }
        return result;
    }
    auto fieldHas = [this](size_t c, int r, const QByteArray& needle) {
        const FoldedColumn& col = folded_[c];
        const char* base = col.text.constData() + col.starts[r];
        const size_t len = col.starts[r + 1] - col.starts[r] - 1;
        return memmem(base, len, needle.constData(), needle.size()) != nullptr;
    };
    // The first searched column is scanned in one pass over its folded text; a needle cannot
    // span the '\0' that ends each field unless it holds one itself.
    const size_t first = active.front();
    const QByteArray& needle = needles[first];
    if (needle.contains('\0')) {
        for (int r = 0; r < rows; ++r) {
            if (fieldHas(first, r, needle)) {
                result.push_back(r);
            }
        }
    } else {
        const FoldedColumn& col = folded_[first];
        const char* base = col.text.constData();
        const size_t len = col.text.size();
        size_t pos = 0;
        int r = 0;
        while (pos < len) {
            const void* hit = memmem(base + pos, len - pos, needle.constData(), needle.size());
            if (hit == nullptr) {
                break;
            }
            const auto off = static_cast<quint32>(static_cast<const char*>(hit) - base);
            while (col.starts[r + 1] <= off) {
                ++r;
            }
            result.push_back(r);
            pos = col.starts[r + 1];
        }
    }
    for (size_t k = 1; k < active.size() && !result.empty(); ++k) {
        const size_t c = active[k];
        std::erase_if(result, [&](int r) { return !fieldHas(c, r, needles[c]); });
    }
    return result;
}

ResidentFile loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    lock->unlock();
    file.close();
    ResidentFile result;
    result.rows = ResidentTable::parse(bytes, &result.headers);
    return result;
}

ResidentFile rewriteRow(const QString& path, const QStringList& entry, bool* replaced) {
    *replaced = false;
    QFile file(path);
    // Never truncated on opening: the file is cut only once the lock is held.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    ResidentFile result;
    result.rows = ResidentTable::parse(bytes, &result.headers);
    const QByteArray uuid = entry.isEmpty() ? QByteArray() : entry.front().toUtf8();
    for (qsizetype r = 0; r < result.rows.rowCount(); ++r) {
        if (result.rows.fieldCount(r) > 0 && result.rows.firstFieldUtf8(r) == uuid) {
            result.rows.replace(r, entry);
            *replaced = true;
            break;
        }
    }
    if (*replaced) {
        const QByteArray out = result.rows.format(result.headers);
        if (!file.seek(0) || !file.resize(0) || file.write(out) != out.size() || !file.flush()) {
            throw std::runtime_error(file.errorString().toStdString());
        }
    }
    lock->unlock();
    file.close();
    return result;
}

void appendRow(const QString& path, const QStringList& row) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    QByteArray out;
    // Another program may have left the last row without its line end; the new row must not
    // run into it.
    const qint64 size = file.size();
    if (size > 0) {
        char last = 0;
        if (!file.seek(size - 1) || !file.getChar(&last)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        if (last != '\n' && last != '\r') {
            out.append("\r\n");
        }
    }
    out.append(core::csv::formatRow(row, "\r\n"));
    if (file.write(out) != out.size() || !file.flush()) {
        throw std::runtime_error(file.errorString().toStdString());
    }
    lock->unlock();
    file.close();
}

ResidentMap readResident(const QString& path, const std::optional<QString>& uuid) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwOpenError(file);
    }
    const QByteArray bytes = file.readAll();
    file.close();
    const std::vector<core::csv::Row> rows = core::csv::parse(bytes);
    ResidentMap found;
    if (rows.empty()) {
        return found;
    }
    const core::csv::Row& header = rows.front();
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].isEmpty()) {
            continue;  // a blank line is no record
        }
        const core::csv::RecordMap map = core::csv::toMap(header, rows[i]);
        core::console(QStringLiteral("Current Row: ") + displayMap(header, map));
        const std::optional<QString> id = map.value(kUuid);
        if (!id) {
            throw std::runtime_error("KeyError: 'UUID'");
        }
        if (uuid && *id == *uuid) {
            for (const QString& name : header) {
                if (const auto value = map.value(name)) {
                    found.fields.append({name, *value});
                }
            }
            break;
        }
    }
    return found;
}

}  // namespace residents
