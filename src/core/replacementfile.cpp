#include "core/replacementfile.h"

#include "core/regularfile.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>

#include <io.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

[[noreturn]] void failAt(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString());
}

#ifdef Q_OS_WIN
// A rename on Windows is written through by itself (MOVEFILE_WRITE_THROUGH): no folder to sync.
void syncFolder(const QString&) {}
#else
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

// Writes what the open `file` holds through to the disk. Empty when done, else the reason.
QString syncFile(QFileDevice& file) {
#ifdef Q_OS_WIN
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())))) {
        return QStringLiteral("Die Datei lässt sich nicht auf den Datenträger schreiben.");
    }
#else
    if (::fsync(file.handle()) != 0) {
        return systemReason(errno);
    }
#endif
    return {};
}

// Puts the closed file `written` in the place of `path`, replacing whatever file or link stands
// there. Empty when done, else the reason.
QString renameOver(const QString& written, const QString& path) {
#ifdef Q_OS_WIN
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(written.utf16()),
                     reinterpret_cast<const wchar_t*>(path.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return QStringLiteral("Die neue Fassung lässt sich nicht an ihren Platz stellen.");
    }
#else
    if (::rename(QFile::encodeName(written).constData(), QFile::encodeName(path).constData()) !=
        0) {
        return systemReason(errno);
    }
#endif
    return {};
}

}  // namespace

ReplacementFile::ReplacementFile(QString path, Folder folder)
    : path_(std::move(path)), reach_(folder), target_(path_) {
    file_.setAutoRemove(true);
}

ReplacementFile::~ReplacementFile() = default;

void ReplacementFile::fail(const QString& reason) const {
    failAt(path_, reason);
}

void ReplacementFile::open(std::optional<QFileDevice::Permissions> permissions) {
    if (reach_ == Folder::Checked && !folder_) {
        auto folder = std::make_unique<HeldFolder>(path_);
        if (!folder->open()) {
            fail(folder->errorString());
        }
        target_ = folder->entry(QFileInfo(path_).fileName());
        folder_ = std::move(folder);
    }
    if (!permissions) {
        const QFileInfo existing(target_);
        if (existing.isFile() && !existing.isSymLink()) {
            permissions = existing.permissions();
        }
    }
    // The new file's name is made up of the target's and a random part; it is created only
    // where nothing stands yet.
    file_.setFileTemplate(target_ + QStringLiteral(".XXXXXX"));
    if (!file_.open()) {
        fail(file_.errorString());
    }
    // The umask is read only where no permissions are given, not once per file of a batch.
    const QFileDevice::Permissions mode = permissions ? *permissions : newFilePermissions();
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

quint64 ReplacementFile::close(bool sync) {
    if (!file_.flush()) {
        fail(file_.errorString());
    }
    if (sync) {
        if (const QString reason = syncFile(file_); !reason.isEmpty()) {
            fail(reason);
        }
    }
    quint64 device = 0;
#ifndef Q_OS_WIN
    struct stat info {};
    if (::fstat(file_.handle(), &info) == 0) {
        device = quint64(info.st_dev);
    }
#endif
    file_.close();
    return device;
}

void ReplacementFile::commit() {
    close(true);
    if (const QString reason = renameOver(file_.fileName(), target_); !reason.isEmpty()) {
        fail(reason);
    }
    syncFolder(QFileInfo(target_).path());
    file_.setAutoRemove(false);
}

ReplacementBatch::ReplacementBatch() = default;

ReplacementBatch::~ReplacementBatch() {
    for (std::size_t i = renamed_; i < waiting_.size(); ++i) {
        QFile::remove(waiting_[i].written);
    }
}

void ReplacementBatch::add(ReplacementFile& out) {
    const quint64 device = out.close(false);
    waiting_.push_back(
        {out.file_.fileName(), out.path(), out.target_, std::move(out.folder_), device});
    out.file_.setAutoRemove(false);
}

void ReplacementBatch::commit() {
    syncAll();
    QSet<QString> folders;
    for (; renamed_ < waiting_.size(); ++renamed_) {
        const Waiting& file = waiting_[renamed_];
        if (const QString reason = renameOver(file.written, file.target); !reason.isEmpty()) {
            failAt(file.path, reason);
        }
        folders.insert(QFileInfo(file.target).path());
    }
    for (const QString& folder : folders) {
        syncFolder(folder);
    }
}

void ReplacementBatch::syncAll() const {
#ifdef Q_OS_LINUX
    // syncfs writes out all that waits on a file system, these files with their folders among
    // it, in one pass in the order the disk likes: far cheaper than a sync per file. Any handle
    // on the file system will do; the folder beside the new file is one that is not a pipe.
    std::vector<quint64> synced;
    for (const Waiting& file : waiting_) {
        if (std::find(synced.begin(), synced.end(), file.device) != synced.end()) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(QFileInfo(file.target).path()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            failAt(file.path, systemReason(errno));
        }
        const int result = ::syncfs(fd);
        const int error = errno;
        ::close(fd);
        if (result != 0) {
            if (error == ENOSYS) {
                syncEach();
                return;
            }
            failAt(file.path, systemReason(error));
        }
        synced.push_back(file.device);
    }
#else
    syncEach();
#endif
}

void ReplacementBatch::syncEach() const {
    for (const Waiting& waiting : waiting_) {
        QFile file(waiting.written);
        // Windows flushes only a file open for writing; reading as well keeps the content.
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            failAt(waiting.path, file.errorString());
        }
        if (const QString reason = syncFile(file); !reason.isEmpty()) {
            failAt(waiting.path, reason);
        }
    }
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
                 std::optional<QFileDevice::Permissions> permissions,
                 ReplacementFile::Folder folder) {
    ReplacementFile out(path, folder);
    out.open(permissions);
    out.write(content.constData(), content.size());
    out.commit();
}

}  // namespace core
