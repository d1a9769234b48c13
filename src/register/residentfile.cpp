#include "register/residentfile.h"

#include "core/config.h"
#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/largepages.h"
#include "core/logtext.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "core/utf8.h"
#include "core/wait.h"

#include <QFile>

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
    if (n == 0) {
        return true;  // an empty field may come without bytes to point at
    }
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

namespace {

// The fields of one row's bytes: a row without quotes is cut at its delimiters, any other is
// read by core::csv.
QStringList rowFields(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return {};
    }
    if (!bytes.contains('"')) {
        QStringList out;
        qsizetype at = 0;
        for (qsizetype semi; (semi = bytes.indexOf(';', at)) >= 0; at = semi + 1) {
            out.append(QString::fromUtf8(bytes.sliced(at, semi - at)));
        }
        out.append(QString::fromUtf8(bytes.sliced(at)));
        return out;
    }
    std::vector<core::csv::Row> rows = core::csv::parse(bytes);
    return rows.empty() ? QStringList() : std::move(rows.front());
}

// Appends the folded form of n bytes at `from` and a '\0' after it to a text whose first `used`
// bytes are taken; bytes up to `fromEnd` may be read past the field.
void putFolded(std::vector<char>& text, size_t& used, const char* from, const char* fromEnd,
               qsizetype n) {
    const size_t need = used + kFoldGrowth * n + 1 + kBlock;
    if (need > text.size()) {
        text.resize(std::max(need, 2 * text.size()));
    }
    char* const base = text.data();
    char* out = base + used;
    if (copyFolded(out, base + text.size(), from, fromEnd, n)) {
        out += n;
    } else {
        out = foldInto(out, from, n);
    }
    *out++ = '\0';
    used = out - base;
}

// Whether `needle` occurs in the n bytes at `text`. Fields are short: a plain loop over them
// costs less than the call that searches long text well.
bool contains(const char* text, size_t n, const QByteArray& needle) {
    const auto k = static_cast<size_t>(needle.size());
    if (k > n) {
        return false;
    }
    if (n > 64) {
        return memmem(text, n, needle.constData(), k) != nullptr;
    }
    const char head = needle.front();
    for (size_t i = 0; i + k <= n; ++i) {
        if (text[i] == head && std::memcmp(text + i + 1, needle.constData() + 1, k - 1) == 0) {
            return true;
        }
    }
    return false;
}

// Copies n bytes at `from` to `out` with 'A'..'Z' lowered, 16 bytes at a time: `out` has room
// for a block past n, and bytes up to `fromEnd` may be read. Returns whether a byte from 0x80
// on was among the n.
bool copyLower(char* out, const char* from, const char* fromEnd, qsizetype n) {
    qsizetype i = 0;
    bool high = false;
#ifdef __SSE2__
    auto block = [&](qsizetype at, unsigned valid) {
        const __m128i v = lowerAscii(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
        high = high || (static_cast<unsigned>(_mm_movemask_epi8(v)) & valid) != 0;
    };
    for (; i + kBlock <= n; i += kBlock) {
        block(i, 0xFFFFu);
    }
    if (i < n && fromEnd - (from + i) >= kBlock) {
        block(i, (1u << (n - i)) - 1);
        i = n;
    }
#endif
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(from[i]);
        out[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        high = high || c >= 0x80;
    }
    return high;
}

}  // namespace

// Takes the rows of one piece of the file as the split hands them on: keeps each row's place in
// the file and folds its searched fields while its bytes are at hand. The work goes into
// buffers that the thread keeps from piece to piece; the piece's own arrays are made once, at
// their final size.
class ResidentTable::Indexer : public core::csv::RowSink {
public:
    Indexer(const std::vector<int>& positions, bool header, const char* textEnd,
            core::LargePageArena& arena)
        : positions_(positions), wantHeader_(header), textEnd_(textEnd), arena_(arena) {
        // The usual file: the searched columns stand side by side, so a row's fields from
        // the first to the last of them are one stretch of its bytes.
        side_by_side_ = !positions.empty() && positions.front() >= 0;
        for (size_t c = 1; c < positions.size(); ++c) {
            side_by_side_ = side_by_side_ && positions[c] == positions.front() + int(c);
        }
    }

    void row(const core::csv::SplitRow& r) override {
        if (wantHeader_) {
            wantHeader_ = false;
            sawHeader = true;
            for (qsizetype i = 0; i < r.count; ++i) {
                headers.append(QString::fromUtf8(r.field(i)));
            }
            return;
        }
        if (work_ == nullptr) {
            work_ = &Work::ofThisThread();
        }
        Work& w = *work_;
        if (r.begin == core::csv::SplitRow::kNoStretch) {
            // Read by core::csv in the split's place: kept as the writer writes it.
            core::csv::Row fields;
            for (qsizetype i = 0; i < r.count; ++i) {
                fields.append(QString::fromUtf8(r.field(i)));
            }
            const QByteArray formatted = core::csv::formatRow(fields, {});
            w.rows.push_back({static_cast<quint32>(extra.size()) | kExtra,
                              static_cast<quint32>(formatted.size())});
            extra.append(formatted);
        } else {
            w.rows.push_back({r.begin, r.end - r.begin});
        }
        if (!foldSideBySide(r, w)) {
            for (const int pos : positions_) {
                w.starts.push_back(static_cast<quint32>(w.used));
                if (pos >= 0 && pos < r.count) {
                    const core::csv::SplitRow::Field f = r.fields[pos];
                    const char* from = r.data(f);
                    const bool inText = !(f.offset & core::csv::SplitRow::kExtra);
                    putFolded(w.text, w.used, from, inText ? textEnd_ : from + f.size, f.size);
                } else {
                    putFolded(w.text, w.used, nullptr, nullptr, 0);
                }
            }
        }
    }

    void finish() override {
        if (work_ == nullptr) {
            return;
        }
        Work& w = *work_;
        block.rows = static_cast<qsizetype>(w.rows.size());
        rows = static_cast<Stretch*>(arena_.take(w.rows.size() * sizeof(Stretch)));
        std::memcpy(rows, w.rows.data(), w.rows.size() * sizeof(Stretch));
        w.starts.push_back(static_cast<quint32>(w.used));
        auto* text = static_cast<char*>(arena_.take(w.used));
        auto* starts = static_cast<quint32*>(arena_.take(w.starts.size() * sizeof(quint32)));
        std::memcpy(text, w.text.data(), w.used);
        std::memcpy(starts, w.starts.data(), w.starts.size() * sizeof(quint32));
        block.loadedText = text;
        block.loadedStarts = starts;
        if (w.text.size() > kKeptWorkBytes) {
            // Grown for a giant field: not kept with the thread.
            std::vector<char>().swap(w.text);
        }
        work_ = nullptr;
    }

    QStringList headers;
    bool sawHeader = false;
    Stretch* rows = nullptr;  // block.rows of them
    QByteArray extra;         // rows kept as the writer writes them
    Block block;

private:
    static constexpr size_t kKeptWorkBytes = size_t(4) << 20;
    struct Work {
        std::vector<Stretch> rows;
        std::vector<char> text;
        size_t used = 0;
        std::vector<quint32> starts;

        static Work& ofThisThread() {
            // A piece given up half-way (its split failed) may have left rows behind.
            thread_local Work work;
            work.rows.clear();
            work.used = 0;
            work.starts.clear();
            return work;
        }
    };

    // Folds the searched fields of a row whose fields from the first to the last searched
    // column are bare and side by side, in one sweep over their bytes; the ';' after each field
    // stays in the place of its '\0', which the search never reads. False, with nothing
    // written, for any other row.
    bool foldSideBySide(const core::csv::SplitRow& r, Work& w) const {
        const size_t columns = positions_.size();
        if (!side_by_side_ || positions_.front() + qsizetype(columns) > r.count) {
            return false;
        }
        const core::csv::SplitRow::Field* f = r.fields + positions_.front();
        for (size_t c = 0; c < columns; ++c) {
            // A quoted field starts a byte further on, or lives in the extra text.
            if ((f[c].offset & core::csv::SplitRow::kExtra) ||
                (c > 0 && f[c].offset != f[c - 1].offset + f[c - 1].size + 1)) {
                return false;
            }
        }
        const char* from = r.text + f[0].offset;
        const qsizetype n = f[columns - 1].offset + f[columns - 1].size - f[0].offset;
        const size_t need = w.used + n + 1 + kBlock;
        if (need > w.text.size()) {
            w.text.resize(std::max(need, 2 * w.text.size()));
        }
        char* const out = w.text.data() + w.used;
        if (copyLower(out, from, textEnd_, n) && !foldInPlace(out, n)) {
            return false;  // a character whose folded form has another length
        }
        out[n] = '\0';
        for (size_t c = 0; c < columns; ++c) {
            w.starts.push_back(static_cast<quint32>(w.used + (f[c].offset - f[0].offset)));
        }
        w.used += n + 1;
        return true;
    }

    const std::vector<int>& positions_;
    bool side_by_side_ = false;
    bool wantHeader_;
    const char* textEnd_;
    core::LargePageArena& arena_;
    Work* work_ = nullptr;
};

ResidentTable ResidentTable::parse(const QByteArray& utf8, QStringList* headers,
                                   const QStringList& searched, qsizetype pieceBytes) {
    // The pieces fold the searched columns side by side, so their places are taken from the
    // header first.
    auto placesIn = [&searched](const QStringList& header) {
        std::vector<int> places;
        for (const QString& name : searched) {
            places.push_back(static_cast<int>(header.indexOf(name)));
        }
        return places;
    };
    std::vector<int> positions(searched.size(), -1);
    try {
        core::csv::FieldScanner scanner(utf8, 0, 0, core::csv::FieldScanner::Encoding::Checked);
        core::csv::FieldScanner::Record header;
        if (scanner.next(header)) {
            const std::vector<core::csv::Row> rows = core::csv::parse(header.raw);
            if (!rows.empty()) {
                positions = placesIn(rows.front());
            }
        }
    } catch (const core::csv::CsvError&) {
        // The split below reports what is wrong with the text.
    }
    const char* const textEnd = utf8.constData() + utf8.size();
    // The index takes about as many bytes as the text.
    auto arena = std::make_shared<core::LargePageArena>(static_cast<size_t>(utf8.size()));
    std::vector<std::unique_ptr<core::csv::RowSink>> sinks = core::csv::split(
        utf8,
        [&](qsizetype piece) {
            return std::make_unique<Indexer>(positions, piece == 0, textEnd, *arena);
        },
        pieceBytes);
    auto* first = static_cast<Indexer*>(sinks.front().get());
    if (!first->sawHeader) {
        throw std::runtime_error("die Datei hat keine Kopfzeile");
    }
    ResidentTable t;
    t.buf_ = utf8;
    t.arena_ = std::move(arena);
    t.positions_ = placesIn(first->headers);
    if (headers != nullptr) {
        *headers = first->headers;
    }
    qsizetype total = 0;
    for (const auto& sink : sinks) {
        total += static_cast<Indexer*>(sink.get())->block.rows;
    }
    t.rows_.resize(total);
    // Where each piece's rows and extra text go; then the rows are copied side by side.
    std::vector<qsizetype> rowBase;
    std::vector<quint32> extraBase;
    qsizetype at = 0;
    for (const auto& sink : sinks) {
        auto* piece = static_cast<Indexer*>(sink.get());
        rowBase.push_back(at);
        extraBase.push_back(static_cast<quint32>(t.extra_.size()));
        t.extra_.append(piece->extra);
        if (piece->block.rows > 0) {
            piece->block.firstRow = at;
            at += piece->block.rows;
        }
    }
    core::sideBySide(sinks.size(), [&](size_t k) {
        const auto* piece = static_cast<const Indexer*>(sinks[k].get());
        Stretch* out = t.rows_.data() + rowBase[k];
        for (qsizetype r = 0; r < piece->block.rows; ++r) {
            Stretch s = piece->rows[r];
            if (s.offset & kExtra) {
                s.offset += extraBase[k];
            }
            out[r] = s;
        }
    });
    for (const auto& sink : sinks) {
        auto* piece = static_cast<Indexer*>(sink.get());
        if (piece->block.rows > 0) {
            t.blocks_.push_back(std::move(piece->block));
        }
    }
    if (t.positions_ != positions) {
        // Never expected: the header scan and the split read the header alike. The index then
        // follows the header the split read.
        t.blocks_.clear();
        Block block;
        block.rows = t.rowCount();
        for (qsizetype r = 0; r < t.rowCount(); ++r) {
            t.foldRow(block.ownText, block.ownStarts, t.row(r));
        }
        block.ownStarts.push_back(static_cast<quint32>(block.ownText.size()));
        t.blocks_.push_back(std::move(block));
    }
    return t;
}

ResidentTable::Stretch ResidentTable::store(const QStringList& fields) {
    const QByteArray formatted = core::csv::formatRow(fields, {});
    const auto offset = static_cast<quint32>(extra_.size());
    extra_.append(formatted);
    return {offset | kExtra, static_cast<quint32>(formatted.size())};
}

void ResidentTable::Block::own(size_t columns) {
    if (owned()) {
        return;
    }
    if (loadedStarts == nullptr) {
        ownStarts.assign(1, 0);
        return;
    }
    const size_t entries = static_cast<size_t>(rows) * columns + 1;
    ownText = QByteArray(loadedText, loadedStarts[entries - 1]);
    ownStarts.assign(loadedStarts, loadedStarts + entries);
}

void ResidentTable::foldRow(QByteArray& text, std::vector<quint32>& starts,
                            const QStringList& fields) const {
    for (const int pos : positions_) {
        starts.push_back(static_cast<quint32>(text.size()));
        if (pos >= 0 && pos < fields.size()) {
            const QByteArray field = fields[pos].toUtf8();
            foldAppend(text, field.constData(), field.size());
        }
        text.append('\0');
    }
}

qsizetype ResidentTable::fieldCount(qsizetype row) const {
    const QByteArrayView b = bytes(rows_[row]);
    if (b.isEmpty()) {
        return 0;
    }
    return b.contains('"') ? rowFields(b).size() : b.count(';') + 1;
}

QString ResidentTable::field(qsizetype row, qsizetype column) const {
    return rowFields(bytes(rows_[row])).value(column);
}

QStringList ResidentTable::row(qsizetype row) const {
    return rowFields(bytes(rows_[row]));
}

QByteArray ResidentTable::firstFieldUtf8(qsizetype row) const {
    const QByteArrayView b = bytes(rows_[row]);
    if (b.isEmpty()) {
        return {};
    }
    if (b.front() == '"') {
        return rowFields(b).value(0).toUtf8();
    }
    // A bare field ends at the first delimiter; a quote inside it is text.
    const qsizetype semi = b.indexOf(';');
    return (semi < 0 ? b : b.first(semi)).toByteArray();
}

QString ResidentTable::joined(qsizetype row) const {
    return rowFields(bytes(rows_[row])).join(QStringLiteral(", "));
}

void ResidentTable::append(const QStringList& fields) {
    rows_.push_back(store(fields));
    if (blocks_.empty()) {
        Block block;
        block.firstRow = rowCount() - 1;
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    block.own(positions_.size());
    // The end entry becomes the new row's first start.
    block.ownStarts.pop_back();
    foldRow(block.ownText, block.ownStarts, fields);
    block.ownStarts.push_back(static_cast<quint32>(block.ownText.size()));
    ++block.rows;
}

void ResidentTable::replace(qsizetype row, const QStringList& fields) {
    rows_[row] = store(fields);
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                        [](qsizetype r, const Block& b) { return r < b.firstRow; });
    if (after == blocks_.begin()) {
        return;
    }
    Block& block = *(after - 1);
    const size_t columns = positions_.size();
    block.own(columns);
    const size_t first = static_cast<size_t>(row - block.firstRow) * columns;
    std::vector<quint32>& starts = block.ownStarts;
    QByteArray folded;
    std::vector<quint32> at;
    foldRow(folded, at, fields);
    const quint32 from = starts[first];
    const auto length = static_cast<qsizetype>(starts[first + columns] - from);
    block.ownText.replace(from, length, folded);
    for (size_t c = 0; c < columns; ++c) {
        starts[first + c] = from + at[c];
    }
    const auto delta = static_cast<qint64>(folded.size()) - length;
    for (size_t k = first + columns; k < starts.size(); ++k) {
        starts[k] = static_cast<quint32>(starts[k] + delta);
    }
}

QByteArray ResidentTable::format(const QStringList& headers) const {
    QByteArray out = core::csv::formatRow(headers, "\r\n");
    out.reserve(out.size() + buf_.size() + extra_.size() + rowCount() * 2);
    for (const Stretch s : rows_) {
        // A row without quotes holds no text the writer would quote: its bytes are its form.
        const QByteArrayView b = bytes(s);
        if (b.contains('"')) {
            out.append(core::csv::formatRow(rowFields(b), "\r\n"));
        } else {
            out.append(b);
            out.append("\r\n");
        }
    }
    return out;
}

void ResidentTable::search(const std::vector<QByteArray>& needles, std::vector<int>& result) const {
    const auto rows = static_cast<int>(rowCount());
    result.clear();
    std::vector<size_t> active;
    for (size_t c = 0; c < needles.size() && c < positions_.size(); ++c) {
        if (!needles[c].isEmpty()) {
            active.push_back(c);
        }
    }
    if (active.empty()) {
        result.resize(rows);
        std::iota(result.begin(), result.end(), 0);
        return;
    }
    // The blocks are searched side by side. In each, the rows are taken one by one: the first
    // searched column finds the candidates, the others check them.
    const auto columns = static_cast<qsizetype>(positions_.size());
    const size_t first = active.front();
    const QByteArray& needle = needles[first];
    auto searchBlock = [&](const Block& block, std::vector<int>& hits) {
        const char* const text = block.text();
        const quint32* const starts = block.starts();
        auto fieldHas = [&](size_t c, qsizetype r, const QByteArray& n) {
            const quint32* at = starts + r * columns + c;
            return contains(text + at[0], at[1] - at[0] - 1, n);
        };
        const auto base = static_cast<int>(block.firstRow);
        const auto count = static_cast<int>(block.rows);
        for (int r = 0; r < count; ++r) {
            if (fieldHas(first, r, needle)) {
                hits.push_back(base + r);
            }
        }
        for (size_t k = 1; k < active.size() && !hits.empty(); ++k) {
            const size_t c = active[k];
            std::erase_if(hits, [&](int r) { return !fieldHas(c, r - base, needles[c]); });
        }
    };
    if (blocks_.size() == 1) {
        searchBlock(blocks_.front(), result);
        return;
    }
    std::vector<std::vector<int>> found(blocks_.size());
    core::sideBySide(found.size(), [&](size_t k) { searchBlock(blocks_[k], found[k]); });
    for (const std::vector<int>& hits : found) {
        result.insert(result.end(), hits.begin(), hits.end());
    }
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
