#include "core/replacementfile.h"

#include <QFileInfo>

#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>

#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace core {

namespace {

// What a file created by open(2) with mode 0666 gets under the process's umask.
QFileDevice::Permissions newFilePermissions() {
    QFileDevice::Permissions all = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                   QFileDevice::ReadOther | QFileDevice::WriteOther;
#ifdef Q_OS_LINUX
    // Read, not set: setting the umask to learn it would widen files that another thread
    // creates meanwhile.
    QFile status(QStringLiteral("/proc/self/status"));
    unsigned mask = 022;
    if (status.open(QIODevice::ReadOnly)) {
        // A /proc file tells no size: read it whole rather than line by line up to its "end".
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const unsigned value = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) {
                    mask = value;
                }
                break;
            }
        }
    }
    const std::pair<unsigned, QFileDevice::Permission> bits[] = {
        {0400, QFileDevice::ReadOwner}, {0200, QFileDevice::WriteOwner},
        {0040, QFileDevice::ReadGroup}, {0020, QFileDevice::WriteGroup},
        {0004, QFileDevice::ReadOther}, {0002, QFileDevice::WriteOther}};
    for (const auto& [bit, permission] : bits) {
        if (mask & bit) {
            all &= ~QFileDevice::Permissions(permission);
        }
    }
#endif
    return all;
}

#ifndef Q_OS_WIN
QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes a rename in `folder` durable; a folder that cannot be opened or synced (some network
// file systems) leaves that to the server.
void syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}
#endif

}  // namespace

ReplacementFile::ReplacementFile(QString path) : path_(std::move(path)) {
    file_.setAutoRemove(true);
}

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::fail(const QString& reason) const {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path_, reason).toStdString());
}

void ReplacementFile::open(std::optional<QFileDevice::Permissions> permissions) {
    if (!permissions) {
        const QFileInfo existing(path_);
        if (existing.isFile() && !existing.isSymLink()) {
            permissions = existing.permissions();
        }
    }
    // The new file's name is made up of the target's and a random part; it is created only
    // where nothing stands yet.
    file_.setFileTemplate(path_ + QStringLiteral(".XXXXXX"));
    if (!file_.open()) {
        fail(file_.errorString());
    }
    const QFileDevice::Permissions mode = permissions.value_or(newFilePermissions());
    // Owner read and write stay: the file must be replaceable again.
    if (!file_.setPermissions(mode | QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(file_.errorString());
    }
}

QFile& ReplacementFile::file() {
    return file_;
}

void ReplacementFile::write(const char* bytes, qint64 size) {
    if (!writeAll(file_, bytes, size)) {
        fail(file_.errorString());
    }
}

void ReplacementFile::commit() {
    if (!file_.flush()) {
        fail(file_.errorString());
    }
    const QString written = file_.fileName();
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file_.handle())))) {
        fail(QStringLiteral("Die Datei lässt sich nicht auf den Datenträger schreiben."));
    }
    file_.close();
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(written.utf16()),
                     reinterpret_cast<const wchar_t*>(path_.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(QStringLiteral("Die neue Fassung lässt sich nicht an ihren Platz stellen."));
    }
#else
    if (::fsync(file_.handle()) != 0) {
        fail(systemReason(errno));
    }
    file_.close();
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(path_).constData()) !=
        0) {
        fail(systemReason(errno));
    }
    syncFolder(QFileInfo(path_).path());
#endif
    file_.setAutoRemove(false);
}

bool writeAll(QFileDevice& file, const char* bytes, qint64 size) {
    // A write that fills the disk midway returns short without an error; the next one fails
    // with the system's reason.
    for (qint64 done = 0; done < size;) {
        const qint64 written = file.write(bytes + done, size - done);
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

void replaceFile(const QString& path, const QByteArray& content,
                 std::optional<QFileDevice::Permissions> permissions) {
    ReplacementFile out(path);
    out.open(permissions);
    out.write(content.constData(), content.size());
    out.commit();
}

}  // namespace core
