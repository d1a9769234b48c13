#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Texts, rows and row maps as the log and console lines show them, in the form of Python's repr
// (the lines carry the same shape as on the other workstations). Nothing rendered here holds a
// line break or another control character, so text from a shared file or from the network can
// never start a record of its own.
namespace core::logtext {

// The text with line breaks, tabs and other control or separator characters written as escapes
// (\n, \r, \t, \xNN, \uNNNN); everything else, backslashes included, as it is.
QString printable(QStringView text);

// 'text': quoted and escaped as repr quotes a str (double quotes when the text holds a single
// quote and no double quote).
QString repr(QStringView text);
inline QString repr(const QString& text) {
    return repr(QStringView(text));
}
// repr of UTF-8 text, appended to `out` in UTF-8: for text read straight from a file's bytes,
// field by field, where a QString per field would cost more than the reading. Long text goes in
// stretches, `spill` called after each, so that a caller who writes `out` away meanwhile never
// holds more of it than a stretch.
void appendRepr(QByteArray& out, QByteArrayView utf8, const std::function<void()>& spill = {});

// None for nothing, else repr of the text.
QString repr(const std::optional<QString>& text);

// Raw bytes such as an answer body, as repr shows bytes: b'{"a": 1}', b"it's", b'\xc3\xbc'. Every
// byte outside printable ASCII is escaped.
QString reprBytes(QByteArrayView bytes);

// A sign-in answer's body as the log and the console may show it: the value of every member
// whose name the answer's JSON reader reads as "jwt" (also spelled with escapes, "\u006awt" or
// "\jwt") replaced by ***, so that the token stays in token.txt alone: a string's text between its
// quotes, any other value (a number, an object, an array, true, false, null) whole. The body is
// read as bytes, not parsed, so that one that is not JSON or not UTF-8 is masked as well; a value
// that runs to the end of the body is masked to the end. A body without such a member comes back
// byte for byte.
QByteArray maskToken(QByteArrayView body);

// ['a', 'b']
QString repr(const QStringList& list);

// [['a'], ['b', 'c']]
QString repr(const std::vector<QStringList>& rows);

// {'a': '1', 'b': None}: names in order, each once.
QString repr(const QList<std::pair<QString, std::optional<QString>>>& map);

// A row keyed by its header as a dict reader builds it: a repeated name keeps its first place
// and its last value, names beyond a short row are None, fields beyond the header stand as a
// list under None.
QString reprRecord(const QStringList& header, const QStringList& row);

}  // namespace core::logtext
