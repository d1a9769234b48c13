#pragma once

#include "core/arrival.h"
#include "core/largepages.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace core::csv {

// Invalid UTF-8, an unclosed quote, or any other text the reader cannot take apart.
class CsvError : public std::runtime_error {
public:
    explicit CsvError(const std::string& what, qsizetype rowsEnd = -1)
        : std::runtime_error(what), rowsEnd_(rowsEnd) {}

    // For a quote still open at the end of the text: the byte offset of the row that holds it,
    // where the complete rows before it end. -1 for any other error.
    qsizetype rowsEnd() const { return rowsEnd_; }

private:
    qsizetype rowsEnd_;
};

using Row = QStringList;

// Reads ";"-separated UTF-8 text with the semantics of Python's csv module: double-quote
// quoting, doubled quotes, quoted line breaks, rows ending "\r\n", "\n" or "\r". A blank line is
// an empty row. Decoding is strict; a byte-order mark is not skipped and stays in the first
// field. Unlike Python, a quote still open at the end of the text is an error. Throws CsvError.
std::vector<Row> parse(QByteArrayView utf8);

// Minimal quoting: a field holding ";", a double quote, CR or LF is quoted, quotes doubled;
// a row of one empty field is written as "" so that it does not read back as an empty row.
// Throws CsvError for text that UTF-8 cannot encode (a lone surrogate).
QByteArray formatRow(const Row& row, QByteArrayView lineEnd);
QByteArray format(const std::vector<Row>& rows, QByteArrayView lineEnd);

// One row keyed by the header, like csv.DictReader: fields beyond the header are collected in
// `rest`; header names beyond a short row have no value.
struct RecordMap {
    QHash<QString, QString> values;
    QStringList rest;
    std::optional<QString> value(const QString& key) const;
};
RecordMap toMap(const Row& header, const Row& row);

// Like csv.DictWriter: the header's fields in order, a missing one as the empty text. Throws
// CsvError when the map holds fields beyond the header (a too-long row) or a name the header
// lacks.
Row fromMap(const Row& header, const RecordMap& record);

// Throws the CsvError that parse throws for text that is not strict UTF-8. Large text is
// checked in pieces of about `pieceBytes` side by side; tests pass tiny pieces.
constexpr qsizetype kScanPieceBytes = qsizetype(1) << 20;
void checkUtf8(QByteArrayView bytes, qsizetype pieceBytes = kScanPieceBytes);

// Throws the CsvError, rowsEnd() included, that parse throws for a quote still open at the end
// of the text. Cheap on large text: it looks only at quotes and the bytes just before them, and
// does not check the encoding.
void checkQuotesClosed(QByteArrayView bytes);

// A text cut off inside a quoted field still holds the rows before that field's row whole:
// returns what `read` makes of them (it gets the text up to there) and keeps `error`'s text in
// `damage`. Throws `error` again for any other fault, and for a quote opened in the first row,
// before which nothing is whole. Readers show those rows; writers refuse such a text.
template <typename Text, typename Read>
auto rowsBeforeOpenQuote(const CsvError& error, const Text& text, const Read& read,
                         QString& damage) {
    if (error.rowsEnd() <= 0) {
        throw error;
    }
    auto rows = read(text.first(error.rowsEnd()));
    damage = QString::fromUtf8(error.what());
    return rows;
}

// Leaves the elements that resize() adds uninitialised: large arrays filled right after, in
// parallel, would otherwise cost a pass of their own for zeroing. Their memory comes at once, and
// large arrays get large pages.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    // Large arrays start on a large page, so that all of them can have large pages.
    T* allocate(std::size_t n) {
        if (n * sizeof(T) < kLargePageBytes) {
            T* p = std::allocator<T>::allocate(n);
            if (n * sizeof(T) >= kPopulateBytes) {
                populate(p, n * sizeof(T));
            }
            return p;
        }
        const std::size_t bytes = (n * sizeof(T) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
        void* p = std::aligned_alloc(kLargePageBytes, bytes);
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        adviseLargePages(p, bytes);
        populate(p, bytes);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < kLargePageBytes) {
            std::allocator<T>::deallocate(p, n);
        } else {
            std::free(p);
        }
    }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T>
using Array = std::vector<T, UninitialisedAllocator<T>>;

// One row as the split hands it on, without one string per field: each field is a stretch of
// the text's bytes or, when its text differs from them (doubled quotes, text after the closing
// quote), of `extra`. The rows and fields are those of parse, header included.
struct SplitRow {
    struct Field {
        quint32 offset;  // in the text, or in `extra` when kExtra is set
        quint32 size;
    };
    static constexpr quint32 kExtra = 0x80000000u;
    // `begin` for a row that parse had to read in the split's place: it has no stretch of the
    // text, and all its fields are in `extra`.
    static constexpr quint32 kNoStretch = 0xFFFFFFFFu;

    quint32 begin;  // the row's bytes in the text, its line end left out
    quint32 end;
    const Field* fields;
    qsizetype count;
    const char* text;
    const char* extra;
    bool latin1;  // every character of the row is below U+0100 (false when not known)

    QByteArrayView field(qsizetype i) const {
        const Field f = fields[i];
        return {(f.offset & kExtra ? extra + (f.offset & ~kExtra) : text + f.offset),
                static_cast<qsizetype>(f.size)};
    }
    const char* data(Field f) const {
        return f.offset & kExtra ? extra + (f.offset & ~kExtra) : text + f.offset;
    }
};

// Takes the rows of one piece of the text, in order, on the thread that splits that piece. The
// piece's encoding is checked as it goes: a sink may still meet rows of text that proves not to
// be UTF-8, and is then dropped with the piece.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Before the first row: the bytes that the piece's rows start in.
    virtual void start(QByteArrayView piece) { Q_UNUSED(piece); }
    virtual void row(const SplitRow& row) = 0;
    // The piece is done; called on the same thread.
    virtual void finish() {}
};

// parse for large text (below 2 GiB), without building rows: the text is split in pieces of
// about `pieceBytes` side by side, each into a sink of its own that `newSink` makes (given the
// piece's number; piece 0 holds the header). Returns the sinks of the pieces that hold, in text
// order: when a guess at a piece start fails, the whole text goes again into one new sink.
// Throws what parse throws. Tests pass tiny pieces to reach the seams.
// Text that is still arriving comes with its `arrival`: piece k then starts after the first
// line feed from k * pieceBytes on and reads only what it has waited for, so that each piece's
// wait overlaps the others' work.
constexpr qsizetype kPieceBytes = qsizetype(1) << 17;
using SinkMaker = std::function<std::unique_ptr<RowSink>(qsizetype piece)>;
std::vector<std::unique_ptr<RowSink>> split(QByteArrayView utf8, const SinkMaker& newSink,
                                            qsizetype pieceBytes = kPieceBytes,
                                            const Arrival& arrival = {});

// Appends one field's UTF-8 text as formatRow writes it, quoted when it needs to be.
void appendField(QByteArray& out, QByteArrayView utf8);

// Appends a row of n UTF-8 fields, field(i) giving the i-th, with the rules of formatRow.
template <typename FieldAt>
void appendRow(QByteArray& out, qsizetype n, const FieldAt& field, QByteArrayView lineEnd) {
    if (n == 1 && QByteArrayView(field(0)).isEmpty()) {
        out.append("\"\"");  // one empty field, not a blank line
    } else {
        for (qsizetype i = 0; i < n; ++i) {
            if (i > 0) {
                out.append(';');
            }
            appendField(out, field(i));
        }
    }
    out.append(lineEnd);
}

// One record's bytes, its line end removed, taken apart where every field stands as appendField
// writes its text: true, with each field's bytes, quotes included. False, with `fields`
// unspecified, where one does not (a needless quote, a quote in an unquoted field, text after a
// closing quote, a quoted empty field) or the record is blank; parse it then.
bool splitFormatted(QByteArrayView record, std::vector<QByteArrayView>& fields);

// Walks the records of a text one at a time without building rows, taking one field of each:
// the records and fields that parse gives. Checks the encoding as parse does.
class FieldScanner {
public:
    // Checked: the caller has already run checkUtf8 on this very text.
    enum class Encoding { Check, Checked };
    // `from` is the byte offset of a record's start.
    FieldScanner(QByteArrayView utf8, qsizetype column, qsizetype from = 0,
                 Encoding encoding = Encoding::Check);

    struct Record {
        QByteArrayView raw;                   // the record's bytes, line end included
        std::optional<QByteArrayView> field;  // the column's text; nothing in a shorter record
    };
    // The next record, false at the end of the text; the record's views hold until the next
    // call. Throws CsvError, with rowsEnd(), at a quote that stays open to the end.
    bool next(Record& record);
    // The same, handing each of the record's fields to `field` in order as it is read, so that
    // a record of any width costs no memory: the text's view holds for that call only. The
    // record's `field` stays empty.
    using FieldVisit = std::function<void(QByteArrayView text)>;
    bool next(Record& record, const FieldVisit& field);

private:
    bool read(Record& record, const FieldVisit* field);
    // Just past the quote that closes the field opened before `p`.
    const char* closingQuote(const char* p, const char* recordStart) const;
    QByteArrayView unquote(const char* from, const char* to);

    QByteArrayView s_;
    qsizetype column_;
    qsizetype pos_;
    QByteArray unquoted_;
};

// One record read as FieldScanner reads it, from bytes that come in stretches: for a record too
// long to hold, such as a line of many megabytes. Of the column's text it keeps no more than
// `keep` bytes.
class LongRecord {
public:
    LongRecord(qsizetype column, qsizetype keep);

    // Reads the next stretch of the record's bytes: returns where in it the record ends, just past
    // the CR or LF that ends it (a LF right after that CR belongs to it too), or -1 while it goes
    // on. Nothing is fed after the end.
    qsizetype feed(QByteArrayView bytes);
    // Whether the bytes so far end inside a quoted field: where the text ends there, FieldScanner
    // reports an unclosed quote.
    bool quoteOpen() const { return state_ == State::Quoted; }
    // The column's text; nothing in a record too short to have it. Unknown when cut().
    std::optional<QByteArrayView> field() const;
    // Whether the column's text is longer than `keep` bytes.
    bool cut() const { return cut_; }

private:
    enum class State { RecordStart, FieldStart, Bare, Quoted, QuoteInQuotes, Ended };
    void nextField();
    void take(const char* from, const char* to);

    qsizetype column_;
    qsizetype keep_;
    qsizetype at_ = 0;  // the column of the field being read
    State state_ = State::RecordStart;
    bool has_ = false;
    bool cut_ = false;
    QByteArray text_;
};

// Offsets that cut [from, end) into pieces of about `pieceBytes`, each cut just after a line end
// ("\r\n" kept whole): `from`, then the start of each further piece, then the end.
std::vector<qsizetype> cutAtLineEnds(QByteArrayView utf8, qsizetype from, qsizetype pieceBytes);

// The records of the pieces between `cuts` read side by side: scan(k, scanner) walks piece k's
// records with a scanner that sees only that piece. A piece is read as if a record began where
// it does; that holds for all of them unless a quoted field runs over a piece's edge (a quoted
// line end there) or a quote stays open at the end, and only then false comes back: what the
// pieces found does not count, and one pass over the whole text reads it (or reports the open
// quote) as it is. The caller has checked the encoding.
bool scanPieces(QByteArrayView utf8, qsizetype column, const std::vector<qsizetype>& cuts,
                const std::function<void(size_t piece, FieldScanner& scanner)>& scan);

}  // namespace core::csv
