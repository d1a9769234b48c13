#pragma once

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

}  // namespace core::pyrepr
