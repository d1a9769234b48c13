#pragma once

#include "core/csv.h"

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

// The data rows of the resident file, held compactly: field texts stay UTF-8 in the buffer that
// was read from the file and rows are offsets into it, so a large file loads without one string
// per field. The search works on case-folded copies of the searched columns, made once per load.
class ResidentTable {
public:
    // Splits UTF-8 text with the same rules as core::csv::parse (the first row is the header).
    // Throws what core::csv::parse throws for text it cannot take apart. Large text is split in
    // pieces of about `pieceBytes` side by side; tests pass tiny pieces to reach the seams.
    static constexpr qsizetype kPieceBytes = core::csv::kPieceBytes;
    static ResidentTable parse(const QByteArray& utf8, QStringList* headers,
                               qsizetype pieceBytes = kPieceBytes);

    qsizetype rowCount() const { return static_cast<qsizetype>(rowFirst_.size()) - 1; }
    qsizetype fieldCount(qsizetype row) const { return rowFirst_[row + 1] - rowFirst_[row]; }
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

    // Prepares the search over the fields at these positions (-1: a column the header lacks).
    void indexColumns(const std::vector<int>& positions);
    // Rows (in file order) whose indexed column i contains needles[i] for every non-empty
    // needle. Needles must be folded with foldCase. A row too short for a column holds the
    // empty text there. Requires indexColumns first.
    std::vector<int> search(const std::vector<QByteArray>& needles) const;

private:
    template <typename T>
    using Array = core::csv::Array<T>;
    using Span = core::csv::Spans::Field;
    struct FoldedColumn {
        QByteArray text;        // folded fields, each followed by '\0'
        Array<quint32> starts;  // per row, plus one past the end
    };
    static constexpr quint32 kExtra = core::csv::Spans::kExtra;

    const char* data(Span s) const {
        return s.offset & kExtra ? extra_.constData() + (s.offset & ~kExtra)
                                 : buf_.constData() + s.offset;
    }
    Span store(QByteArrayView bytes);
    void refold();

    QByteArray buf_;    // the file as read
    QByteArray extra_;  // fields that differ from their bytes in the file, and later additions
    Array<Span> fields_;
    Array<quint32> rowFirst_{0};  // index into fields_ per row, plus one past the end
    std::vector<int> positions_;
    std::vector<FoldedColumn> folded_;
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
