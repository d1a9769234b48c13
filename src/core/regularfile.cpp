#include "core/regularfile.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <optional>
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
const QString kForeignLink = QStringLiteral(
    "An diesem Namen steht ein Verweis auf eine Datei, die nicht dem Eigentümer des Verweises "
    "gehört; er wird nicht verfolgt.");
const QString kLinkToNothing = QStringLiteral(
    "An diesem Namen steht ein Verweis auf eine Datei, die es nicht gibt; er wird nicht "
    "verfolgt.");
const QString kReplaced = QStringLiteral(
    "Die Datei wurde während des Öffnens gegen eine andere ausgetauscht; sie wird nicht "
    "geöffnet.");

#ifndef Q_OS_WIN
using Refusal = std::pair<RegularFile::Failure, QString>;

// As many links as Linux follows in one path.
constexpr int kMaxLinks = 40;

// Why the name `path` does not lead to the file opened as `opened` through links of that file's
// owner alone; nothing when it does. A link that another user of the folder planted at a
// shared file's name would have this user read and write a file of his own (or of anyone
// else) that the link's maker may not touch himself. The links are looked at one after the
// other as they stand now: if they no longer lead to the opened file, the name was changed
// while the file was opened, and what was opened is not what is there.
std::optional<Refusal> refusedPath(QByteArray path, const struct stat& opened) {
    struct stat at {};
    for (int links = 0;; ++links) {
        if (::lstat(path.constData(), &at) != 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                return Refusal{RegularFile::Failure::Refused, kReplaced};
            }
            return Refusal{RegularFile::Failure::Failed, qt_error_string(error)};
        }
        if (!S_ISLNK(at.st_mode)) {
            break;
        }
        if (at.st_uid != opened.st_uid) {
            return Refusal{RegularFile::Failure::Refused, kForeignLink};
        }
        if (links == kMaxLinks) {
            return Refusal{RegularFile::Failure::Refused, qt_error_string(ELOOP)};
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        if (length < 0 || length == static_cast<ssize_t>(sizeof target)) {
            return Refusal{RegularFile::Failure::Refused, kReplaced};
        }
        QByteArray next(target, length);
        // A relative target starts from the folder that holds the link.
        const qsizetype slash = path.lastIndexOf('/');
        if (!next.startsWith('/') && slash >= 0) {
            next.prepend(path.first(slash + 1));
        }
        path = std::move(next);
    }
    if (at.st_dev != opened.st_dev || at.st_ino != opened.st_ino) {
        return Refusal{RegularFile::Failure::Refused, kReplaced};
    }
    return std::nullopt;
}
#endif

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
    const QByteArray name = QFile::encodeName(path_);
    int fd = -1;
    if (links_ == Links::Follow && (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
        // Created through a link, the file would stand wherever the link points, made by this
        // user, before the link's owner could be compared with the file's. So a file that stands
        // is opened through the links, and a new one is made only at the name itself (O_EXCL
        // follows no link).
        fd = ::open(name.constData(), flags & ~O_CREAT);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(name.constData(), flags | O_EXCL, permissions);
            if (fd < 0 && errno == EEXIST) {
                // Made meanwhile by someone else, or a link to nothing stands there.
                fd = ::open(name.constData(), flags & ~O_CREAT);
                if (fd < 0 && errno == ENOENT) {
                    return refuse(Failure::Refused, kLinkToNothing);
                }
            }
        }
    } else {
        fd = ::open(name.constData(), flags, permissions);
    }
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
    if (links_ == Links::Follow) {
        if (const std::optional<Refusal> refusal = refusedPath(name, info)) {
            return fail(refusal->first, refusal->second);
        }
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
