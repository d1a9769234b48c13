#include "support/undeletable.h"

#include <QFile>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {

// Sets or clears the append-only attribute; false where that is refused.
bool setAppendOnly([[maybe_unused]] const QString& path, [[maybe_unused]] bool on) {
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;  // the kernel reads and writes an int, whatever the request's type says
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
#else
    return false;
#endif
}

}  // namespace

Undeletable::Undeletable(const QString& path) : path_(path), set_(setAppendOnly(path, true)) {}

Undeletable::~Undeletable() {
    release();
}

void Undeletable::release() {
    if (set_) {
        setAppendOnly(path_, false);
        set_ = false;
    }
}

}  // namespace testsupport
