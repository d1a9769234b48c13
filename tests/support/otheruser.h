#pragma once

#include <QString>

namespace testsupport {

// Another user of a folder that several users may write, acting in a process of his own. Only
// root may act as someone else; tests that need it skip elsewhere.
bool canActAsOtherUsers();

// Makes `link` a symbolic link to `target` as the user `user` ("root", "nobody", ...), through
// runuser. What went wrong, empty when the link stands.
QString symlinkAs(const QString& user, const QString& target, const QString& link);

// Gives the file at `path` (not a link at it) to the user `user` and his group; false when
// refused.
bool giveTo(const QString& user, const QString& path);

}  // namespace testsupport
