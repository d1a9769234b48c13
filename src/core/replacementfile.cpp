#include "core/replacementfile.h"

#include "core/regularfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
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

#ifndef Q_OS_WIN
QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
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

ReplacementFile::ReplacementFile(QString path, QString beside)
    : path_(std::move(path)), beside_(std::move(beside)), target_(path_) {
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
    file_.setFileTemplate((beside_.isEmpty() ? target_ : beside_) + QStringLiteral(".XXXXXX"));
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

void ReplacementFile::close(bool sync) {
    if (!file_.flush()) {
        fail(file_.errorString());
    }
    if (sync) {
        if (const QString reason = syncFile(file_); !reason.isEmpty()) {
            fail(reason);
        }
    }
    file_.close();
}

void ReplacementFile::commit() {
    close(true);
    if (const QString reason = renameOver(file_.fileName(), target_); !reason.isEmpty()) {
        fail(reason);
    }
    file_.setAutoRemove(false);
    syncFolder(QFileInfo(target_).path());
}

ReplacementBatch::ReplacementBatch() = default;

ReplacementBatch::~ReplacementBatch() {
    for (const Waiting& file : waiting_) {
        if (file.owned && !file.renamed) {
            QFile::remove(file.written);
        }
    }
}

void ReplacementBatch::add(ReplacementFile& out, Order order) {
    out.close(false);
    waiting_.push_back(
        {out.file_.fileName(), out.path(), out.target_, std::move(out.folder_), order});
    out.file_.setAutoRemove(false);
}

void ReplacementBatch::move(const QString& file, const QString& path, Order order) {
    waiting_.push_back({file, path, path, nullptr, order, false});
}

void ReplacementBatch::removeFirst(const QString& path) {
    removals_.append(path);
}

void ReplacementBatch::commit() {
    syncAll();
    for (const QString& path : std::as_const(removals_)) {
        removeTree(path);
        changed_.insert(QFileInfo(path).path());
    }
    removals_.clear();
    renameAll(Order::WithOthers);
    syncChangedFolders();
}

void ReplacementBatch::commitLast() {
    renameAll(Order::Last);
    syncChangedFolders();
}

void ReplacementBatch::renameAll(Order order) {
    for (Waiting& file : waiting_) {
        if (file.order != order || file.renamed) {
            continue;
        }
        makeFolderOf(file.target);
        if (const QString reason = renameOver(file.written, file.target); !reason.isEmpty()) {
            failAt(file.path, reason);
        }
        file.renamed = true;
        changed_.insert(QFileInfo(file.target).path());
    }
}

// Makes the folder of `path` with every folder missing above it; each new one's parent is then
// a changed folder.
void ReplacementBatch::makeFolderOf(const QString& path) {
    const QString folder = QFileInfo(path).path();
    if (folders_.contains(folder)) {
        return;
    }
    QStringList missing;
    for (QString above = folder; !QFileInfo(above).isDir();) {
        missing.prepend(above);
        const QString parent = QFileInfo(above).path();
        if (parent == above) {
            break;
        }
        above = parent;
    }
    for (const QString& made : std::as_const(missing)) {
        if (!QDir().mkdir(made)) {
            failAt(path, QStringLiteral("Der Ordner %1 lässt sich nicht anlegen.").arg(made));
        }
        changed_.insert(QFileInfo(made).path());
    }
    folders_.insert(folder);
}

void ReplacementBatch::syncChangedFolders() {
    for (const QString& folder : std::as_const(changed_)) {
        syncFolder(folder);
    }
    changed_.clear();
}

void ReplacementBatch::syncAll() const {
#ifdef Q_OS_LINUX
    // syncfs writes out all that waits on a file system, these files with their folders among
    // it, in one pass in the order the disk likes: far cheaper than a sync per file. Any handle
    // on the file system will do; a folder that holds new files is one that is not a pipe.
    QSet<QString> folders;
    std::vector<dev_t> synced;
    for (const Waiting& file : waiting_) {
        const QString folder = QFileInfo(file.written).path();
        if (folders.contains(folder)) {
            continue;
        }
        folders.insert(folder);
        const int fd =
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);
            }
            failAt(file.path, systemReason(error));
        }
        if (std::find(synced.begin(), synced.end(), info.st_dev) != synced.end()) {
            ::close(fd);
            continue;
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
        synced.push_back(info.st_dev);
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

namespace {

#ifndef Q_OS_WIN
// Syncs the folder open as `fd` (`folder` names it) and closes it; a descriptor below 0 is an
// open that failed, with errno.
void syncOpenFolder(int fd, const QString& folder) {
    if (fd < 0) {
        failAt(folder, systemReason(errno));
    }
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    // A file system that cannot sync a folder says so (some network and FUSE ones) and keeps
    // its folders itself; any other answer, an input/output error above all, is a folder whose
    // changes may be lost.
    if (result != 0 && error != EINVAL && error != ENOTSUP && error != EOPNOTSUPP &&
        error != ENOSYS) {
        failAt(folder, systemReason(error));
    }
}
#endif

}  // namespace

void syncFolder(const QString& folder) {
#ifdef Q_OS_WIN
    // A rename on Windows is written through by itself (MOVEFILE_WRITE_THROUGH).
    Q_UNUSED(folder);
#else
    syncOpenFolder(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), folder);
#endif
}

void syncFolder(const HeldFolder& folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
#else
    syncOpenFolder(::openat(folder.handle(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                   folder.path());
#endif
}

void removeTree(const QString& path) {
    const QFileInfo entry(path);
    if (!entry.exists() && !entry.isSymLink()) {
        return;
    }
    if (entry.isDir() && !entry.isSymLink()) {
        const QFileInfoList inside = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& below : inside) {
            removeTree(below.filePath());
        }
        if (!QDir().rmdir(path)) {
#ifdef Q_OS_WIN
            failAt(path, QStringLiteral("Der Ordner lässt sich nicht entfernen."));
#else
            failAt(path, systemReason(errno));
#endif
        }
        return;
    }
    QFile file(path);
    // A link to a folder is a folder to Windows' removal of files.
    if (!file.remove() && !QDir().rmdir(path)) {
        failAt(path, file.errorString());
    }
}

bool sameFileSystem(const QString& from, const QString& to) {
#ifndef Q_OS_WIN
    struct stat a {};
    struct stat b {};
    if (::stat(QFile::encodeName(from).constData(), &a) != 0 ||
        ::stat(QFile::encodeName(to).constData(), &b) != 0 || a.st_dev != b.st_dev) {
        return false;
    }
#endif
    // A rename never crosses a mount point, not even between two mounts of one file system.
    const QStorageInfo fromMount(from);
    const QStorageInfo toMount(to);
    return fromMount.isValid() && toMount.isValid() && fromMount.rootPath() == toMount.rootPath();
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
