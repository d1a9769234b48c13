#pragma once

#include "core/csv.h"
#include "core/filelock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// The QR-code file (DATABASE.path_qrcodes): every code the dashboard issued, one line each, shared
// by all workstations. Its format and its locking rules live here, for every reader and writer.
namespace core::qrcodes {

// Field positions; readers that take a line as a map address UUID, UseDate and Status by name.
enum Field : int { Uuid = 0, Owner, CreatedAt, UseDate, Status, Collector };
inline constexpr int kFieldCount = 6;

// UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer
const QStringList& header();

inline const QString kNoUseDate = QStringLiteral("kein Aktualisierungsdatum");
inline const QString kValid = QStringLiteral("gültig");
inline const QString kInPerson = QStringLiteral("Anwohner persönlich");

// Line ends of the writers. Readers take "\r\n" and "\n", mixed within one file.
inline constexpr QByteArrayView kAppendLineEnd{"\r\n"};
inline constexpr QByteArrayView kStatusRewriteLineEnd{"\r\n"};
inline constexpr QByteArrayView kCollectorRewriteLineEnd{"\n"};

// A file that does not hold what every line of it must.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file as its bytes, read under a blocking lock of `mode` that is released before the
// bytes are returned. The file must exist; nothing is created. Throws FileLockError when the lock
// cannot be taken, std::runtime_error when the file cannot be opened or read. Blocks while another
// holder has the file: call it through core::runBlocking on the UI thread.
// `held`, when given, receives how long the lock was held.
QByteArray readLocked(const QString& path, FileLock::Mode mode = FileLock::Mode::Exclusive,
                      std::chrono::nanoseconds* held = nullptr);

// The whole file as its bytes, read without a lock (a reader that must never wait), a rewrite
// that a dead writer left behind read in its finished form. Throws std::runtime_error when the
// file cannot be opened or read.
QByteArray readUnlocked(const QString& path);

// One read-modify-write under the exclusive lock, held from before the read to after the
// rewrite: `change` gets the content and returns the new one, or nothing to leave the file as it
// is. The file must exist; nothing is created. Returns how long the lock was held. Throws
// FileLockError when the lock cannot be taken, std::runtime_error when the file cannot be opened,
// read or written, and passes on what `change` and `firstLineMatters` throw; nothing is written
// then.
// `firstLineMatters`, when given, spares holding a large file whole where its first line shows
// that there is nothing to change: under the lock it gets that line (with its end; the whole
// content when there is none) and returns false to leave the file as it is. `rest`, when given,
// then gets the rest of the file, still under the lock, in order and a piece of at most
// sharedfile::kPieceBytes at a time (the view holds for the call only), and once more an empty
// view at its end; what it throws is passed on.
// Where a rewrite that a dead writer left behind waits, neither is asked: the content is read
// whole as always, and `change` has to tell the same from it.
using Change = std::function<std::optional<QByteArray>(const QByteArray& content)>;
using FirstLineTest = std::function<bool(QByteArrayView firstLine)>;
using PieceVisit = std::function<void(QByteArrayView piece)>;
std::chrono::nanoseconds rewriteLocked(const QString& path, const Change& change,
                                       const FirstLineTest& firstLineMatters = {},
                                       const PieceVisit& rest = {});

// Appends one code's row with kAppendLineEnd under a blocking exclusive lock, after finishing a
// rewrite that a dead writer left behind. The file must exist: no code writes a header, so a
// missing file is refused rather than started without one. Throws FileLockError when the lock
// cannot be taken, csv::CsvError for text UTF-8 cannot encode, std::runtime_error when the file
// cannot be opened or written. Call it through core::runBlocking on the UI thread.
void append(const QString& path, const csv::Row& row);

// Every line as a row, the header first, in file order; a blank line is an empty row. Throws
// csv::CsvError for text that is not UTF-8 or not CSV. Given `damage`, a file cut off inside a
// quoted field gives the rows before that field's row, and `damage` the reader's error.
std::vector<csv::Row> parse(QByteArrayView utf8, QString* damage = nullptr);

// Takes rows one at a time, field by field as they are read, so that no row is ever held whole
// however wide it is.
class FieldSink {
public:
    virtual ~FieldSink() = default;
    virtual void beginRow() = 0;
    // The row's next field; the view holds for this call only.
    virtual void field(QByteArrayView utf8) = 0;
    virtual void endRow() = 0;
    // After the last row, also when there was none.
    virtual void finish() {}
};

// The QR list's read of the file's content, in two passes that hold nothing of it: every row
// goes to `all`, the header first, in file order; then the rows after the header whose owner
// field equals `owner` exactly (no trimming, case sensitive) go to `owned`, in file order. No
// owner keeps no row. The first row counts as the header whatever it holds. Returns, for a file
// cut off inside a quoted field, the reader's error, the rows before that field's row being
// read as the whole file; empty otherwise.
// Throws csv::CsvError before any row for text that is not UTF-8 and for a quote opened in the
// first row; FormatError, once all rows went to `all` and before any went to `owned`, for a file
// without any row and for a row after the header with fewer than two fields (an empty line, for
// instance), whoever owns it.
QString readOwnedRows(QByteArrayView utf8, const std::optional<QString>& owner, FieldSink& all,
                      FieldSink& owned);

// The file as the status refreshes read it, lines as maps: the first row names the fields (even
// a blank one); later blank rows are skipped.
struct Table {
    bool has_header = false;
    csv::Row header;
    std::vector<csv::Row> rows;
};
Table parseTable(QByteArrayView utf8);

// Throws FormatError naming the first of `names` that the header lacks.
void requireColumns(const csv::Row& header, const QStringList& names);
// The columns a status rewrite writes.
const QStringList& statusColumns();

// The value of the last column of that name, as a map of the row holds it; nothing when the
// header lacks the name or the row is shorter.
std::optional<QString> field(const csv::Row& header, const csv::Row& row, const QString& name);

// What a status refresh learnt of one code; applied to every line with its UUID.
struct StatusChange {
    std::optional<QString> use_date;  // nothing: UseDate stays
    QString status;
};
using StatusChanges = QHash<QString, StatusChange>;

// The write of a status refresh: re-reads the file under the exclusive lock, applies `changes`
// to the lines with the same UUID and rewrites header and lines with "\r\n" before the lock is
// released, so that lines others added or changed since the refresh's first read stay. Short
// lines gain empty fields up to the header's width. Returns how long the lock was held. Throws
// FileLockError when the lock cannot be taken (nothing written), std::runtime_error for a file
// that is missing, unreadable, has no header, a header without the statusColumns() or a line
// wider than its header.
// `firstRead`, the file's content as the refresh read it first, lets the new content be prepared
// before the lock; it is written only when the re-read finds the file holding exactly that.
std::chrono::nanoseconds rewriteStatus(const QString& path, const StatusChanges& changes,
                                       const QByteArray& firstRead = {});

// The collector (field 5) of the first line whose UUID (field 0) is `uuid`, read under the
// shared lock; empty when no line matches or that line has fewer than six fields. No UUID
// matches no line; in a file cut off inside a quoted field, the lines before it are searched.
// Throws FileLockError, std::runtime_error (file missing or unreadable), csv::CsvError.
QString collectorOf(const QString& path, const std::optional<QString>& uuid);

// Sets the collector of every line whose UUID is `uuid` in one read-modify-write under the
// exclusive lock; a five-field line gains the collector as its sixth field. Every line, the
// header included, is written with "\n". Throws as collectorOf; nothing is written then.
void setCollector(const QString& path, const std::optional<QString>& uuid, const QString& name);

}  // namespace core::qrcodes
