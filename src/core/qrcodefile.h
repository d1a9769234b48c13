#pragma once

#include "core/csv.h"
#include "core/filelock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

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
QByteArray readLocked(const QString& path, FileLock::Mode mode = FileLock::Mode::Exclusive);

// Appends one code's row with kAppendLineEnd under a blocking exclusive lock, after finishing a
// rewrite that a dead writer left behind. The file must exist: no code writes a header, so a
// missing file is refused rather than started without one. Throws FileLockError when the lock
// cannot be taken, csv::CsvError for text UTF-8 cannot encode, std::runtime_error when the file
// cannot be opened or written. Call it through core::runBlocking on the UI thread.
void append(const QString& path, const csv::Row& row);

// Every line as a row, the header first, in file order; a blank line is an empty row. Throws
// csv::CsvError for text that is not UTF-8 or not CSV.
std::vector<csv::Row> parse(QByteArrayView utf8);

// The rows after the header whose owner field equals `owner` exactly (no trimming, case
// sensitive), in file order; no owner keeps no row. The first row counts as the header whatever
// it holds. Throws FormatError for a file without any row and for a row after the header with
// fewer than two fields (an empty line, for instance), whoever owns it.
std::vector<csv::Row> rowsOfOwner(const std::vector<csv::Row>& rows,
                                  const std::optional<QString>& owner);

}  // namespace core::qrcodes
