#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

// Diagnostic lines show values the way the office's other tools print them: texts in single
// quotes, lists in brackets. Control characters are escaped, so that a value from a shared file
// cannot begin a console line of its own.
namespace core::pyrepr {

QString text(const QString& value);                    // 'a\'b'
QString list(const QStringList& values);               // ['a', 'b']
QString rows(const std::vector<QStringList>& values);  // [['a'], ['b', 'c']]
// Raw bytes, e.g. an answer body: b'{"a": 1}', b"it's", b'\xc3\xbc'. Every byte outside printable
// ASCII is escaped.
QString bytes(QByteArrayView value);

}  // namespace core::pyrepr
