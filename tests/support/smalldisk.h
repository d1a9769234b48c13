#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QString>

#include <sys/mount.h>

namespace testsupport {

// A file system of `bytes` (tmpfs, counted in pages of 4 KiB) mounted on `path` (created) while
// the object lives; mounted() is false where this process may not mount (needs root).
class SmallDisk {
public:
    SmallDisk(const QString& path, qint64 bytes) : path_(path) {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted_ = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0,
                           options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }

    qint64 free() const { return QStorageInfo(path_).bytesAvailable(); }

    // Writes `name` on the disk so large that about `left` bytes stay free; true when it could.
    bool fillLeaving(qint64 left, const QString& name = QStringLiteral(".filler")) const {
        QFile filler(QDir(path_).filePath(name));
        const qint64 size = free() - left;
        return size >= 0 && filler.open(QIODevice::WriteOnly | QIODevice::Append) &&
               filler.write(QByteArray(size, 'f')) == size && filler.flush();
    }

private:
    QString path_;
    bool mounted_ = false;
};

}  // namespace testsupport
