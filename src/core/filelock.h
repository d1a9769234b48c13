#pragma once

#include <QFile>
#include <QString>

#include <functional>
#include <stdexcept>

namespace core {

// A lock that could not be taken or released. Its message is shown or logged as it stands.
class FileLockError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A blocking operating-system lock over a whole open file, held for the lifetime of the object.
// It excludes other processes and other open handles of this process (flock / LockFileEx).
class FileLock {
public:
    enum class Mode { Shared, Exclusive };

    // Waits for as long as another holder has the file. Throws FileLockError.
    FileLock(QFile& file, Mode mode = Mode::Exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Releases early, after flushing what was written through the QFile, so that other holders
    // see it; throws FileLockError when the flush or the release fails. Closing the file also
    // releases the lock.
    void unlock();

    Mode mode() const { return mode_; }
    // Whether this lock is still held on `file` (not released early, the file not closed).
    bool holds(const QFile& file) const;

    // Test seam: while set, every lock attempt asks the hook first; a hook that returns true
    // makes the attempt fail with FileLockError. Pass an empty function to remove it.
    static void setFailureHook(std::function<bool(const QString& path)> hook);

private:
    QFile* file_ = nullptr;
    int fd_ = -1;
    Mode mode_;
    QString path_;
};

}  // namespace core
