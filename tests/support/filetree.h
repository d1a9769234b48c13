#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace testsupport {

// A folder's content: relative path ('/'-separated) -> a file's bytes; a folder ends in "/".
using Tree = QMap<QString, QByteArray>;

// Writes the files and folders of `tree` below `root`, making folders as needed.
void plant(const QString& root, const Tree& tree);

// Everything below `root`, hidden entries included; an unreadable file reads "<unread>".
Tree snapshot(const QString& root);

}  // namespace testsupport
