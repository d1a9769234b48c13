#include "register/residentfile.h"

#include "core/config.h"
#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/largepages.h"
#include "core/logtext.h"
#include "core/sharedfile.h"
#include "core/utf8.h"
#include "core/wait.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <stdexcept>

namespace residents {

namespace {

const QString kUuid = QStringLiteral("UUID");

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

constexpr qsizetype kBlock = 16;

#ifdef __SSE2__
// 'A'..'Z' gain bit 5; bytes from 0x80 compare as negative and stay as they are.
inline __m128i lowerAscii(__m128i v) {
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}
#endif

// Folds valid UTF-8 in place, byte for byte as foldInto would, while no character changes its
// length in folding. Returns false, leaving the text partly folded, at the first one that does
// and at anything that is not a well-formed sequence; the caller then folds with foldInto.
bool foldInPlace(char* s, qsizetype n) {
    auto* p = reinterpret_cast<unsigned char*>(s);
    qsizetype i = 0;
    // The character at i, which is not ASCII.
    auto fold = [p, n, &i]() -> bool {
        const unsigned char c = p[i];
        if (c == 0xC3 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            const unsigned char d = p[i + 1];
            if (d <= 0x9E && d != 0x97) {
                p[i + 1] = static_cast<unsigned char>(d + 0x20);
            }
            i += 2;
            return true;
        }
        if (c < 0xC2 || c > 0xF4) {
            return false;
        }
        const int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        if (i + len > n) {
            return false;
        }
        char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp == 0x130) {
            return false;  // İ folds to two characters
        }
        char folded[4];
        if (core::utf8::encode(folded, QChar::toLower(cp)) - folded != len) {
            return false;
        }
        std::memcpy(p + i, folded, len);
        i += len;
        return true;
    };
#ifdef __SSE2__
    while (i + kBlock <= n) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        const __m128i v = lowerAscii(_mm_loadu_si128(at));
        _mm_storeu_si128(at, v);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high == 0) {
            i += kBlock;
            continue;
        }
        // The ASCII bytes before it are done; the block is taken again after the character.
        i += __builtin_ctz(high);
        if (!fold()) {
            return false;
        }
    }
#endif
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') {
                p[i] = static_cast<unsigned char>(c + 32);
            }
            ++i;
        } else if (!fold()) {
            return false;
        }
    }
    return true;
}

// Writes the folded form of n bytes at `from` to `out`, as foldInto would, or returns false as
// foldInPlace does. A short text is copied as one block, when the block's bytes stay before
// `fromEnd` and `outEnd`.
bool copyFolded(char* out, [[maybe_unused]] const char* outEnd, const char* from,
                [[maybe_unused]] const char* fromEnd, qsizetype n) {
#ifdef __SSE2__
    if (n <= kBlock && outEnd - out >= kBlock && fromEnd - from >= kBlock) {
        const __m128i v = lowerAscii(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v)) & ((1u << n) - 1);
        if (high == 0) {
            return true;
        }
        const int skip = __builtin_ctz(high);
        return foldInPlace(out + skip, n - skip);
    }
#endif
    std::memcpy(out, from, n);
    return foldInPlace(out, n);
}

void foldAppend(QByteArray& out, const char* s, qsizetype n) {
    const qsizetype at = out.size();
    out.resize(at + kFoldGrowth * n);
    char* end = foldInto(out.data() + at, s, n);
    out.resize(end - out.constData());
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
    QList<std::pair<QString, std::optional<QString>>> map;
    map.reserve(fields.size());
    for (const auto& [name, value] : fields) {
        map.append({name, value});
    }
    return core::logtext::repr(map);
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

ResidentTable ResidentTable::parse(const QByteArray& utf8, QStringList* headers,
                                   qsizetype pieceBytes) {
    core::csv::Spans spans = core::csv::split(utf8, pieceBytes);
    ResidentTable t;
    t.buf_ = utf8;
    t.fields_ = std::move(spans.fields);
    t.rowFirst_ = std::move(spans.rowFirst);
    t.extra_ = std::move(spans.extra);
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
        const Span* row = fields_.data() + rowFirst_[r];
        core::csv::appendRow(
            out, fieldCount(r),
            [this, row](qsizetype i) { return QByteArrayView(data(row[i]), row[i].size); }, "\r\n");
    }
    return out;
}

void ResidentTable::indexColumns(const std::vector<int>& positions) {
    positions_ = positions;
    refold();
}

void ResidentTable::refold() {
    const qsizetype rows = rowCount();
    const size_t columns = positions_.size();
    folded_.assign(columns, FoldedColumn{});
    // Rows are taken in pieces side by side. As folding keeps the length of nearly every text,
    // each piece's place in a column is known before folding: the piece folds its fields
    // straight into it. A column where some character changes its length in folding is folded
    // again field by field.
    constexpr qsizetype kRowsPerPiece = 2048;
    const qsizetype pieces = (rows + kRowsPerPiece - 1) / kRowsPerPiece;
    auto forPieces = [pieces](const auto& work) {
        if (pieces <= 1) {
            for (qsizetype k = 0; k < pieces; ++k) {
                work(k);
            }
            return;
        }
        std::vector<qsizetype> all(pieces);
        std::iota(all.begin(), all.end(), qsizetype{0});
        QtConcurrent::blockingMap(all, [&work](qsizetype k) { work(k); });
    };
    std::vector<size_t> used;  // the columns the header has
    for (size_t c = 0; c < columns; ++c) {
        if (positions_[c] >= 0) {
            used.push_back(c);
        }
    }
    // Per piece and column: the bytes the piece takes in the column, then where they go.
    std::vector<qsizetype> at(static_cast<size_t>(pieces + 1) * columns, 0);
    forPieces([&](qsizetype k) {
        const qsizetype last = std::min(rows, (k + 1) * kRowsPerPiece);
        qsizetype* bytes = at.data() + k * columns;
        for (qsizetype r = k * kRowsPerPiece; r < last; ++r) {
            const quint32 first = rowFirst_[r];
            const quint32 count = rowFirst_[r + 1] - first;
            for (size_t c : used) {
                const auto pos = static_cast<quint32>(positions_[c]);
                bytes[c] += 1 + (pos < count ? fields_[first + pos].size : 0);  // and its '\0'
            }
        }
    });
    // Raw pointers taken before the threads start: data() may detach.
    std::vector<char*> text(columns, nullptr);
    std::vector<quint32*> starts(columns, nullptr);
    for (size_t c = 0; c < columns; ++c) {
        FoldedColumn& col = folded_[c];
        if (positions_[c] < 0) {
            col.starts.assign(rows + 1, 0);
            continue;
        }
        col.starts.resize(rows + 1);  // the pieces fill it
        col.starts[0] = 0;
        starts[c] = col.starts.data();
        qsizetype total = 0;
        for (qsizetype k = 0; k <= pieces; ++k) {
            const qsizetype bytes = at[k * columns + c];
            at[k * columns + c] = total;
            total += bytes;
        }
        // Room for the last field's whole block.
        col.text.resize(total + kBlock);
        core::adviseLargePages(col.text.data(), static_cast<size_t>(col.text.size()));
        text[c] = col.text.data();
    }
    std::vector<std::atomic<bool>> changed(columns);
    forPieces([&](qsizetype k) {
        const qsizetype from = k * kRowsPerPiece;
        const qsizetype last = std::min(rows, from + kRowsPerPiece);
        // Locals throughout: the compiler must assume a byte written may change any member.
        const quint32* const rowFirst = rowFirst_.data();
        const Span* const fields = fields_.data();
        const char* const buf = buf_.constData();
        const char* const bufEnd = buf + buf_.size();
        const char* const extra = extra_.constData();
        const char* const extraEnd = extra + extra_.size();
        for (size_t c : used) {
            const auto pos = static_cast<quint32>(positions_[c]);
            char* const base = text[c];
            char* out = base + at[k * columns + c];
            // A block written past it would reach the next piece.
            char* const outEnd = base + at[(k + 1) * columns + c] + (k + 1 == pieces ? kBlock : 0);
            quint32* const st = starts[c];
            bool same = true;
            for (qsizetype r = from; r < last; ++r) {
                const quint32 first = rowFirst[r];
                if (pos < rowFirst[r + 1] - first) {
                    const Span s = fields[first + pos];
                    const bool isExtra = s.offset & kExtra;
                    const char* f = (isExtra ? extra : buf) + (s.offset & ~kExtra);
                    same = copyFolded(out, outEnd, f, isExtra ? extraEnd : bufEnd, s.size) && same;
                    out += s.size;
                }
                *out++ = '\0';
                st[r + 1] = static_cast<quint32>(out - base);
            }
            if (!same) {
                changed[c] = true;
            }
        }
    });
    for (size_t c = 0; c < columns; ++c) {
        FoldedColumn& col = folded_[c];
        const int pos = positions_[c];
        if (pos < 0) {
            continue;
        }
        if (!changed[c]) {
            col.text.resize(col.starts[rows]);
            continue;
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
    }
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
    // The rows are searched in blocks side by side. In each, the first searched column is
    // scanned in one pass over its folded text (a needle cannot span the '\0' that ends each
    // field unless it holds one itself); the other columns check the rows found.
    const size_t first = active.front();
    const QByteArray& needle = needles[first];
    auto searchBlock = [&](int from, int last, std::vector<int>& hits) {
        if (needle.contains('\0')) {
            for (int r = from; r < last; ++r) {
                if (fieldHas(first, r, needle)) {
                    hits.push_back(r);
                }
            }
        } else {
            const FoldedColumn& col = folded_[first];
            const char* base = col.text.constData();
            const size_t end = col.starts[last];
            size_t pos = col.starts[from];
            int r = from;
            while (pos < end) {
                const void* hit = memmem(base + pos, end - pos, needle.constData(), needle.size());
                if (hit == nullptr) {
                    break;
                }
                const auto off = static_cast<quint32>(static_cast<const char*>(hit) - base);
                while (col.starts[r + 1] <= off) {
                    ++r;
                }
                if (r >= last) {
                    break;  // the needle met only across the block's last field end
                }
                hits.push_back(r);
                pos = col.starts[r + 1];
            }
        }
        for (size_t k = 1; k < active.size() && !hits.empty(); ++k) {
            const size_t c = active[k];
            std::erase_if(hits, [&](int r) { return !fieldHas(c, r, needles[c]); });
        }
    };
    constexpr int kRowsPerBlock = 1 << 16;
    const int blocks = (rows + kRowsPerBlock - 1) / kRowsPerBlock;
    if (blocks <= 1) {
        searchBlock(0, rows, result);
        return result;
    }
    std::vector<std::vector<int>> found(static_cast<size_t>(blocks));
    QtConcurrent::blockingMap(found, [&](std::vector<int>& hits) {
        const auto k = static_cast<int>(&hits - found.data());
        searchBlock(k * kRowsPerBlock, std::min(rows, (k + 1) * kRowsPerBlock), hits);
    });
    for (const std::vector<int>& hits : found) {
        result.insert(result.end(), hits.begin(), hits.end());
    }
    return result;
}

ResidentFile loadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    const QByteArray bytes = core::sharedfile::read(file, *lock);
    lock->unlock();
    file.close();
    ResidentFile result;
    try {
        result.rows = ResidentTable::parse(bytes, &result.headers);
    } catch (const core::csv::CsvError& e) {
        // A file cut off inside a quoted field still shows the rows that were written whole.
        if (e.rowsEnd() <= 0) {
            throw;
        }
        result.rows = ResidentTable::parse(bytes.first(e.rowsEnd()), &result.headers);
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

ResidentFile rewriteRow(const QString& path, const QStringList& entry, bool* replaced) {
    return rewriteRow(
        path, entry.value(0), [&entry](const QStringList&, QStringList& row) { row = entry; },
        replaced);
}

ResidentFile rewriteRow(const QString& path, const QString& uuid, const RowEdit& edit,
                        bool* replaced) {
    *replaced = false;
    QFile file(path);
    // Never truncated on opening: the file is cut only once the lock is held.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    const QByteArray bytes = core::sharedfile::read(file, *lock);
    ResidentFile result;
    result.rows = ResidentTable::parse(bytes, &result.headers);
    const QByteArray key = uuid.toUtf8();
    for (qsizetype r = 0; r < result.rows.rowCount(); ++r) {
        if (result.rows.fieldCount(r) > 0 && result.rows.firstFieldUtf8(r) == key) {
            QStringList row = result.rows.row(r);
            edit(result.headers, row);
            result.rows.replace(r, row);
            *replaced = true;
            break;
        }
    }
    if (*replaced) {
        core::sharedfile::rewrite(file, *lock, result.rows.format(result.headers));
    }
    lock->unlock();
    file.close();
    return result;
}

void appendRow(const QString& path, const QStringList& row) {
    QFile file(path);
    // Not in append mode: finishing another workstation's broken rewrite writes from the start.
    if (!file.open(QIODevice::ReadWrite)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    // A row written after a quoted field that never closes would become part of that field and
    // vanish for every reader. The read also finishes or discards a pending rewrite.
    core::csv::checkQuotesClosed(core::sharedfile::read(file, *lock));
    core::sharedfile::append(file, *lock, core::csv::formatRow(row, "\r\n"), "\r\n");
    lock->unlock();
    file.close();
}

ResidentMap readResident(const QString& path, const std::optional<QString>& uuid) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwOpenError(file);
    }
    const QByteArray bytes = core::sharedfile::readUnlocked(file);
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
        core::console(QStringLiteral("Current Row: ") + core::logtext::reprRecord(header, rows[i]));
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
