#include "core/regularfile.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>
#endif

namespace core {

namespace {

const QString kNotRegular = QStringLiteral(
    "An diesem Namen steht keine gewöhnliche Datei (sondern etwa ein Ordner oder eine Pipe); "
    "sie wird nicht geöffnet.");
const QString kLink = QStringLiteral(
    "An diesem Namen steht ein Verweis auf eine andere Datei; er wird nicht geöffnet.");
const QString kFurtherNames =
    QStringLiteral("Die Datei hat weitere Namen (feste Verweise) und wird darum nicht geöffnet.");

}  // namespace

RegularFile::RegularFile(const QString& path, Links links)
    : QFile(path), path_(path), links_(links) {}

QString RegularFile::fileName() const {
    return path_;
}

bool RegularFile::refuse(Failure failure, const QString& reason) {
    failure_ = failure;
    setErrorString(reason);
    return false;
}

bool RegularFile::open(OpenMode mode) {
    return openWith(mode, ReadOwner | WriteOwner | ReadGroup | WriteGroup | ReadOther | WriteOther);
}

bool RegularFile::open(OpenMode mode, Permissions permissions) {
    return openWith(mode, permissions);
}

bool RegularFile::openWith(OpenMode mode, Permissions created) {
    failure_ = Failure::None;
    // As QFile reads the mode: writing alone empties the file, appending writes.
    if (mode.testFlag(Append)) {
        mode |= WriteOnly;
    }
    if (mode.testFlag(WriteOnly) && !mode.testFlag(ReadOnly) && !mode.testFlag(Append) &&
        !mode.testFlag(NewOnly)) {
        mode |= Truncate;
    }
#ifdef Q_OS_WIN
    const QFileInfo info(path_);
    if (links_ == Links::Refuse && info.isSymLink()) {
        return refuse(Failure::Refused, kLink);
    }
    if (info.exists() && !info.isFile()) {
        return refuse(Failure::Refused, kNotRegular);
    }
    if (!QFile::open(mode, created)) {
        failure_ = QFileInfo::exists(path_) ? Failure::Failed : Failure::Missing;
        return false;
    }
    return true;
#else
    const bool writing = mode.testFlag(WriteOnly);
    // Without waiting at a pipe: opened for reading it gives no writer's end, opened for writing
    // no reader's (and fails, ENXIO).
    int flags = O_CLOEXEC | O_NONBLOCK;
    flags |= writing ? (mode.testFlag(ReadOnly) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (writing && mode.testFlag(NewOnly)) {
        flags |= O_CREAT | O_EXCL;
    } else if (writing && !mode.testFlag(ExistingOnly)) {
        flags |= O_CREAT;
    }
    if (mode.testFlag(Append)) {
        flags |= O_APPEND;
    }
    if (links_ == Links::Refuse) {
        flags |= O_NOFOLLOW;
    }
    // Never O_TRUNC: the file is emptied only once it has passed the checks.
    mode_t permissions = 0;
    for (const auto& [flag, bit] : {std::pair{ReadOwner, S_IRUSR}, std::pair{WriteOwner, S_IWUSR},
                                    std::pair{ExeOwner, S_IXUSR}, std::pair{ReadGroup, S_IRGRP},
                                    std::pair{WriteGroup, S_IWGRP}, std::pair{ExeGroup, S_IXGRP},
                                    std::pair{ReadOther, S_IROTH}, std::pair{WriteOther, S_IWOTH},
                                    std::pair{ExeOther, S_IXOTH}}) {
        if (created.testFlag(flag)) {
            permissions |= bit;
        }
    }
    const int fd = ::open(QFile::encodeName(path_).constData(), flags, permissions);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
            case ENOENT:
                return refuse(Failure::Missing, qt_error_string(error));
            case ELOOP:
                return refuse(Failure::Refused,
                              links_ == Links::Refuse ? kLink : qt_error_string(error));
            case ENXIO:
            case EISDIR:
            case ENODEV:
                return refuse(Failure::Refused, kNotRegular);
            default:
                return refuse(Failure::Failed, qt_error_string(error));
        }
    }
    const auto fail = [fd, this](Failure failure, const QString& reason) {
        ::close(fd);
        return refuse(failure, reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(Failure::Failed, qt_error_string(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return fail(Failure::Refused, kNotRegular);
    }
    if (links_ == Links::Refuse && info.st_nlink > 1) {
        return fail(Failure::Refused, kFurtherNames);
    }
    // From here on reads and writes wait as they do on any file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        return fail(Failure::Failed, qt_error_string(errno));
    }
    if (mode.testFlag(Truncate) && ::ftruncate(fd, 0) != 0) {
        return fail(Failure::Failed, qt_error_string(errno));
    }
    const OpenMode kept = mode & (ReadWrite | Append | Text | Unbuffered);
    if (!QFile::open(fd, kept, AutoCloseHandle)) {
        const QString reason = errorString();
        return fail(Failure::Failed, reason);
    }
    return true;
#endif
}

}  // namespace core
