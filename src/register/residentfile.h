#pragma once

#include "core/csv.h"
#include "core/largepages.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace residents {

// The resident file's data columns after `UUID`, in file order.
QStringList columns();

// One resident as the record screen receives it: the resident file's header names with this
// resident's values, in column order. Empty when the file holds no such resident.
struct ResidentMap {
    QList<std::pair<QString, QString>> fields;

    bool isEmpty() const { return fields.isEmpty(); }
    std::optional<QString> value(const QString& key) const;
    // {'UUID': '…', 'Anrede': '…'} for the diagnostic lines.
    QString toDisplayString() const;
};

// (DATABASE.path_database, DATABASE.path_qrcodes), or two empty optionals after a logged
// failure. Creating a missing config.ini is not caught: that error reaches the caller.
std::pair<std::optional<QString>, std::optional<QString>> read_config();

// The data rows of the resident file, held compactly: each row stays a stretch of the UTF-8
// buffer that was read from the file, taken apart only when it is shown or written, so a large
// file loads without one string per field. The search needs no copy of the text either: where
// folding maps a row's searched fields byte for byte (ASCII and the Latin-1 letters, nearly every
// address), it lowers the row's own bytes as it compares them; only other rows keep folded
// copies. The index is made in the same pass as the split, in blocks of rows.
class ResidentTable {
public:
    // Splits UTF-8 text with the same rules as core::csv::parse (the first row is the header)
    // and prepares the search over the columns that `searched` names. Throws what
    // core::csv::parse throws for text it cannot take apart. Large text is split in pieces of
    // about `pieceBytes` side by side; tests pass tiny pieces to reach the seams. Text that is
    // still arriving comes with its `arrival` (see core::csv::split).
    static constexpr qsizetype kPieceBytes = core::csv::kPieceBytes;
    static ResidentTable parse(const QByteArray& utf8, QStringList* headers,
                               const QStringList& searched = columns(),
                               qsizetype pieceBytes = kPieceBytes,
                               const core::Arrival& arrival = {});

    qsizetype rowCount() const { return static_cast<qsizetype>(rows_.size()); }
    qsizetype fieldCount(qsizetype row) const;
    QString field(qsizetype row, qsizetype column) const;
    QStringList row(qsizetype row) const;
    // The row's first field, or the empty text for a blank row.
    QByteArray firstFieldUtf8(qsizetype row) const;
    // All fields joined with ", ", as the list shows a row.
    QString joined(qsizetype row) const;

    void append(const QStringList& fields);
    void replace(qsizetype row, const QStringList& fields);

    // The rows as the file stores them, each ending "\r\n" (the writer's rules of core::csv).
    QByteArray format(const QStringList& headers) const;

    // Puts into `rows` (in file order) the rows whose searched column i contains needles[i] for
    // every non-empty needle; its memory is used again. Needles must be folded with foldCase. A
    // row too short for a column, and a column the header lacks, hold the empty text.
    void search(const std::vector<QByteArray>& needles, std::vector<int>& rows) const;

private:
    struct Stretch {
        quint32 offset;  // in buf_, or in extra_ when kExtra is set
        quint32 size;
    };
    static constexpr quint32 kExtra = core::csv::SplitRow::kExtra;
    // Where a searched field lies in its row's bytes.
    struct Spot {
        quint8 start;
        quint8 size;
    };
    static constexpr qsizetype kSpotReach = 255;  // a field must end within this many bytes
    // Rows whose searched fields are compared in a folded copy: ascending row numbers within the
    // block, each with where its fields begin in `starts` (one entry per column and one for the
    // end, pointing into `text`, each field followed by a byte that is not part of it).
    struct Folded {
        std::vector<int> rows;
        std::vector<quint32> at;
        QByteArray text;
        std::vector<quint32> starts;

        // The entry of row r, or -1.
        qsizetype find(int r) const;
        // Adds or replaces row r's folded fields, given in the order of the searched columns.
        void put(int r, const std::vector<QByteArrayView>& fields);
        void drop(int r);
    };
    // The index of a run of rows: each row's spots, columns of them, and the folded rows (whose
    // spots are not read). The spots that a load makes live in the table's arena; a block
    // changed after the load holds its own.
    struct Block {
        qsizetype firstRow = 0;
        qsizetype rows = 0;
        const Spot* loadedSpots = nullptr;
        std::vector<Spot> ownSpots;
        Folded folded;

        const Spot* spots() const { return ownSpots.empty() ? loadedSpots : ownSpots.data(); }
        // Gives the block storage of its own, to be changed.
        void own(size_t columns);
    };
    class Indexer;
    // Writes the spots of a row's searched fields as the split gives them; false when the row is
    // to be searched in a folded copy instead.
    static bool place(const std::vector<int>& positions, const core::csv::SplitRow& row, Spot* out);

    QByteArrayView bytes(Stretch s) const {
        return {s.offset & kExtra ? extra_.constData() + (s.offset & ~kExtra)
                                  : buf_.constData() + s.offset,
                static_cast<qsizetype>(s.size)};
    }
    Stretch store(const QStringList& fields);
    // Indexes row `row` of `block` (its number within the block) from its stored bytes, or
    // from `fields` when they cannot be searched in place.
    void index(Block& block, qsizetype row, const QStringList& fields);

    QByteArray buf_;    // the file as read
    QByteArray extra_;  // rows that differ from their bytes in the file, and later additions
    core::csv::Array<Stretch> rows_;
    std::vector<int> positions_;  // per searched column: its place in the rows, or -1
    std::shared_ptr<core::LargePageArena> arena_;
    std::vector<Block> blocks_;
};

// Lower-cases UTF-8 text with Unicode's mapping, as the search compares it.
QByteArray foldCase(QByteArrayView utf8);

// The resident file read under the blocking exclusive lock.
struct ResidentFile {
    QStringList headers;
    ResidentTable rows;
    // Set by the load when the file ends inside a quoted field: the reader's error; `rows` then
    // holds the complete rows before that field's row.
    QString error;
};

// Every operation throws core::FileLockError when the lock cannot be taken or released, and
// std::exception for any other failure; the lock waits run through core::runBlocking.
ResidentFile loadFile(const QString& path);
// Replaces the first row whose UUID equals entry[0] in the file's current content, under one
// lock. Returns the rows the file holds afterwards; *replaced tells whether it wrote.
ResidentFile rewriteRow(const QString& path, const QStringList& entry, bool* replaced);
// The same read-modify-write for a change of some fields: `edit` gets the header and the first
// row whose UUID is `uuid`, changes that row in place, and throws to leave the file untouched.
using RowEdit = std::function<void(const QStringList& headers, QStringList& row)>;
ResidentFile rewriteRow(const QString& path, const QString& uuid, const RowEdit& edit,
                        bool* replaced);
// Appends one row at the end of the file (a missing file is created, without a header). Throws
// core::csv::CsvError and writes nothing when the file ends inside a quoted field.
void appendRow(const QString& path, const QStringList& row);
// The lock-free read behind a double click: the first row whose UUID is `uuid`, printing every
// row passed on the way. Throws when the file has no UUID column.
ResidentMap readResident(const QString& path, const std::optional<QString>& uuid);

}  // namespace residents

Q_DECLARE_METATYPE(residents::ResidentMap)
