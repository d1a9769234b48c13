#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace core::csv {

// Invalid UTF-8, an unclosed quote, or any other text the reader cannot take apart.
class CsvError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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

}  // namespace core::csv
