/*
 * Takes and releases whole-file operating-system locks on an open QFile, through flock on Unix and
 * LockFileEx on Windows, reporting failures as FileLockError. The constructor first asks a
 * process-wide test hook, then locks the QFile's descriptor and records it; fd_ at zero or above
 * marks a held lock. The destructor and unlock release only while the QFile still has that same
 * descriptor, flushing written data first so that other holders see it.
 */
#include "core/filelock.h"

#include <QMutex>
#include <QMutexLocker>

#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace core {

namespace {

// Guards failureHook, which any thread may set or read.
QMutex hookMutex;
std::function<bool(const QString&)> failureHook;

// Builds the message from the platform error code, as in "cannot lock path: <system text>".
[[noreturn]] void fail(const QString& what, const QString& path, int code) {
    throw FileLockError(
        QStringLiteral("%1 %2: %3").arg(what, path, qt_error_string(code)).toStdString());
}

#ifdef Q_OS_WIN
// The whole file, however long it grows.
constexpr DWORD kAllLow = MAXDWORD;
constexpr DWORD kAllHigh = MAXDWORD;

HANDLE osHandle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool lockFd(int fd, FileLock::Mode mode, int& error) {
    // A zeroed OVERLAPPED puts the range start at offset 0; without LOCKFILE_FAIL_IMMEDIATELY the
    // call waits for the lock.
    OVERLAPPED ov = {};
    const DWORD flags = mode == FileLock::Mode::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (!LockFileEx(osHandle(fd), flags, 0, kAllLow, kAllHigh, &ov)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}

bool unlockFd(int fd, int& error) {
    OVERLAPPED ov = {};
    if (!UnlockFileEx(osHandle(fd), 0, kAllLow, kAllHigh, &ov)) {
        error = static_cast<int>(GetLastError());
        return false;
    }
    return true;
}
#else
bool lockFd(int fd, FileLock::Mode mode, int& error) {
    const int op = mode == FileLock::Mode::Exclusive ? LOCK_EX : LOCK_SH;
    // Retries when a signal interrupts the wait; any other errno is handed back.
    while (::flock(fd, op) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}

bool unlockFd(int fd, int& error) {
    while (::flock(fd, LOCK_UN) != 0) {
        if (errno != EINTR) {
            error = errno;
            return false;
        }
    }
    return true;
}
#endif

}  // namespace

FileLock::FileLock(QFile& file, Mode mode) : mode_(mode), path_(file.fileName()) {
    // Copies the hook under the mutex and calls it outside, so a hook that calls setFailureHook
    // does not deadlock.
    std::function<bool(const QString&)> hook;
    {
        QMutexLocker locker(&hookMutex);
        hook = failureHook;
    }
    if (hook && hook(path_)) {
        throw FileLockError(
            QStringLiteral("cannot lock %1: lock refused").arg(path_).toStdString());
    }
    const int fd = file.handle();
    if (!file.isOpen() || fd < 0) {
        throw FileLockError(
            QStringLiteral("cannot lock %1: the file is not open").arg(path_).toStdString());
    }
    int error = 0;
    if (!lockFd(fd, mode, error)) {
        fail(QStringLiteral("cannot lock"), path_, error);
    }
    file_ = &file;
    fd_ = fd;
}

FileLock::~FileLock() {
    // The lock goes with the descriptor when the file was closed first; the number may name
    // another file by now, so it is released only while it still belongs to our QFile.
    if (fd_ >= 0 && file_->isOpen() && file_->handle() == fd_) {
        if (file_->isWritable()) {
            file_->flush();
        }
        int error = 0;
        unlockFd(fd_, error);
    }
}

void FileLock::unlock() {
    if (fd_ < 0) {
        return;
    }
    const int fd = fd_;
    // Marked released before anything can throw, so neither a second unlock nor the destructor
    // releases again.
    fd_ = -1;
    if (!file_->isOpen() || file_->handle() != fd) {
        return;
    }
    // A failed flush still releases the lock before throwing, since fd_ is already cleared and
    // nothing else would.
    if (file_->isWritable() && !file_->flush()) {
        const QString reason = file_->errorString();
        int error = 0;
        unlockFd(fd, error);
        throw FileLockError(QStringLiteral("cannot write %1 before unlocking: %2")
                                .arg(path_, reason)
                                .toStdString());
    }
    int error = 0;
    if (!unlockFd(fd, error)) {
        fail(QStringLiteral("cannot unlock"), path_, error);
    }
}

bool FileLock::holds(const QFile& file) const {
    return fd_ >= 0 && file_ == &file && file.isOpen() && file.handle() == fd_;
}

void FileLock::setFailureHook(std::function<bool(const QString& path)> hook) {
    QMutexLocker locker(&hookMutex);
    failureHook = std::move(hook);
}

}  // namespace core
