#include "core/csv.h"

#include "core/sidebyside.h"
#include "core/utf8.h"

#include <QSet>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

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

template <typename Char>
qsizetype lineOf(const Char* begin, const Char* at) {
    qsizetype line = 1;
    for (const Char* p = begin; p < at; ++p) {
        if (*p == '\n' || (*p == '\r' && (p + 1 == at || p[1] != '\n'))) {
            ++line;
        }
    }
    return line;
}

template <typename Char>
CsvError unclosedQuote(const Char* begin, const Char* open, qsizetype rowsEnd) {
    return CsvError(QStringLiteral("unclosed quote: the quoted field that begins on line %1 has no "
                                   "closing quote before the end of the text")
                        .arg(lineOf(begin, open))
                        .toStdString(),
                    rowsEnd);
}

// Reads one field starting at p, in the row that starts at rowStart, and leaves p on its
// terminator (";", CR, LF or the end).
QString readField(const char16_t*& p, const char16_t* end, const char16_t* begin,
                  const char16_t* rowStart) {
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
            const QStringView before(begin, rowStart);
            throw unclosedQuote(begin, open, before.toUtf8().size());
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
        if (bytes.isEmpty()) {
            return;  // also keeps a null data pointer away from memcpy
        }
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

// The split hands text that it does not take apart itself to parse, which either reads it the
// same way or reports the error.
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

// One stretch of the text split on its own: it begins where a row begins (or is assumed to) and
// ends at the first row end at or past `stop`, reading on past it as far as that row needs.
struct Piece {
    Piece(const char* begin, const char* end, const char* from)
        : begin(begin), end(end), from(from), stop(end) {}

    const char* begin;  // the whole text
    const char* end;
    const char* from;
    const char* stop;
    RowSink* sink = nullptr;
    std::vector<SplitRow::Field> fields;  // the current row's
    QByteArray extra;
    const char* reached = nullptr;  // where the split stopped: a row start, or the end
    // Whether the split checked the encoding of all it read; if not, the piece is checked
    // whole afterwards.
    bool checked = true;
    bool astray = false;  // its start or its end is not where a row is known to begin
    bool validUtf8 = true;
    bool bailed = false;
    std::exception_ptr error;

    void split();
};

// Whether [from, to) holds a byte from 0xC4 on: in UTF-8, part of a character from U+0100 on.
bool anyWide(const char* from, const char* to) {
    return std::any_of(from, to, [](char c) { return static_cast<unsigned char>(c) >= 0xC4; });
}

#ifdef __SSE2__
// What the split needs to know of 64 bytes of text, a bit per byte.
struct Chunk {
    quint64 seps = 0;  // ';', '\n', '\r'
    quint64 quotes = 0;
    quint64 high = 0;     // bytes from 0x80 on
    quint64 leads = 0;    // leads of two-byte sequences, C2..DF
    quint64 follows = 0;  // continuation bytes, 80..BF
    quint64 wide = 0;     // bytes from C4 on: parts of characters from U+0100 on, or invalid

    explicit Chunk(const char* p) {
        auto bits = [](__m128i m, int at) {
            return static_cast<quint64>(static_cast<unsigned>(_mm_movemask_epi8(m))) << at;
        };
        __m128i v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i sep =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v[k], _mm_set1_epi8(';')),
                                          _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\n'))),
                             _mm_cmpeq_epi8(v[k], _mm_set1_epi8('\r')));
            seps |= bits(sep, 16 * k);
            quotes |= bits(_mm_cmpeq_epi8(v[k], _mm_set1_epi8('"')), 16 * k);
            high |= bits(v[k], 16 * k);
        }
        if (high == 0) {
            return;
        }
        for (int k = 0; k < 4; ++k) {
            // Signed bytes: C2..DF is -62..-33, 80..BF is -128..-65.
            leads |= bits(_mm_and_si128(_mm_cmpgt_epi8(v[k], _mm_set1_epi8(-63)),
                                        _mm_cmplt_epi8(v[k], _mm_set1_epi8(-32))),
                          16 * k);
            follows |= bits(_mm_cmplt_epi8(v[k], _mm_set1_epi8(-64)), 16 * k);
            const __m128i c4 = _mm_set1_epi8(static_cast<char>(0xC4));
            wide |= bits(_mm_cmpeq_epi8(_mm_max_epu8(v[k], c4), v[k]), 16 * k);
        }
    }
};
#endif

void Piece::split() {
    fields.reserve(16);
    sink->start(QByteArrayView(from, stop));
    auto span = [this](const char* a, const char* b) {
        return SplitRow::Field{static_cast<quint32>(a - begin), static_cast<quint32>(b - a)};
    };
    // The scan stops only at the four bytes that matter; everything between is field text.
    const char* fieldStart = from;
    const char* rowStart = from;
    bool inRow = false;
    bool done = false;
    // Whether the current row holds a character from U+0100 on. Rows read 64 bytes at a time
    // learn it from their chunks' bits, rows read byte-wise (`slow`) from their bytes.
    bool rowWide = false;
    bool slow = false;
    // `last` is where the row's bytes end, `next` where the next row begins.
    auto endRow = [&](const char* last, const char* next) {
        if (slow) {
            rowWide = anyWide(rowStart, last);
        }
        sink->row({static_cast<quint32>(rowStart - begin), static_cast<quint32>(last - begin),
                   fields.data(), static_cast<qsizetype>(fields.size()), begin, extra.constData(),
                   !rowWide});
        rowWide = false;
        fields.clear();
        inRow = false;
        fieldStart = next;
        rowStart = next;
        done = next >= stop;
        return next;
    };
    // Handles the special byte at `at` and returns where the scan goes on.
    auto handle = [&](const char* at) -> const char* {
        switch (*at) {
            case ';':
                fields.push_back(span(fieldStart, at));
                inRow = true;
                fieldStart = at + 1;
                return at + 1;
            case '\r':
            case '\n': {
                if (inRow || at != fieldStart) {
                    fields.push_back(span(fieldStart, at));
                }
                const char* next = at + 1;
                if (*at == '\r' && next < end && *next == '\n') {
                    ++next;
                }
                return endRow(at, next);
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
                    fields.push_back(span(open, q));
                } else {
                    // Doubled quotes or text after the closing quote: the field's text differs
                    // from its bytes in the file.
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
                    const auto offset = static_cast<quint32>(extra.size());
                    extra.append(field);
                    fields.push_back(
                        {offset | SplitRow::kExtra, static_cast<quint32>(field.size())});
                    q -= 1;  // so that q + 1 is the terminator
                }
                // The terminator stays for the scan; the field is already stored.
                const char* terminator = q + 1;
                if (terminator < end && *terminator == ';') {
                    fieldStart = terminator + 1;
                    return terminator + 1;
                }
                if (terminator < end) {
                    const char* next = terminator + 1;
                    if (*terminator == '\r' && next < end && *next == '\n') {
                        ++next;
                    }
                    return endRow(terminator, next);
                }
                return endRow(end, end);
            }
        }
    };
    const char* p = from;
#ifdef __SSE2__
    // Chunks of 64 bytes without quotes go by their bit masks, which also check the encoding
    // (ASCII and two-byte characters, as nearly all data files hold) and tell whether a row
    // holds characters from U+0100 on. A chunk with a quote, and anything else, takes the
    // byte-wise way, with the encoding left to a check of the whole piece.
    int leadCarry = 0;  // a two-byte character's lead ended the bytes before the chunk
    while (!done && p + 64 <= end) {
        const Chunk c(p);
        if (c.quotes != 0) {
            slow = true;
            const char* const chunkStart = p;
            const char* const chunkEnd = p + 64;
            const __m128i semi = _mm_set1_epi8(';');
            const __m128i cr = _mm_set1_epi8('\r');
            const __m128i lf = _mm_set1_epi8('\n');
            const __m128i quote = _mm_set1_epi8('"');
            while (!done && p < chunkEnd && p + 16 <= end) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(block, semi), _mm_cmpeq_epi8(block, cr)),
                    _mm_or_si128(_mm_cmpeq_epi8(block, lf), _mm_cmpeq_epi8(block, quote)))));
                const char* resume = p + 16;
                while (mask != 0) {
                    const char* at = p + __builtin_ctz(mask);
                    const char* next = handle(at);
                    if (done ||
                        (next > at + 1 && (*at == '"' || next > at + 2 || next >= p + 16))) {
                        // The piece is complete, or a quoted field or a line end ran past the
                        // bytes already classified.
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
            slow = false;
            // The bytes read byte-wise, from a two-byte character begun in the last chunk to
            // the end of one that p cuts.
            const char* checkTo = p;
            while (checkTo < end && (static_cast<unsigned char>(*checkTo) & 0xC0) == 0x80) {
                ++checkTo;
            }
            if (!utf8::isValid(QByteArrayView(chunkStart - leadCarry, checkTo))) {
                checked = false;
            }
            leadCarry = checkTo - p == 1 ? 1 : 0;
            rowWide = anyWide(rowStart, p);
            continue;
        }
        if (c.high != 0 || leadCarry != 0) {
            // Valid when every high byte is part of a two-byte sequence, each lead followed by
            // one continuation byte.
            if ((c.high & ~(c.leads | c.follows)) != 0 ||
                c.follows != ((c.leads << 1) | static_cast<quint64>(leadCarry))) {
                checked = false;
            }
            leadCarry = static_cast<int>(c.leads >> 63);
        }
        quint64 seps = c.seps;
        quint64 wide = c.wide;
        const char* resume = p + 64;
        while (seps != 0) {
            const int i = __builtin_ctzll(seps);
            const char* at = p + i;
            const quint64 upTo = (quint64(2) << i) - 1;  // bits 0..i
            if (*at == ';') {
                fields.push_back(span(fieldStart, at));
                inRow = true;
                fieldStart = at + 1;
            } else {
                if (inRow || at != fieldStart) {
                    fields.push_back(span(fieldStart, at));
                }
                rowWide = rowWide || (wide & upTo) != 0;
                wide &= ~upTo;
                const char* next = at + 1;
                if (*at == '\r' && next < end && *next == '\n') {
                    // The '\n' of "\r\n" ends nothing of its own.
                    ++next;
                    if (i < 63) {
                        seps &= ~(quint64(2) << i);
                    } else {
                        resume = next;
                    }
                }
                endRow(at, next);
                if (done) {
                    resume = next;
                    break;
                }
            }
            seps &= seps - 1;
        }
        rowWide = rowWide || wide != 0;
        p = resume;
    }
#endif
    if (!done && p < end) {
        // The rest goes byte by byte.
        checked = false;
        slow = true;
    }
    while (!done && p < end) {
        const char c = *p;
        p = (c == ';' || c == '\r' || c == '\n' || c == '"') ? handle(p) : p + 1;
    }
    if (!done && (inRow || fieldStart < end)) {
        fields.push_back(span(fieldStart, end));
        endRow(end, end);
    }
    reached = done ? fieldStart : end;
}

// work(k) for the pieces between `cuts`, side by side.
void forEachPiece(const std::vector<qsizetype>& cuts, const std::function<void(size_t)>& work) {
    sideBySide(cuts.empty() ? 0 : cuts.size() - 1, work);
}

}  // namespace

std::vector<std::unique_ptr<RowSink>> split(QByteArrayView utf8, const SinkMaker& newSink,
                                            qsizetype pieceBytes, const Arrival& arrival) {
    const char* const begin = utf8.constData();
    const char* const end = begin + utf8.size();
    std::vector<std::unique_ptr<RowSink>> sinks;
    try {
        if (utf8.size() >= qsizetype(SplitRow::kExtra)) {
            throw CsvError("the text is too large to split (2 GiB or more)");
        }
        // Pieces start after a line end found from evenly spaced points; each is split on the
        // assumption that a row starts there. The assumption holds when the piece before ends
        // exactly there (a line end inside a quoted field breaks it), checked below.
        std::vector<qsizetype> cuts;
        if (arrival) {
            // Where each piece starts is found once its bytes are there.
            const qsizetype count =
                std::max<qsizetype>(1, (utf8.size() + pieceBytes - 1) / pieceBytes);
            cuts.assign(static_cast<size_t>(count) + 1, 0);
            cuts.back() = utf8.size();
        } else {
            cuts = cutAtLineEnds(utf8, 0, pieceBytes);
            if (cuts.size() == 1) {
                cuts.push_back(utf8.size());  // empty text: one empty piece
            }
        }
        std::vector<Piece> pieces;
        pieces.reserve(cuts.size());
        for (size_t k = 0; k + 1 < cuts.size(); ++k) {
            pieces.emplace_back(begin, end, begin + cuts[k]);
        }
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (k + 1 < pieces.size()) {
                pieces[k].stop = pieces[k + 1].from;
            }
            sinks.push_back(newSink(static_cast<qsizetype>(k)));
            pieces[k].sink = sinks.back().get();
        }
        auto work = [](Piece& piece) {
            bool whole = false;
            try {
                piece.split();
                whole = true;
            } catch (const Bail&) {
                piece.bailed = true;
            } catch (...) {
                piece.error = std::current_exception();
            }
            // A line end is never inside a multi-byte sequence, so the pieces check the text's
            // encoding in parts.
            piece.validUtf8 =
                (whole && piece.checked) || utf8::isValid(QByteArrayView(piece.from, piece.stop));
            if (whole && piece.validUtf8) {
                try {
                    piece.sink->finish();
                } catch (...) {
                    piece.error = std::current_exception();
                }
            }
        };
        // With the text arriving, piece k waits for its own stretch of pieceBytes and the next,
        // and starts after the first line feed in its own; it ends where the next starts, and
        // reads no further than the next stretch's end. A row that runs on past that, or a
        // stretch without a line feed, leaves the pieces unjoined: the whole text is then split
        // in one go, once all of it is there.
        auto arrive = [&](size_t k) {
            Piece& piece = pieces[k];
            const auto stretchEnd = [&](size_t j) {
                return std::min(utf8.size(), static_cast<qsizetype>(j + 1) * pieceBytes);
            };
            const auto startIn = [&](size_t j) -> const char* {
                if (j == 0) {
                    return begin;
                }
                const char* from = begin + static_cast<qsizetype>(j) * pieceBytes;
                const void* feed = std::memchr(from, '\n', begin + stretchEnd(j) - from);
                return feed == nullptr ? nullptr : static_cast<const char*>(feed) + 1;
            };
            const size_t last = pieces.size() - 1;
            arrival(static_cast<qsizetype>(k) * pieceBytes, stretchEnd(k));
            if (k < last) {
                arrival(static_cast<qsizetype>(k + 1) * pieceBytes, stretchEnd(k + 1));
            }
            const char* from = startIn(k);
            const char* stop = k < last ? startIn(k + 1) : end;
            if (from == nullptr || stop == nullptr) {
                piece.astray = true;
                return;
            }
            piece.from = from;
            piece.stop = stop;
            piece.end = begin + (k < last ? stretchEnd(k + 1) : utf8.size());
            work(piece);
            // A row may have run on past what the piece can read, which may also be why it
            // failed; the whole text then tells.
            piece.astray =
                piece.error || piece.bailed || (piece.end != end && piece.reached == piece.end);
        };
        if (arrival) {
            sideBySide(pieces.size(), arrive);
        } else {
            forEachPiece(cuts, [&](size_t k) { work(pieces[k]); });
        }
        // Text that is not UTF-8 anywhere is parse's to report, whatever the pieces met.
        for (const Piece& piece : pieces) {
            if (!piece.validUtf8) {
                throw Bail{};
            }
        }
        // A piece gone astray checked nothing; the others' checks leave gaps.
        if (std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.astray; }) &&
            !utf8::isValid(utf8)) {
            throw Bail{};
        }
        bool joined = true;
        for (size_t k = 0; k < pieces.size(); ++k) {
            if (!joined) {
                continue;
            }
            if (pieces[k].astray) {
                joined = false;  // what it met does not count
                continue;
            }
            if (pieces[k].error) {
                std::rethrow_exception(pieces[k].error);
            }
            if (pieces[k].bailed) {
                throw Bail{};
            }
            joined = k + 1 == pieces.size() ||
                     (!pieces[k + 1].astray && pieces[k].reached == pieces[k + 1].from);
        }
        if (!joined) {
            // A piece began inside a quoted field: split the whole text in one go.
            sinks.clear();
            sinks.push_back(newSink(0));
            Piece whole(begin, end, begin);
            whole.sink = sinks.back().get();
            whole.split();
            whole.sink->finish();
        }
    } catch (const Bail&) {
        // Invalid or unusual text: the plain reader reports it, or reads it its own way.
        const std::vector<Row> rows = parse(utf8);
        sinks.clear();
        sinks.push_back(newSink(0));
        std::vector<SplitRow::Field> fields;
        for (const Row& row : rows) {
            QByteArray extra;
            fields.clear();
            for (const QString& field : row) {
                const QByteArray bytes = field.toUtf8();
                fields.push_back({static_cast<quint32>(extra.size()) | SplitRow::kExtra,
                                  static_cast<quint32>(bytes.size())});
                extra.append(bytes);
            }
            sinks.back()->row({SplitRow::kNoStretch, SplitRow::kNoStretch, fields.data(),
                               static_cast<qsizetype>(fields.size()), begin, extra.constData(),
                               false});
        }
        sinks.back()->finish();
    }
    return sinks;
}

void checkUtf8(QByteArrayView bytes, qsizetype pieceBytes) {
    // A line end is never part of a multi-byte sequence: the pieces are valid when the whole is.
    const std::vector<qsizetype> cuts = cutAtLineEnds(bytes, 0, pieceBytes);
    std::atomic<bool> valid = true;
    forEachPiece(cuts, [&](size_t k) {
        if (!utf8::isValid(bytes.sliced(cuts[k], cuts[k + 1] - cuts[k]))) {
            valid = false;
        }
    });
    if (!valid) {
        // The first failure in the text, as one pass finds it.
        utf8::Failure failure;
        utf8::decode(bytes, &failure);
        throwInvalidUtf8(bytes, failure);
    }
}

void checkQuotesClosed(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return;  // also keeps a null data pointer away from memchr
    }
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    // Outside quoted fields a quote opens one only at a field's start; elsewhere it is text.
    const char* outside = begin;  // where the text outside quoted fields resumed
    const char* rowStart = begin;
    for (const char* p = begin;;) {
        const char* open = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (open == nullptr) {
            return;
        }
        if (open != begin && !isStop(open[-1])) {
            p = open + 1;
            continue;
        }
        // Rows end only outside quoted fields: the last line end before the quote starts its row.
        const QByteArrayView before(outside, open);
        const qsizetype lf = before.lastIndexOf('\n');
        const qsizetype cr = before.lastIndexOf('\r');
        if (lf >= 0 || cr >= 0) {
            rowStart = outside + std::max(lf, cr) + 1;
        }
        const char* q = open + 1;
        for (;;) {
            q = static_cast<const char*>(std::memchr(q, '"', end - q));
            if (q == nullptr) {
                throw unclosedQuote(begin, open, rowStart - begin);
            }
            if (q + 1 < end && q[1] == '"') {
                q += 2;  // a doubled quote
                continue;
            }
            break;
        }
        p = outside = q + 1;
    }
}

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
        const char16_t* const rowStart = p;
        if (*p != u'\r' && *p != u'\n') {
            for (;;) {
                row.append(readField(p, end, begin, rowStart));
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

void appendField(QByteArray& out, QByteArrayView utf8) {
    const bool quote = std::any_of(utf8.begin(), utf8.end(), [](char c) {
        return c == ';' || c == '"' || c == '\r' || c == '\n';
    });
    if (!quote) {
        out.append(utf8);
        return;
    }
    out.append('"');
    for (const char c : utf8) {
        out.append(c);
        if (c == '"') {
            out.append('"');
        }
    }
    out.append('"');
}

FieldScanner::FieldScanner(QByteArrayView utf8, qsizetype column, qsizetype from, Encoding encoding)
    : s_(utf8), column_(column), pos_(from) {
    if (encoding == Encoding::Check) {
        checkUtf8(utf8);
    }
}

namespace {

// findStop sixteen bytes at a time: the fields of a record are short, so the first block mostly
// holds the stop.
const char* findStopInBlocks(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i semi = _mm_set1_epi8(';');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; p + 16 <= end; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(block, semi),
                         _mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)))));
        if (mask != 0) {
            return p + __builtin_ctz(mask);
        }
    }
#endif
    return findStop(p, end);
}

}  // namespace

bool FieldScanner::next(Record& record) {
    return read(record, nullptr);
}

bool FieldScanner::next(Record& record, const FieldVisit& field) {
    return read(record, &field);
}

bool FieldScanner::read(Record& record, const FieldVisit* visit) {
    if (pos_ >= s_.size()) {
        return false;
    }
    const char* const base = s_.data();
    const char* const end = base + s_.size();
    const char* const start = base + pos_;
    const char* p = start;
    record.field.reset();
    if (*p != '\r' && *p != '\n') {  // else a blank line: no fields
        for (qsizetype column = 0;; ++column) {
            const char* const fieldStart = p;
            const bool quoted = p < end && *p == '"';  // a ";" at the very end opens one more
            if (quoted) {
                p = closingQuote(p + 1, start);
            }
            p = findStopInBlocks(p, end);  // text after the closing quote continues the field
            if (visit != nullptr) {
                (*visit)(quoted ? unquote(fieldStart, p) : QByteArrayView(fieldStart, p));
            } else if (column == column_) {
                record.field = quoted ? unquote(fieldStart, p) : QByteArrayView(fieldStart, p);
            }
            if (p == end || *p != ';') {
                break;
            }
            ++p;
        }
    }
    if (p < end) {
        p += *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
    }
    record.raw = QByteArrayView(start, p);
    pos_ = p - base;
    return true;
}

const char* FieldScanner::closingQuote(const char* p, const char* recordStart) const {
    const char* const open = p - 1;
    const char* const end = s_.data() + s_.size();
    for (;;) {
        const auto* q = static_cast<const char*>(std::memchr(p, '"', end - p));
        if (q == nullptr) {
            throw unclosedQuote(s_.data(), open, recordStart - s_.data());
        }
        if (q + 1 < end && q[1] == '"') {
            p = q + 2;  // a doubled quote
            continue;
        }
        return q + 1;
    }
}

QByteArrayView FieldScanner::unquote(const char* from, const char* to) {
    unquoted_.clear();
    // Runs between quotes are copied whole: a quoted field may be many megabytes long.
    const char* p = from + 1;
    while (p < to) {
        const auto* q = static_cast<const char*>(std::memchr(p, '"', to - p));
        if (q == nullptr) {
            unquoted_.append(p, to - p);
            break;
        }
        unquoted_.append(p, q - p);
        if (q + 1 < to && q[1] == '"') {
            unquoted_.append('"');  // a doubled quote
            p = q + 2;
            continue;
        }
        // The closing quote: the text after it continues the field as it is.
        unquoted_.append(q + 1, to - q - 1);
        break;
    }
    return unquoted_;
}

LongRecord::LongRecord(qsizetype column, qsizetype keep) : column_(column), keep_(keep) {}

void LongRecord::nextField() {
    state_ = State::FieldStart;
    has_ = has_ || at_ == column_;  // a ";" at the very end opens one more field
}

void LongRecord::take(const char* from, const char* to) {
    if (at_ != column_ || cut_) {
        return;
    }
    if (text_.size() + (to - from) > keep_) {
        cut_ = true;
        text_.clear();
        return;
    }
    text_.append(from, to - from);
}

qsizetype LongRecord::feed(QByteArrayView bytes) {
    Q_ASSERT(state_ != State::Ended);
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin;
    auto ended = [&](const char* lineEnd) {
        state_ = State::Ended;
        return lineEnd + 1 - begin;
    };
    while (p < end) {
        switch (state_) {
            case State::RecordStart:
                if (*p == '\r' || *p == '\n') {
                    return ended(p);  // a blank line: no fields
                }
                nextField();
                break;
            case State::FieldStart:
                if (*p == '"') {
                    state_ = State::Quoted;
                    ++p;
                } else {
                    state_ = State::Bare;
                }
                break;
            case State::Bare: {
                // Also the text after a closing quote, which continues the field.
                const char* const stop = findStopInBlocks(p, end);
                take(p, stop);
                p = stop;
                if (p < end) {
                    if (*p != ';') {
                        return ended(p);
                    }
                    ++at_;
                    nextField();
                    ++p;
                }
                break;
            }
            case State::Quoted: {
                const auto* q = static_cast<const char*>(std::memchr(p, '"', end - p));
                if (q == nullptr) {
                    take(p, end);
                    p = end;
                } else {
                    take(p, q);
                    p = q + 1;
                    state_ = State::QuoteInQuotes;
                }
                break;
            }
            case State::QuoteInQuotes:
                if (*p == '"') {  // a doubled quote
                    take(p, p + 1);
                    ++p;
                    state_ = State::Quoted;
                } else {
                    state_ = State::Bare;  // the quote closed the quoted part
                }
                break;
            case State::Ended:
                return 0;
        }
    }
    return -1;
}

std::optional<QByteArrayView> LongRecord::field() const {
    if (!has_) {
        return std::nullopt;
    }
    return QByteArrayView(text_);
}

std::vector<qsizetype> cutAtLineEnds(QByteArrayView utf8, qsizetype from, qsizetype pieceBytes) {
    std::vector<qsizetype> cuts{from};
    const qsizetype n = utf8.size();
    for (qsizetype at = from; at < n;) {
        at += std::min(std::max<qsizetype>(pieceBytes, 1), n - at);
        while (at < n && utf8[at] != '\r' && utf8[at] != '\n') {
            ++at;
        }
        if (at < n) {
            at += utf8[at] == '\r' && at + 1 < n && utf8[at + 1] == '\n' ? 2 : 1;
        }
        cuts.push_back(at);
    }
    return cuts;
}

bool scanPieces(QByteArrayView utf8, qsizetype column, const std::vector<qsizetype>& cuts,
                const std::function<void(size_t piece, FieldScanner& scanner)>& scan) {
    std::atomic<bool> whole = true;
    forEachPiece(cuts, [&](size_t k) {
        // A record that runs on past the piece's end leaves a quote open within it.
        FieldScanner scanner(QByteArrayView(utf8.data(), cuts[k + 1]), column, cuts[k],
                             FieldScanner::Encoding::Checked);
        try {
            scan(k, scanner);
        } catch (const CsvError&) {
            whole = false;
        }
    });
    return whole;
}

bool splitFormatted(QByteArrayView record, std::vector<QByteArrayView>& fields) {
    fields.clear();
    const char* const begin = record.data();
    const char* const end = begin + record.size();
    if (begin == end) {
        return false;
    }
    const auto size = static_cast<size_t>(record.size());
    if (std::memchr(begin, '"', size) == nullptr && std::memchr(begin, '\r', size) == nullptr &&
        std::memchr(begin, '\n', size) == nullptr) {
        // Nearly every record: no quoting at all, the fields are what the semicolons delimit.
        for (const char* p = begin;;) {
            const auto* semicolon = static_cast<const char*>(std::memchr(p, ';', end - p));
            fields.emplace_back(p, semicolon != nullptr ? semicolon : end);
            if (semicolon == nullptr) {
                return true;
            }
            p = semicolon + 1;
        }
    }
    for (const char* p = begin;;) {
        const char* q = p;
        if (q < end && *q == '"') {
            bool needed = false;  // minimal quoting: the text holds ";", a quote, CR or LF
            for (++q;; ++q) {
                if (q == end) {
                    return false;
                }
                if (*q == '"') {
                    if (q + 1 < end && q[1] == '"') {
                        needed = true;
                        ++q;
                        continue;
                    }
                    break;
                }
                needed = needed || isStop(*q);
            }
            if (!needed) {
                return false;
            }
            ++q;
        } else {
            while (q < end && *q != ';') {
                if (*q == '"' || *q == '\r' || *q == '\n') {
                    return false;
                }
                ++q;
            }
        }
        fields.emplace_back(p, q);
        if (q == end) {
            return true;
        }
        if (*q != ';') {
            return false;  // text after the closing quote
        }
        p = q + 1;
    }
}

}  // namespace core::csv
