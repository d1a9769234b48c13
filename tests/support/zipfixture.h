#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace testsupport {

// One member of a test archive, stored with its name exactly as given.
struct ZipMember {
    QString name;
    QByteArray content;  // a file's bytes, or a symbolic link's target
    unsigned mode = 0;   // Unix permission bits; 0 stores none
    bool symlink = false;
};

// Writes a zip archive holding `members` in order (a name ending in "/" is a folder entry).
// Throws std::runtime_error.
void writeZip(const QString& path, const QList<ZipMember>& members);

// Rewrites the unpacked size that the archive's headers (local and central) give for the member
// `name`, leaving its data as it is: an archive that lies about its size. Throws
// std::runtime_error.
void setDeclaredSize(const QString& path, const QString& name, quint32 size);

// Writes a zip archive of everything below `folder`, each name prefixed with `top` and "/",
// with folder entries and the files' Unix permission bits. Files are read from disk as the
// archive is written, never all at once. Throws std::runtime_error.
void zipFolder(const QString& path, const QString& folder, const QString& top);

}  // namespace testsupport
