#include "core/regularfile.h"

#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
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
const QString kForeignFolderLink = QStringLiteral(
    "Auf dem Weg zu dieser Datei steht ein Verweis (%1) auf einen Ordner, der nicht dem "
    "Eigentümer des Verweises gehört; er wird nicht verfolgt.");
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

Refusal systemRefusal(int error) {
    return {error == ENOENT ? RegularFile::Failure::Missing : RegularFile::Failure::Failed,
            qt_error_string(error)};
}

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// How the last name of a file's path is opened.
struct FileOpen {
    int flags = 0;  // for open(2); O_NOFOLLOW is added
    mode_t permissions = 0;
    bool followLink = true;  // a symbolic link at the name is followed (checked), else refused
};

// Goes along a path name by name, as the system resolves it, holding each folder open while it
// looks up the next name there: what is checked is what is used, whatever is renamed meanwhile.
// A symbolic link, wherever it stands on the way, is followed only when root or this user made it
// (nobody else can make a link of theirs), or when its owner owns what it leads to: the folder,
// for a link to a folder; the file, for one to a file (through any further links). Anyone who may
// write in a folder on the way could otherwise point the path at a private folder or file of this
// user, which this user would then read and write. The link is checked once the walk has reached
// what it leads to.
class PathWalk {
public:
    explicit PathWalk(const QByteArray& path) : absolute_(path.startsWith('/')) {
        for (const QByteArray& name : path.split('/')) {
            if (!name.isEmpty()) {
                steps_.push_back({name, {}, {}});
            }
        }
    }
    // A relative `path` walked from the open folder `from` (whose path, for the reasons, is
    // `where`) instead of the working folder.
    PathWalk(int from, const QByteArray& where, const QByteArray& path) : PathWalk(path) {
        from_ = from;
        fromWhere_ = where;
    }

    // Walks to the folder that the whole path names; folder() then holds it.
    std::optional<Refusal> toFolder() { return walk(nullptr); }

    // Walks to the file that the path names and opens it as `open` says; file() then holds it
    // and info() tells what it is.
    std::optional<Refusal> toFile(const FileOpen& open) { return walk(&open); }

    Descriptor& folder() { return folder_; }
    Descriptor& file() { return file_; }
    const struct stat& info() const { return at_; }

private:
    // A name to go to, or (`linkOwner` set) the check of a link, after its target's names.
    struct Step {
        QByteArray name;
        std::optional<uid_t> linkOwner;
        QByteArray link;  // where the link stands, for the reason
    };

    std::optional<Refusal> walk(const FileOpen* open) {
        if (steps_.empty() && open != nullptr) {
            return systemRefusal(ENOENT);
        }
        if (const std::optional<Refusal> refusal = start()) {
            return refusal;
        }
        while (!steps_.empty()) {
            const Step step = steps_.front();
            steps_.pop_front();
            if (step.linkOwner) {
                if (*step.linkOwner != 0 && *step.linkOwner != ::geteuid() &&
                    *step.linkOwner != at_.st_uid) {
                    return Refusal{RegularFile::Failure::Refused,
                                   file_.get() >= 0
                                       ? kForeignLink
                                       : kForeignFolderLink.arg(QFile::decodeName(step.link))};
                }
                continue;
            }
            // The path's last name: no name follows, only checks of the links that led to it.
            const bool last = std::none_of(steps_.begin(), steps_.end(),
                                           [](const Step& s) { return !s.linkOwner; });
            std::optional<Refusal> refusal =
                open != nullptr && last ? openFile(step, *open) : goTo(step);
            if (refusal) {
                return refusal;
            }
        }
        return std::nullopt;
    }

    // Starts where the path starts: the root, the folder walked from, or the working folder.
    std::optional<Refusal> start() {
        if (absolute_ || from_ < 0) {
            return startAt(absolute_);
        }
        folder_.reset(::fcntl(from_, F_DUPFD_CLOEXEC, 0));
        if (folder_.get() < 0 || ::fstat(folder_.get(), &at_) != 0) {
            return systemRefusal(errno);
        }
        where_ = fromWhere_;
        return std::nullopt;
    }

    // Starts (again) at the root, or at the working folder.
    std::optional<Refusal> startAt(bool root) {
        folder_.reset(::open(root ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder_.get() < 0 || ::fstat(folder_.get(), &at_) != 0) {
            return systemRefusal(errno);
        }
        where_ = root ? QByteArray("/") : QByteArray();
        return std::nullopt;
    }

    QByteArray placeOf(const QByteArray& name) const {
        if (where_.isEmpty()) {
            return name;
        }
        return where_.endsWith('/') ? where_ + name : where_ + '/' + name;
    }

    // Goes from the folder it is in to the folder `step` names, or follows the link there. A
    // folder is looked up as one first: that mounts a file system that waits to be mounted there
    // on first use (an automount), which a look at the name alone would not.
    std::optional<Refusal> goTo(const Step& step) {
        const char* name = step.name.constData();
        Descriptor next(
            ::openat(folder_.get(), name, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        if (next.get() < 0 && errno == ENOTDIR) {
            next.reset(::openat(folder_.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
        struct stat info {};
        if (next.get() < 0 || ::fstat(next.get(), &info) != 0) {
            return systemRefusal(errno);
        }
        if (S_ISLNK(info.st_mode)) {
            return follow(next, info, step);
        }
        if (!S_ISDIR(info.st_mode)) {
            return systemRefusal(ENOTDIR);
        }
        folder_ = std::move(next);
        at_ = info;
        where_ = placeOf(step.name);
        return std::nullopt;
    }

    // Opens the file at the path's last name `step`, or follows the link there.
    std::optional<Refusal> openFile(const Step& step, const FileOpen& open) {
        const char* name = step.name.constData();
        const int flags = open.flags | O_NOFOLLOW;
        int fd = -1;
        if (open.followLink && (flags & O_CREAT) != 0 && (flags & O_EXCL) == 0) {
            // Created through a link, the file would stand wherever the link points, made by
            // this user, before the link's owner could be compared with the file's. So a file
            // that stands is opened through the links, and a new one is made only at the path's
            // own last name.
            fd = ::openat(folder_.get(), name, flags & ~O_CREAT);
            if (fd < 0 && errno == ENOENT) {
                if (std::any_of(steps_.begin(), steps_.end(),
                                [](const Step& s) { return s.linkOwner.has_value(); })) {
                    return Refusal{RegularFile::Failure::Refused, kLinkToNothing};
                }
                fd = ::openat(folder_.get(), name, flags | O_EXCL, open.permissions);
                if (fd < 0 && errno == EEXIST) {
                    return lookAgain(step);  // made meanwhile
                }
            }
        } else {
            fd = ::openat(folder_.get(), name, flags, open.permissions);
        }
        if (fd < 0) {
            const int error = errno;
            switch (error) {
                case ELOOP:
                    if (open.followLink) {
                        return followAt(step);
                    }
                    return Refusal{RegularFile::Failure::Refused, kLink};
                case ENXIO:
                case EISDIR:
                case ENODEV:
                    return Refusal{RegularFile::Failure::Refused, kNotRegular};
                default:
                    return systemRefusal(error);
            }
        }
        file_.reset(fd);
        if (::fstat(fd, &at_) != 0) {
            return systemRefusal(errno);
        }
        return std::nullopt;
    }

    // A symbolic link stood at `step`'s name as the file was to be opened: it is followed when
    // it is still there, else the name is looked at again.
    std::optional<Refusal> followAt(const Step& step) {
        Descriptor link(
            ::openat(folder_.get(), step.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (link.get() < 0 || ::fstat(link.get(), &info) != 0) {
            return systemRefusal(errno);
        }
        if (!S_ISLNK(info.st_mode)) {
            return lookAgain(step);
        }
        return follow(link, info, step);
    }

    // What stood at `step`'s name changed between two looks at it: another look, unless it keeps
    // changing.
    std::optional<Refusal> lookAgain(const Step& step) {
        if (++retries_ > kMaxLinks) {
            return Refusal{RegularFile::Failure::Refused, kReplaced};
        }
        steps_.push_front(step);
        return std::nullopt;
    }

    // Puts the names of the target of the link open as `link` before the steps still to go,
    // followed by the check of the link.
    std::optional<Refusal> follow(const Descriptor& link, const struct stat& info,
                                  const Step& step) {
        if (++links_ > kMaxLinks) {
            return Refusal{RegularFile::Failure::Refused, qt_error_string(ELOOP)};
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(link.get(), "", target, sizeof target);
        if (length < 0) {
            return systemRefusal(errno);
        }
        if (length == 0 || length == static_cast<ssize_t>(sizeof target)) {
            return systemRefusal(length == 0 ? ENOENT : ENAMETOOLONG);
        }
        const QByteArray to(target, length);
        steps_.push_front({{}, info.st_uid, placeOf(step.name)});
        const QList<QByteArray> names = to.split('/');
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!it->isEmpty()) {
                steps_.push_front({*it, {}, {}});
            }
        }
        if (to.startsWith('/')) {
            return startAt(true);
        }
        return std::nullopt;
    }

    std::deque<Step> steps_;
    const bool absolute_;
    int from_ = -1;         // the folder walked from, when not the working folder
    QByteArray fromWhere_;  // its path
    Descriptor folder_;     // the folder the walk is in
    Descriptor file_;       // the file opened at the end
    struct stat at_ {};     // what the walk reached last: the folder, or the file
    QByteArray where_;      // the folder's path as walked, for the reasons
    int links_ = 0;
    int retries_ = 0;
};
#endif

// The folder part of a file's path ("." for a name alone).
QString folderPart(const QString& filePath) {
    const qsizetype slash = filePath.lastIndexOf(QLatin1Char('/'));
    return slash < 0    ? QStringLiteral(".")
           : slash == 0 ? QStringLiteral("/")
                        : filePath.first(slash);
}

// The name that a file's path ends in.
QString namePart(const QString& filePath) {
    return filePath.sliced(filePath.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace

RegularFile::RegularFile(const QString& path, Links links)
    : QFile(path), path_(path), name_(namePart(path)), links_(links) {}

RegularFile::RegularFile(const HeldFolder& folder, const QString& name, Links links)
    : QFile(folder.pathOf(name)),
      path_(folder.pathOf(name)),
      name_(name),
      links_(links),
      in_(&folder) {}

RegularFile::~RegularFile() = default;

const HeldFolder* RegularFile::folder() const {
    return in_ != nullptr ? in_ : folder_.get();
}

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
    const HeldFolder* folder = in_;
    if (folder == nullptr) {
        folder_ = std::make_unique<HeldFolder>(path_);
        if (!folder_->open()) {
            const Failure failure = folder_->failure();
            const QString reason = folder_->errorString();
            folder_.reset();
            return refuse(failure, reason);
        }
        folder = folder_.get();
    }
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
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
    FileOpen how;
    how.followLink = links_ == Links::Follow;
    // Without waiting at a pipe: opened for reading it gives no writer's end, opened for writing
    // no reader's (and fails, ENXIO).
    how.flags = O_CLOEXEC | O_NONBLOCK;
    how.flags |= writing ? (mode.testFlag(ReadOnly) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (writing && mode.testFlag(NewOnly)) {
        how.flags |= O_CREAT | O_EXCL;
    } else if (writing && !mode.testFlag(ExistingOnly)) {
        how.flags |= O_CREAT;
    }
    if (mode.testFlag(Append)) {
        how.flags |= O_APPEND;
    }
    // Never O_TRUNC: the file is emptied only once it has passed the checks.
    for (const auto& [flag, bit] : {std::pair{ReadOwner, S_IRUSR}, std::pair{WriteOwner, S_IWUSR},
                                    std::pair{ExeOwner, S_IXUSR}, std::pair{ReadGroup, S_IRGRP},
                                    std::pair{WriteGroup, S_IWGRP}, std::pair{ExeGroup, S_IXGRP},
                                    std::pair{ReadOther, S_IROTH}, std::pair{WriteOther, S_IWOTH},
                                    std::pair{ExeOther, S_IXOTH}}) {
        if (created.testFlag(flag)) {
            how.permissions |= bit;
        }
    }
    if (name_.isEmpty()) {
        // The path ends in a folder.
        return refuse(path_.isEmpty() ? Failure::Missing : Failure::Refused,
                      path_.isEmpty() ? qt_error_string(ENOENT) : kNotRegular);
    }
    // The reasons name the places on the way as the path does (without "./" for a name alone).
    const QString where = folder->path();
    PathWalk walk(folder->handle(),
                  where == QLatin1String(".") ? QByteArray() : QFile::encodeName(where),
                  QFile::encodeName(name_));
    if (const std::optional<Refusal> refusal = walk.toFile(how)) {
        return refuse(refusal->first, refusal->second);
    }
    const struct stat& info = walk.info();
    if (!S_ISREG(info.st_mode)) {
        return refuse(Failure::Refused, kNotRegular);
    }
    if (links_ == Links::Refuse && info.st_nlink > 1) {
        return refuse(Failure::Refused, kFurtherNames);
    }
    const int fd = walk.file().get();
    // From here on reads and writes wait as they do on any file.
    const int status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
        return refuse(Failure::Failed, qt_error_string(errno));
    }
    if (mode.testFlag(Truncate) && ::ftruncate(fd, 0) != 0) {
        return refuse(Failure::Failed, qt_error_string(errno));
    }
    const OpenMode kept = mode & (ReadWrite | Append | Text | Unbuffered);
    if (!QFile::open(fd, kept, AutoCloseHandle)) {
        return refuse(Failure::Failed, errorString());
    }
    walk.file().release();
    return true;
#endif
}

HeldFolder::HeldFolder(const QString& filePath) : filePath_(filePath) {}

HeldFolder::~HeldFolder() {
#ifndef Q_OS_WIN
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

bool HeldFolder::open() {
#ifdef Q_OS_WIN
    return true;
#else
    if (fd_ >= 0) {
        return true;
    }
    PathWalk walk(QFile::encodeName(folderPart(filePath_)));
    if (const std::optional<Refusal> refusal = walk.toFolder()) {
        failure_ = refusal->first;
        errorString_ = refusal->second;
        return false;
    }
    fd_ = walk.folder().release();
    return true;
#endif
}

QString HeldFolder::entry(const QString& name) const {
#ifdef Q_OS_WIN
    return QFileInfo(filePath_).dir().filePath(name);
#else
    return QStringLiteral("/proc/self/fd/%1/%2").arg(fd_).arg(name);
#endif
}

QString HeldFolder::pathOf(const QString& name) const {
#ifdef Q_OS_WIN
    return entry(name);
#else
    return filePath_.first(filePath_.lastIndexOf(QLatin1Char('/')) + 1) + name;
#endif
}

QString HeldFolder::path() const {
    return folderPart(filePath_);
}

}  // namespace core
