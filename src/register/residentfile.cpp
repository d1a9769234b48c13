#include "register/residentfile.h"

#include "core/config.h"
#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/ini.h"
#include "core/largepages.h"
#include "core/logtext.h"
#include "core/regularfile.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "core/utf8.h"
#include "core/wait.h"

#include <QFile>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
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

// A folded needle for text that folds byte for byte, with the bit per byte that folding may have
// set in the text: bit 5 of an ASCII letter, and of the second byte of a Latin-1 letter from à to
// þ (÷ and ÿ have no capital there). A text byte matches when it equals the needle's byte once
// that bit is set.
struct Needle {
    QByteArray bytes;
    QByteArray lowered;

    explicit Needle(const QByteArray& folded) : bytes(folded), lowered(folded.size(), '\0') {
        for (qsizetype j = 0; j < bytes.size(); ++j) {
            const auto b = static_cast<unsigned char>(bytes[j]);
            const bool ascii = b >= 'a' && b <= 'z';
            const bool latin1 = j > 0 && static_cast<unsigned char>(bytes[j - 1]) == 0xC3 &&
                                b >= 0xA0 && b <= 0xBE && b != 0xB7;
            if (ascii || latin1) {
                lowered[j] = 0x20;
            }
        }
    }
};

// Whether the needle occurs in the n bytes at `text` as folding would map them, for text that
// folds byte for byte.
bool containsLowered(const char* text, size_t n, const Needle& needle) {
    const auto k = static_cast<size_t>(needle.bytes.size());
    if (k > n) {
        return false;
    }
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const auto* b = reinterpret_cast<const unsigned char*>(needle.bytes.constData());
    const auto* m = reinterpret_cast<const unsigned char*>(needle.lowered.constData());
    for (size_t i = 0; i + k <= n; ++i) {
        if ((t[i] | m[0]) != b[0]) {
            continue;
        }
        size_t j = 1;
        while (j < k && (t[i + j] | m[j]) == b[j]) {
            ++j;
        }
        if (j == k) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ResidentTable::place(const std::vector<int>& positions, const core::csv::SplitRow& r,
                          Spot* out) {
    constexpr quint32 kInExtra = core::csv::SplitRow::kExtra;
    // Folding maps characters below U+0100 byte for byte.
    if (!r.latin1) {
        return false;
    }
    const size_t columns = positions.size();
    for (size_t c = 0; c < columns; ++c) {
        const int pos = positions[c];
        if (pos < 0 || pos >= r.count) {
            out[c] = {0, 0};  // the empty text
            continue;
        }
        const core::csv::SplitRow::Field f = r.fields[pos];
        // A field whose text differs from its bytes lives in the extra text.
        if ((f.offset & kInExtra) || f.offset + f.size - r.begin > kSpotReach) {
            return false;
        }
        out[c] = {static_cast<quint8>(f.offset - r.begin), static_cast<quint8>(f.size)};
    }
    return true;
}

namespace {

qsizetype lineFeeds(QByteArrayView bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    qsizetype n = 0;
#ifdef __SSE2__
    // Each byte counter takes at most 255 blocks before the counters are summed.
    const __m128i feed = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const char* const stop = p + std::min<qsizetype>((end - p) / 16, 255) * 16;
        __m128i counts = _mm_setzero_si128();
        for (; p < stop; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(v, feed));
        }
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        n += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
#endif
    return n + std::count(p, end, '\n');
}

}  // namespace

// Takes the rows of one piece of the file as the split hands them on: keeps each row's place in
// the file and where its searched fields lie, while its bytes are at hand. Both go straight into
// arrays in the table's arena, sized by the piece's line feeds, whose memory comes at once in
// large pages: fault by fault, fresh pages taken by all threads at once cost more than the split.
class ResidentTable::Indexer : public core::csv::RowSink {
public:
    Indexer(const std::vector<int>& positions, bool header, core::LargePageArena& arena)
        : positions_(positions), wantHeader_(header), arena_(arena) {}

    void start(QByteArrayView piece) override {
        // Each row but the last ends in a line feed, or in a '\r' that more room takes in.
        reserve(static_cast<size_t>(lineFeeds(piece)) + 1);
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
        if (static_cast<size_t>(block.rows) == capacity_) {
            reserve(std::max<size_t>(2 * capacity_, 16));
        }
        const size_t columns = positions_.size();
        const auto n = static_cast<size_t>(block.rows++);
        if (r.begin == core::csv::SplitRow::kNoStretch) {
            // Read by core::csv in the split's place: kept as the writer writes it.
            core::csv::Row fields;
            for (qsizetype i = 0; i < r.count; ++i) {
                fields.append(QString::fromUtf8(r.field(i)));
            }
            const QByteArray formatted = core::csv::formatRow(fields, {});
            rows[n] = {static_cast<quint32>(extra.size()) | kExtra,
                       static_cast<quint32>(formatted.size())};
            extra.append(formatted);
        } else {
            rows[n] = {r.begin, r.end - r.begin};
        }
        Spot* spots = spots_ + n * columns;
        if (!place(positions_, r, spots)) {
            std::fill(spots, spots + columns, Spot{0, 0});
            std::vector<QByteArrayView> fields;
            for (const int pos : positions_) {
                fields.push_back(pos >= 0 && pos < r.count ? r.field(pos) : QByteArrayView());
            }
            block.folded.put(static_cast<int>(n), fields);
        }
    }

    QStringList headers;
    bool sawHeader = false;
    Stretch* rows = nullptr;  // block.rows of them
    QByteArray extra;         // rows kept as the writer writes them
    Block block;

private:
    // Room for n rows; the rows so far move along.
    void reserve(size_t n) {
        const size_t columns = positions_.size();
        auto* moreRows = static_cast<Stretch*>(arena_.take(n * sizeof(Stretch)));
        auto* moreSpots = static_cast<Spot*>(arena_.take(n * columns * sizeof(Spot)));
        const auto used = static_cast<size_t>(block.rows);
        if (used > 0) {
            std::memcpy(moreRows, rows, used * sizeof(Stretch));
            std::memcpy(moreSpots, spots_, used * columns * sizeof(Spot));
        }
        rows = moreRows;
        spots_ = moreSpots;
        block.loadedSpots = moreSpots;
        capacity_ = n;
    }

    const std::vector<int>& positions_;
    bool wantHeader_;
    core::LargePageArena& arena_;
    Spot* spots_ = nullptr;
    size_t capacity_ = 0;
};

ResidentTable ResidentTable::parse(const QByteArray& utf8, QStringList* headers,
                                   const QStringList& searched, qsizetype pieceBytes,
                                   const core::Arrival& arrival) {
    // The pieces note where the searched columns lie in each row, so their places are taken
    // from the header first.
    auto placesIn = [&searched](const QStringList& header) {
        std::vector<int> places;
        for (const QString& name : searched) {
            places.push_back(static_cast<int>(header.indexOf(name)));
        }
        return places;
    };
    std::vector<int> positions(searched.size(), -1);
    try {
        // Text that is still arriving is read only as far as it is there.
        QByteArrayView head = utf8;
        if (arrival) {
            head.truncate(std::min(utf8.size(), pieceBytes));
            arrival(0, head.size());
        }
        core::csv::FieldScanner scanner(head, 0, 0, core::csv::FieldScanner::Encoding::Checked);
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
    // The rows and their spots take about a quarter of the bytes of the text (rows of ~90 bytes).
    auto arena = std::make_shared<core::LargePageArena>(static_cast<size_t>(utf8.size()) / 4);
    std::vector<std::unique_ptr<core::csv::RowSink>> sinks = core::csv::split(
        utf8,
        [&](qsizetype piece) { return std::make_unique<Indexer>(positions, piece == 0, *arena); },
        pieceBytes, arrival);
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
        block.ownSpots.resize(static_cast<size_t>(block.rows) * t.positions_.size());
        for (qsizetype r = 0; r < t.rowCount(); ++r) {
            t.index(block, r, t.row(r));
        }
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
    if (!ownSpots.empty() || loadedSpots == nullptr) {
        return;
    }
    ownSpots.assign(loadedSpots, loadedSpots + static_cast<size_t>(rows) * columns);
}

qsizetype ResidentTable::Folded::find(int r) const {
    const auto it = std::lower_bound(rows.begin(), rows.end(), r);
    return it != rows.end() && *it == r ? it - rows.begin() : -1;
}

void ResidentTable::Folded::put(int r, const std::vector<QByteArrayView>& fields) {
    const auto first = static_cast<quint32>(starts.size());
    for (const QByteArrayView field : fields) {
        starts.push_back(static_cast<quint32>(text.size()));
        foldAppend(text, field.data(), field.size());
        text.append('\0');
    }
    starts.push_back(static_cast<quint32>(text.size()));
    // A row folded again leaves its old fields behind, unread.
    const auto it = std::lower_bound(rows.begin(), rows.end(), r);
    const auto k = it - rows.begin();
    if (it != rows.end() && *it == r) {
        at[k] = first;
    } else {
        rows.insert(it, r);
        at.insert(at.begin() + k, first);
    }
}

void ResidentTable::Folded::drop(int r) {
    const qsizetype k = find(r);
    if (k >= 0) {
        rows.erase(rows.begin() + k);
        at.erase(at.begin() + k);
    }
}

void ResidentTable::index(Block& block, qsizetype row, const QStringList& fields) {
    const size_t columns = positions_.size();
    Spot* spots = block.ownSpots.data() + static_cast<size_t>(row) * columns;
    // The stored bytes are in the writer's form: a row without quotes is its fields joined.
    const QByteArrayView b = bytes(rows_[block.firstRow + row]);
    bool placed = false;
    if (!b.contains('"')) {
        std::vector<core::csv::SplitRow::Field> cut;
        qsizetype at = 0;
        for (qsizetype semi; (semi = b.indexOf(';', at)) >= 0; at = semi + 1) {
            cut.push_back({static_cast<quint32>(at), static_cast<quint32>(semi - at)});
        }
        cut.push_back({static_cast<quint32>(at), static_cast<quint32>(b.size() - at)});
        // In UTF-8, characters from U+0100 on are the ones with bytes from 0xC4 on.
        const bool latin1 = std::none_of(
            b.begin(), b.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
        const core::csv::SplitRow r{0,          static_cast<quint32>(b.size()),
                                    cut.data(), static_cast<qsizetype>(cut.size()),
                                    b.data(),   nullptr,
                                    latin1};
        placed = place(positions_, r, spots);
    }
    const auto r = static_cast<int>(row);
    if (placed) {
        block.folded.drop(r);
        return;
    }
    std::fill(spots, spots + columns, Spot{0, 0});
    std::vector<QByteArray> utf8;
    for (const int pos : positions_) {
        utf8.push_back(pos >= 0 && pos < fields.size() ? fields[pos].toUtf8() : QByteArray());
    }
    block.folded.put(r, std::vector<QByteArrayView>(utf8.begin(), utf8.end()));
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
    const size_t columns = positions_.size();
    block.own(columns);
    ++block.rows;
    block.ownSpots.resize(static_cast<size_t>(block.rows) * columns);
    index(block, block.rows - 1, fields);
}

void ResidentTable::replace(qsizetype row, const QStringList& fields) {
    rows_[row] = store(fields);
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), row,
                                        [](qsizetype r, const Block& b) { return r < b.firstRow; });
    if (after == blocks_.begin()) {
        return;
    }
    Block& block = *(after - 1);
    block.own(positions_.size());
    index(block, row - block.firstRow, fields);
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
    std::vector<Needle> lowered;
    for (size_t c = 0; c < needles.size() && c < positions_.size(); ++c) {
        lowered.emplace_back(needles[c]);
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
    auto searchBlock = [&](const Block& block, std::vector<int>& hits) {
        const Spot* const spots = block.spots();
        const Stretch* const stretches = rows_.data() + block.firstRow;
        const Folded& folded = block.folded;
        auto inRow = [&](qsizetype r, size_t c) {
            const Spot s = spots[r * columns + c];
            return containsLowered(bytes(stretches[r]).data() + s.start, s.size, lowered[c]);
        };
        auto inFolded = [&](qsizetype entry, size_t c) {
            const quint32* at = folded.starts.data() + folded.at[entry] + c;
            return contains(folded.text.constData() + at[0], at[1] - at[0] - 1, needles[c]);
        };
        const auto base = static_cast<int>(block.firstRow);
        const auto count = static_cast<int>(block.rows);
        size_t next = 0;  // the next folded row's entry
        for (int r = 0; r < count; ++r) {
            bool has = false;
            if (next < folded.rows.size() && folded.rows[next] == r) {
                has = inFolded(static_cast<qsizetype>(next++), first);
            } else {
                has = inRow(r, first);
            }
            if (has) {
                hits.push_back(base + r);
            }
        }
        for (size_t k = 1; k < active.size() && !hits.empty(); ++k) {
            const size_t c = active[k];
            std::erase_if(hits, [&](int row) {
                const int r = row - base;
                const qsizetype entry = folded.rows.empty() ? -1 : folded.find(r);
                return !(entry >= 0 ? inFolded(entry, c) : inRow(r, c));
            });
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
    core::RegularFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwOpenError(file);
    }
    auto lock = lockExclusive(file);
    ResidentFile result;
    std::exception_ptr unreadable;
    // A large file is split while it arrives, in pieces of the reader's size.
    const QByteArray bytes = core::sharedfile::read(
        file, *lock, [&](const QByteArray& content, const core::Arrival& arrival) {
            try {
                result.rows = ResidentTable::parse(
                    content, &result.headers, columns(),
                    arrival ? core::sharedfile::kPieceBytes : ResidentTable::kPieceBytes, arrival);
                unreadable = nullptr;
            } catch (const core::csv::CsvError&) {
                unreadable = std::current_exception();
            }
        });
    lock->unlock();
    file.close();
    if (unreadable) {
        try {
            std::rethrow_exception(unreadable);
        } catch (const core::csv::CsvError& e) {
            // A file cut off inside a quoted field still shows the rows that were written whole.
            result.rows = core::csv::rowsBeforeOpenQuote(
                e, bytes,
                [&result](const QByteArray& whole) {
                    return ResidentTable::parse(whole, &result.headers);
                },
                result.error);
        }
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
    core::RegularFile file(path);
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
    core::RegularFile file(path);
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
    core::RegularFile file(path);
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
