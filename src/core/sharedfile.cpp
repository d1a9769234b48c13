#include "core/sharedfile.h"

#include "core/errorlog.h"
#include "core/largepages.h"
#include "core/regularfile.h"
#include "core/replacementfile.h"
#include "core/sidebyside.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>

#include <io.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#endif

namespace core::sharedfile {

namespace {

QMutex hookMutex;
std::function<void(Step)> stepHook;

void reach(Step step) {
    std::function<void(Step)> hook;
    {
        QMutexLocker locker(&hookMutex);
        hook = stepHook;
    }
    if (hook) {
        hook(step);
    }
}

[[noreturn]] void fail(const QString& path, const QString& reason) {
    throw std::runtime_error(QStringLiteral("%1: %2").arg(path, reason).toStdString());
}

[[noreturn]] void fail(const QFile& file) {
    fail(file.fileName(), file.errorString());
}

// The folder that holds a shared file's name, as the file was opened in it: every journal of the
// file, and every copy kept beside it, is looked for, made, renamed and removed there, relative
// to that folder, whatever is done to the path meanwhile (a folder of it swapped for another
// user's link leads nowhere else). A handle that is no RegularFile gets the folder that its path
// names now.
class FolderOf {
public:
    explicit FolderOf(const QFile& file) {
        const auto* regular = dynamic_cast<const RegularFile*>(&file);
        folder_ = regular != nullptr ? regular->folder() : nullptr;
        if (folder_ == nullptr) {
            own_ = std::make_unique<HeldFolder>(file.fileName());
            if (!own_->open()) {
                fail(file.fileName(), own_->errorString());
            }
            folder_ = own_.get();
        }
    }
    const HeldFolder& operator*() const { return *folder_; }
    const HeldFolder* operator->() const { return folder_; }

private:
    std::unique_ptr<HeldFolder> own_;
    const HeldFolder* folder_ = nullptr;
};

// The names beside the shared file `file` (its last name).
QString nameOf(const QFile& file) {
    return QFileInfo(file.fileName()).fileName();
}

QString journalNameOf(const QFile& file) {
    return journalPath(nameOf(file));
}

// The start of the names of the copies kept beside the shared file named `name`.
QString keptStem(const QString& name) {
    return name + QStringLiteral(".kept-");
}

// Files from this size on are read in pieces side by side.
constexpr qsizetype kSideBySideBytes = qsizetype(8) << 20;

// A journal starts with the head line "zelvar-journal <version> …". Version 1 names the new
// content only, version 2 also the content it replaces as a whole, version 3 that content piece
// by piece (see Base). A later release may write a higher version, which this one cannot read.
constexpr QByteArrayView kMagic = "zelvar-journal ";
constexpr int kVersion = 3;
// The head line is short; anything longer is not a head this program wrote.
constexpr qsizetype kMaxHead = 128;

quint32 checksum(QByteArrayView bytes) {
    return static_cast<quint32>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                        static_cast<size_t>(bytes.size())));
}

// Where writeInPlace() pauses between its two writes of the new content.
qint64 splitOf(qint64 newLength) {
    return newLength / 2;
}

// A write that dies on its way (killed inside a large write, power lost) leaves the file
// written in whole pages of the page cache, aligned with the file's offsets.
constexpr qint64 kPageBytes = 4096;

// The pieces in which a version 3 journal records the content it replaces: its pages, further cut
// where the new content ends and where its write pauses. Whatever becomes of a rewrite to
// `newLength` bytes, each piece of the file is then wholly old or wholly new. The piece that
// starts at `at` ends at the returned offset or at the end of the old content, where that comes
// first.
qint64 pieceEnd(qint64 at, qint64 newLength, qint64 split) {
    qint64 end = (at / kPageBytes + 1) * kPageBytes;
    for (const qint64 cut : {newLength, split}) {
        if (cut > at && cut < end) {
            end = cut;
        }
    }
    return end;
}

// How many pieces `length` bytes of replaced content make.
qint64 pieceCount(qint64 length, qint64 newLength, qint64 split) {
    if (length <= 0) {
        return 0;
    }
    const auto cuts = [length](qint64 at) { return at > 0 && at < length && at % kPageBytes != 0; };
    return (length - 1) / kPageBytes + 1 + cuts(newLength) + (cuts(split) && split != newLength);
}

// What a rewrite replaces: the file's length and checksum as the rewrite found it, and the
// checksum of each of its pieces (see pieceEnd). Programs that know nothing of journals append to
// the shared files, or change them in place, under the same lock; after a writer of ours died,
// this tells the states that the writer can have left (each piece old or new) from theirs.
// Heads of version 2 hold the checksum of the part beyond the new length instead of the pieces.
struct Base {
    qint64 length = 0;
    quint32 sum = 0;
    qint64 split = 0;             // where the rewrite's write pauses
    std::vector<quint32> pieces;  // version 3
    quint32 beyondSum = 0;        // version 2 (0 when there is no such part)
};

// Checksums a file's bytes as they pass: each piece, and all of them as one, in one pass.
class BaseSum {
public:
    explicit BaseSum(qint64 newLength) : newLength_(newLength), split_(splitOf(newLength)) {}

    void add(QByteArrayView bytes) {
        while (!bytes.isEmpty()) {
            const qint64 end = pieceEnd(seen_, newLength_, split_);
            const auto take = static_cast<qsizetype>(std::min<qint64>(bytes.size(), end - seen_));
            piece_ = crc32_z(piece_, reinterpret_cast<const Bytef*>(bytes.data()),
                             static_cast<size_t>(take));
            bytes = bytes.sliced(take);
            seen_ += take;
            if (seen_ == end) {
                endPiece();
            }
        }
    }

    Base base() && {
        endPiece();
        return {seen_, static_cast<quint32>(whole_), split_, std::move(pieces_)};
    }

private:
    void endPiece() {
        const qint64 length = seen_ - pieceStart_;
        if (length == 0) {
            return;
        }
        static const uLong page = crc32_combine_gen(kPageBytes);
        whole_ = length == kPageBytes ? crc32_combine_op(whole_, piece_, page)
                                      : crc32_combine(whole_, piece_, length);
        pieces_.push_back(static_cast<quint32>(piece_));
        piece_ = 0;
        pieceStart_ = seen_;
    }

    qint64 newLength_;
    qint64 split_;
    qint64 seen_ = 0;
    qint64 pieceStart_ = 0;
    uLong piece_ = 0;
    uLong whole_ = 0;
    std::vector<quint32> pieces_;
};

Base baseOf(QByteArrayView current, qint64 newLength) {
    BaseSum sum(newLength);
    sum.add(current);
    return std::move(sum).base();
}

// The journal up to its content: the head line, then the pieces' checksums, four bytes each,
// the most significant first. The head's checksum covers everything after the head line.
QByteArray journalStart(const QByteArray& content, const Base& base) {
    QByteArray pieces(static_cast<qsizetype>(base.pieces.size()) * 4, Qt::Uninitialized);
    for (size_t k = 0; k < base.pieces.size(); ++k) {
        qToBigEndian(base.pieces[k], pieces.data() + 4 * k);
    }
    const auto body = static_cast<quint32>(
        crc32_combine(checksum(pieces), checksum(content), static_cast<qint64>(content.size())));
    const auto hex = [](quint32 sum) { return QByteArray::number(sum, 16); };
    return kMagic.toByteArray() + QByteArray::number(kVersion) + ' ' +
           QByteArray::number(content.size()) + ' ' + hex(body) + ' ' +
           QByteArray::number(base.length) + ' ' + hex(base.sum) + ' ' +
           QByteArray::number(base.split) + '\n' + pieces;
}

// What stands at a journal's name.
struct Journal {
    enum class State { Absent, Incomplete, Complete, Newer, Refused };
    State state = State::Absent;
    int version = 0;           // Complete: of its head
    QByteArray content;        // Complete: what the file is to hold
    std::optional<Base> base;  // Complete: what the rewrite replaced, where its head says
    QByteArray head;           // Complete, Newer: the head line, which tells one journal from
                               // another
};

// Anyone who may write in the shared folder can put a link or something else there under the
// journal's name; taken for a journal, it would have this user read or write another file. A
// hard link counts as such a link: it is another file's content under the journal's name.
const QString kRefusedJournal = QStringLiteral(
    "Das Journal ist ein Verweis oder keine gewöhnliche Datei und wird nicht verwendet.");

// The version that `bytes` name after the magic: 0 where they name none, a number above
// kVersion for any later one.
int versionOf(QByteArrayView bytes) {
    const QByteArrayView rest = bytes.sliced(kMagic.size());
    qsizetype digits = 0;
    while (digits < rest.size() && digits < kMaxHead && rest[digits] >= '0' &&
           rest[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || rest[0] == '0' ||
        (digits < rest.size() && rest[digits] != ' ' && rest[digits] != '\n')) {
        return 0;
    }
    return digits > 1 ? kVersion + 1 : std::min(rest[0] - '0', kVersion + 1);
}

// A later release's journal: this one can neither tell whether it is whole nor replay it, and
// discarding it could lose that release's change or leave its file torn.
const QString kNewerJournal = QStringLiteral(
    "Das Journal stammt von einer neueren Version des Programms, die eine Änderung der Datei "
    "nicht abgeschlossen hat; diese Version kann es weder abschließen noch verwerfen. Eine "
    "Arbeitsstation mit der neueren Version schließt es ab.");

Journal readJournal(const HeldFolder& folder, const QString& name) {
    Journal found;
    RegularFile journal(folder, name, RegularFile::Links::Refuse);
    if (!journal.open(QIODevice::ReadOnly)) {
        switch (journal.failure()) {
            case RegularFile::Failure::Missing:
                return found;
            case RegularFile::Failure::Refused:
                found.state = Journal::State::Refused;
                return found;
            default:
                // Whether the file is whole cannot be told without it.
                fail(journal);
        }
    }
    found.state = Journal::State::Incomplete;
    QByteArray bytes = journal.readAll();
    if (journal.error() != QFileDevice::NoError) {
        fail(journal);
    }
    if (!bytes.startsWith(kMagic)) {
        return found;
    }
    const int version = versionOf(bytes);
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (version > kVersion) {
        // Whole or not, only a later release can tell; until one finishes it, it stays.
        found.state = Journal::State::Newer;
        found.head = bytes.first(lineEnd >= 0 ? std::min(lineEnd, kMaxHead)
                                              : std::min(bytes.size(), kMaxHead));
        return found;
    }
    if (version == 0 || lineEnd < 0 || lineEnd > kMaxHead) {
        return found;
    }
    const QList<QByteArray> fields = bytes.mid(kMagic.size(), lineEnd - kMagic.size()).split(' ');
    if (fields.size() != (version == 1 ? 3 : 6)) {
        return found;
    }
    // What follows the head line: for version 3 the pieces' checksums, then the content.
    const qint64 body = bytes.size() - lineEnd - 1;
    bool ok[5] = {};
    const qlonglong length = fields[1].toLongLong(&ok[0]);
    const uint sum = fields[2].toUInt(&ok[1], 16);
    Base base;
    if (version > 1) {
        base.length = fields[3].toLongLong(&ok[2]);
        base.sum = fields[4].toUInt(&ok[3], 16);
        if (version == 2) {
            base.beyondSum = fields[5].toUInt(&ok[4], 16);
        } else {
            base.split = fields[5].toLongLong(&ok[4]);
        }
    }
    if (!std::all_of(std::begin(ok), version == 1 ? std::begin(ok) + 2 : std::end(ok),
                     [](bool b) { return b; }) ||
        length < 0 || length > body || base.length < 0 || base.length / kPageBytes > body ||
        base.split < 0 || base.split > length) {
        return found;
    }
    const qint64 pieceBytes = version == 3 ? 4 * pieceCount(base.length, length, base.split) : 0;
    if (length + pieceBytes != body) {
        return found;
    }
    found.head = bytes.first(lineEnd);
    bytes.remove(0, lineEnd + 1);
    if (checksum(bytes) != sum) {
        return found;
    }
    if (version == 3) {
        base.pieces.resize(static_cast<size_t>(pieceBytes / 4));
        for (size_t k = 0; k < base.pieces.size(); ++k) {
            base.pieces[k] = qFromBigEndian<quint32>(bytes.constData() + 4 * k);
        }
        bytes.remove(0, static_cast<qsizetype>(pieceBytes));
    }
    found.state = Journal::State::Complete;
    found.version = version;
    found.content = std::move(bytes);
    if (version > 1) {
        found.base = std::move(base);
    }
    return found;
}

void sync(QFile& file) {
    if (!file.flush()) {
        fail(file);
    }
#ifdef Q_OS_WIN
    const bool synced = ::_commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced) {
        fail(file.fileName(), qt_error_string(errno));
    }
}

// Makes a created or removed journal's name durable, as far as the folder lets itself be synced:
// a journal's name only speeds up the next access's finding of it, and a shared folder that
// refuses (a network drive, a folder without read access) is no reason to fail a rewrite.
void syncFolderOf(const HeldFolder& folder) {
    try {
        core::syncFolder(folder);
    } catch (const std::exception&) {
    }
}

// Writes all of `bytes` at `offset`, past any buffer of the QFile. A full disk first shortens a
// write without an error; the error then named is the system's own, from the next attempt.
void writeAt(QFile& file, qint64 offset, QByteArrayView bytes) {
#ifdef Q_OS_WIN
    if (!file.seek(offset) || file.write(bytes.data(), bytes.size()) != bytes.size() ||
        !file.flush()) {
        fail(file);
    }
#else
    const int fd = file.handle();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done,
                                   static_cast<size_t>(bytes.size() - done), offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(file.fileName(), qt_error_string(errno));
        }
        done += n;
    }
#endif
}

// Writes the journal of `content` into the open, empty `journal` and syncs it. Half of the content
// is written before the hook is asked, so that a test can die with the journal incomplete.
void writeJournal(QFile& journal, const QByteArray& content, const Base& base) {
    const QByteArray start = journalStart(content, base);
    const qsizetype half = content.size() / 2;
    writeAt(journal, 0, start);
    writeAt(journal, start.size(), QByteArrayView(content).first(half));
    reach(Step::InsideJournal);
    writeAt(journal, start.size() + half, QByteArrayView(content).sliced(half));
    sync(journal);
}

// Gives the journal open as `fd` the permissions of the shared file it journals, no wider: it
// holds the same content, for the same readers. Its group becomes the file's where this user may
// give it that group; where it keeps another, it gets no rights for its group.
void takePermissionsOf(const QFile& shared, [[maybe_unused]] int fd, const QString& path) {
#ifdef Q_OS_WIN
    Q_UNUSED(shared);
    Q_UNUSED(path);
#else
    struct stat file {};
    if (::fstat(shared.handle(), &file) != 0) {
        fail(shared.fileName(), qt_error_string(errno));
    }
    mode_t mode = file.st_mode & 0666;
    struct stat journal {};
    if (::fstat(fd, &journal) != 0) {
        fail(path, qt_error_string(errno));
    }
    if (journal.st_gid != file.st_gid &&
        (::fchown(fd, static_cast<uid_t>(-1), file.st_gid) != 0 || ::fstat(fd, &journal) != 0 ||
         journal.st_gid != file.st_gid)) {
        mode &= ~static_cast<mode_t>(0070);
    }
    if (::fchmod(fd, mode) != 0) {
        fail(path, qt_error_string(errno));
    }
#endif
}

// Whether anything stands at `name` in `folder` (a link too, whatever it leads to).
bool standsIn(const HeldFolder& folder, const QString& name) {
#ifdef Q_OS_WIN
    const QFileInfo info(folder.entry(name));
    return info.exists() || info.isSymLink();
#else
    struct stat info {};
    return ::fstatat(folder.handle(), QFile::encodeName(name).constData(), &info,
                     AT_SYMLINK_NOFOLLOW) == 0;
#endif
}

// Removes the name `name` from `folder`: the name itself, never what a link there leads to.
// Empty when done or when nothing stands there, else the reason.
QString removeIn(const HeldFolder& folder, const QString& name) {
#ifdef Q_OS_WIN
    QFile file(folder.entry(name));
    if (!file.remove() && file.exists()) {
        return file.errorString();
    }
#else
    if (::unlinkat(folder.handle(), QFile::encodeName(name).constData(), 0) != 0 &&
        errno != ENOENT) {
        return qt_error_string(errno);
    }
#endif
    return {};
}

// Creates `file` new, for its owner alone, and opens it for writing. Made new, it is never a link
// or a file that someone put there, which this user would otherwise write through or over.
void createNew(RegularFile& file) {
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        fail(file);
    }
}

// Writes the journal of `content` as a new file `name` in `folder`, with the permissions of
// `shared`: made for its owner alone, nobody else opens it before it has them.
void writeNewJournal(const HeldFolder& folder, const QString& name, const QByteArray& content,
                     const Base& base, const QFile& shared) {
    RegularFile journal(folder, name, RegularFile::Links::Refuse);
    createNew(journal);
    try {
        takePermissionsOf(shared, journal.handle(), journal.fileName());
        writeJournal(journal, content, base);
    } catch (const std::exception&) {
        // Incomplete, it only takes room (on a full disk, the room the next try needs).
        journal.close();
        removeIn(folder, name);
        throw;
    }
    journal.close();
}

// An unnamed file in `folder`, for its owner alone, open for writing; -1 where the file system
// makes none (or the system has no such files).
int makeUnnamed([[maybe_unused]] const HeldFolder& folder) {
#ifdef O_TMPFILE
    return ::openat(folder.handle(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
    return -1;
#endif
}

// Gives the unnamed file open as `fd` the name `name` in `folder`, never in place of one that
// stands there. 0 when done, else the system's error number (EEXIST: the name is taken).
int linkUnnamed([[maybe_unused]] int fd, [[maybe_unused]] const HeldFolder& folder,
                [[maybe_unused]] const QString& name) {
#ifdef O_TMPFILE
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), folder.handle(),
                    QFile::encodeName(name).constData(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
#else
    return ENOSYS;
#endif
}

// Writes `content` over the file from its start, cuts it after it and syncs it. Half of it is
// written before the hook is asked, so that a test can die with the old and the new content
// mixed. The journal's pieces are cut where it pauses (see pieceEnd).
void writeInPlace(QFile& file, QByteArrayView content) {
    const auto half = static_cast<qsizetype>(splitOf(content.size()));
    writeAt(file, 0, content.first(half));
    reach(Step::InsideWrite);
    writeAt(file, half, content.sliced(half));
    reach(Step::BeforeTruncate);
    if (!file.resize(content.size())) {
        fail(file);
    }
    reach(Step::AfterTruncate);
    sync(file);
    reach(Step::BeforeRemove);
}

// A journal that stays (the folder lets files be made but not deleted, the journal belongs to
// another user in a shared folder, a reader holds it open on Windows) would be replayed by the
// next writer over whatever was written after it. So nothing may be written while it stands.
[[noreturn]] void failToRemove(const QString& path, const QString& reason) {
    fail(path, QStringLiteral("Das Journal einer früheren Änderung lässt sich nicht entfernen "
                              "(%1). Solange es besteht, wird die Datei nicht geändert, damit "
                              "nichts verloren geht, was danach geschrieben würde.")
                   .arg(reason));
}

void removeJournal(const HeldFolder& folder, const QString& name) {
    if (const QString reason = removeIn(folder, name); !reason.isEmpty()) {
        failToRemove(folder.pathOf(name), reason);
    }
    syncFolderOf(folder);
}

// Gives the file `from` in `folder` the name `to` there, in place of whatever stands there.
void renameOver(const HeldFolder& folder, const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const QString source = folder.entry(from);
    const QString target = folder.entry(to);
    if (!MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                     reinterpret_cast<const wchar_t*>(target.utf16()), MOVEFILE_REPLACE_EXISTING)) {
        failToRemove(source, qt_error_string(static_cast<int>(GetLastError())));
    }
#else
    if (::renameat(folder.handle(), QFile::encodeName(from).constData(), folder.handle(),
                   QFile::encodeName(to).constData()) != 0) {
        const int error = errno;
        if (error == EISDIR || error == ENOTEMPTY || error == EEXIST || error == ENOTDIR) {
            fail(folder.pathOf(to), kRefusedJournal);  // a folder stands at the claimed name
        }
        failToRemove(folder.pathOf(from), qt_error_string(error));
    }
#endif
}

// Shows that the complete journal at `at` (its own name or the claimed one) can be removed,
// before it is replayed: one that cannot be would be replayed again at every later attempt,
// over whatever another program wrote to the file in between. The journal is renamed to the
// claimed name and back (from the claimed name, only back): removing a name is what a rename
// needs too. Both renames are whole or not done, and the claimed name is one of the two places
// where every access looks for a journal, so a writer that dies between them leaves it to be
// found there. Afterwards the journal stands at `name`. All of it in `folder`.
void claimJournal(const HeldFolder& folder, const QString& name, const QString& at) {
    const QString claimed = claimedJournalPath(name);
    if (at == name) {
        renameOver(folder, name, claimed);
    }
    reach(Step::Claimed);
    renameOver(folder, claimed, name);
}

// A replay writes from the start, which a handle in append mode cannot.
bool canWriteInPlace(const QFile& file) {
    return file.isWritable() && !file.openMode().testFlag(QIODevice::Append);
}

void requireLock(const QFile& file, const FileLock& lock, bool writing) {
    if (!lock.holds(file)) {
        throw std::logic_error("shared file accessed without holding its lock");
    }
    if (writing && (lock.mode() != FileLock::Mode::Exclusive || !canWriteInPlace(file))) {
        throw std::logic_error(
            "shared file changed without the exclusive lock on a writable handle");
    }
}

// The journal beside `file` in `folder` as every access looks for it: at its own name, or else
// at the name a writer that claimed it and died left it under (see claimJournal). Sets `at` to
// the name where it stands.
Journal findJournal(const HeldFolder& folder, const QFile& file, QString* at) {
    *at = journalNameOf(file);
    Journal journal = readJournal(folder, *at);
    if (journal.state == Journal::State::Absent) {
        *at = claimedJournalPath(*at);
        journal = readJournal(folder, *at);
    }
    return journal;
}

// The file's bytes as they stand.
QByteArray currentBytes(QFile& file) {
    QByteArray bytes(file.size(), Qt::Uninitialized);
    bytes.truncate(readAt(file, 0, bytes.data(), bytes.size()));
    return bytes;
}

// The Base of the file as it stands, for a rewrite to `newLength` bytes; read in pieces, so that
// it costs no memory in step with the file.
Base baseOfFile(QFile& file, qint64 newLength) {
    BaseSum sum(newLength);
    QByteArray piece(std::min<qint64>(kPieceBytes, std::max<qint64>(file.size(), 1)),
                     Qt::Uninitialized);
    for (qint64 at = 0;;) {
        const qsizetype n = readAt(file, at, piece.data(), piece.size());
        if (n == 0) {
            break;
        }
        sum.add(QByteArrayView(piece).first(n));
        at += n;
    }
    return std::move(sum).base();
}

// What finishing a complete journal makes of the file as it stands.
struct Replay {
    QByteArray content;      // what the file is to hold
    qsizetype appended = 0;  // bytes of it that another program appended after the rewrite began
    bool foreign = false;    // the file is in a state that the rewrite cannot have left
};

// Whether `rest`, which follows in the file a state that our dead writer can have left, may be
// another program's change of `remainder`, the bytes that stood there in that state or were still
// to be written: a part of it from its start (the rest cut short), or a file holding one of its
// lines (edited or deleted around it, or written with other line ends). Rows that another
// program appended share none of them. Lines are compared without their line ends; empty ones
// are no sign.
bool changedFrom(QByteArrayView rest, QByteArrayView remainder) {
    if (rest.isEmpty()) {
        return false;
    }
    if (rest.size() <= remainder.size() && remainder.startsWith(rest)) {
        return true;
    }
    const auto eachLine = [](QByteArrayView bytes, const auto& take) {
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype end = bytes.indexOf('\n', at);
            const qsizetype next = end < 0 ? bytes.size() : end + 1;
            QByteArrayView line = bytes.sliced(at, (end < 0 ? next : end) - at);
            if (line.endsWith('\r')) {
                line.chop(1);
            }
            if (!line.isEmpty() &&
                take(std::string_view(line.data(), static_cast<size_t>(line.size())))) {
                return true;
            }
            at = next;
        }
        return false;
    };
    std::unordered_set<std::string_view> lines;
    eachLine(remainder, [&lines](std::string_view line) {
        lines.insert(line);
        return false;
    });
    return eachLine(rest, [&lines](std::string_view line) { return lines.contains(line); });
}

// The old content's end beyond the new length ([new length, old length)), where the new content
// tells it and `isTail` confirms it with the journal's checksums: the new content's own end (a
// rewrite that changed rows before it), or that end with each line end "\n" written "\r\n" (a
// rewrite that also changed the line ends). None where neither is confirmed.
std::optional<QByteArray> knownTail(const QByteArray& updated, qint64 length,
                                    const std::function<bool(QByteArrayView)>& isTail) {
    const qint64 n = updated.size();
    if (length <= n && isTail(QByteArrayView(updated).sliced(n - length))) {
        return updated.sliced(n - length);
    }
    if (length > 2 * n) {
        return std::nullopt;  // more than all of it with "\r\n" line ends
    }
    QByteArray tail(length, Qt::Uninitialized);
    qint64 k = length;
    bool other = false;  // a line end written otherwise
    for (qint64 i = n; k > 0 && i > 0;) {
        const char c = updated[--i];
        tail[--k] = c;
        if (c == '\n' && k > 0 && (i == 0 || updated[i - 1] != '\r')) {
            tail[--k] = '\r';
            other = true;
        }
    }
    if (k == 0 && other && isTail(tail)) {
        return tail;
    }
    return std::nullopt;
}

// For a rewrite that made the file shorter, where the file does not hold the old content's end
// whole behind the new content (a state of its own): the end of the new content, when the file
// starts with it, our writer cut it there, and what follows was appended since. What follows is
// taken for appended rows only where the old content's end is known (see knownTail) and it is no
// change of that end (see changedFrom): another program that knows no journals may have edited
// the uncut file, whose end reads as copies of its last rows led by a broken one. Where that end
// is not known, the journal cannot tell the two apart: none.
std::optional<qint64> endAfterCut(const QByteArray& updated, qint64 oldLength, QByteArrayView file,
                                  const std::function<bool(QByteArrayView)>& isTail) {
    const qint64 n = updated.size();
    if (!file.startsWith(updated)) {
        return std::nullopt;
    }
    const QByteArrayView rest = file.sliced(n);
    if (rest.isEmpty()) {
        return n;
    }
    const std::optional<QByteArray> tail = knownTail(updated, oldLength - n, isTail);
    if (!tail || changedFrom(rest, *tail)) {
        return std::nullopt;
    }
    return n;
}

// Where what our dead writer left of a version 3 journal's rewrite ends in `file`, whatever
// follows being appended by another program since; none when the file is in a state that the
// writer cannot have left, or that the journal cannot tell from another program's change. The
// writer writes the new content from the start in two writes (pausing at the split), cuts the
// file to the new length when it is shorter, and syncs; killed or cut off at any point, the file
// holds each piece (see pieceEnd) of the old content either as it was or as the new content has
// it, and beyond the old length the new content up to a point where a write stops (a page, the
// split, the end). A write goes on page by page: one that left the old content's last piece as
// it was did not reach beyond it. Once cut to a shorter length, the file held all of the new
// content: the cut follows the writes. Every other state is another program's work: an edit in
// place (of any length), a deleted row, a file cut short.
// Two of our states look like such work followed by appended rows, and are taken for ours only
// where the journal tells them apart: the new content cut with rows behind it, and a write that
// stopped short of the new content's end beyond the old one. At such a stop, a program that
// deleted the rows from there on leaves the same bytes where a row starts there, and one that
// changed them leaves bytes that share a row with the new content's rest.
std::optional<qint64> endOfPieces(const QByteArray& updated, const Base& base,
                                  QByteArrayView file) {
    const qint64 n = updated.size();
    const qint64 old = base.length;
    const auto isNew = [&](qint64 from, qint64 to) {
        return to <= n &&
               file.sliced(from, to - from) == QByteArrayView(updated).sliced(from, to - from);
    };
    const auto isOld = [&](QByteArrayView bytes, quint32 sum) { return checksum(bytes) == sum; };
    bool lastOld = false;  // the last piece is the old one's, and not the new one's as well
    const auto oldOrNew = [&] {
        qint64 at = 0;
        for (const quint32 sum : base.pieces) {
            const qint64 to = std::min(pieceEnd(at, n, base.split), old);
            const bool isNewPiece = isNew(at, to);
            if (!isNewPiece && !isOld(file.sliced(at, to - at), sum)) {
                return false;
            }
            lastOld = !isNewPiece;
            at = to;
        }
        return true;
    };
    if (n < old) {
        if (file.size() >= old && oldOrNew()) {
            return old;  // not yet cut
        }
        // The pieces beyond the new length, which the old content's end has to match.
        const auto isTail = [&](QByteArrayView tail) {
            qint64 at = 0;
            for (const quint32 sum : base.pieces) {
                const qint64 to = std::min(pieceEnd(at, n, base.split), old);
                if (at >= n && !isOld(tail.sliced(at - n, to - at), sum)) {
                    return false;
                }
                at = to;
            }
            return true;
        };
        return endAfterCut(updated, old, file, isTail);
    }
    if (file.size() < old || !oldOrNew()) {
        return std::nullopt;
    }
    if (lastOld) {
        return old;  // the writes did not reach beyond the old length
    }
    // How far beyond the old length the file goes on as the new content, and the last point up
    // to there where a write stops.
    const QByteArrayView beyond = file.sliced(old);
    const QByteArrayView rest = QByteArrayView(updated).sliced(old);
    const qint64 same =
        old + (std::mismatch(beyond.begin(), beyond.end(), rest.begin(), rest.end()).first -
               beyond.begin());
    qint64 stop = same == n ? n : same / kPageBytes * kPageBytes;
    if (base.split > stop && base.split <= same) {
        stop = base.split;
    }
    // Beyond that point the file goes on as the new content, but no write stops where it ends:
    // another program cut it short or changed it there.
    if (stop < old || same > stop) {
        return std::nullopt;
    }
    if (stop < n && ((stop > 0 && updated[stop - 1] == '\n') ||
                     changedFrom(file.sliced(stop), QByteArrayView(updated).sliced(stop)))) {
        return std::nullopt;
    }
    return stop;
}

// The same for a head of version 2, which knows the old content only as a whole: the old
// content, the new one, or the new one with the old one's end still behind it (not yet cut),
// each followed by appended rows. Rows behind the cut new content are told from a change of the
// old end as above, the end checked as a whole.
std::optional<qint64> endOfWhole(const QByteArray& updated, const Base& base, QByteArrayView file) {
    const qint64 n = updated.size();
    const auto sumOf = [&file](qint64 from, qint64 to) {
        return checksum(file.sliced(from, to - from));
    };
    if (file.startsWith(updated)) {
        if (base.length <= n) {
            return n;
        }
        if (file.size() >= base.length && sumOf(n, base.length) == base.beyondSum) {
            return base.length;  // not yet cut
        }
        const auto isTail = [&base](QByteArrayView tail) {
            return checksum(tail) == base.beyondSum;
        };
        if (const std::optional<qint64> end = endAfterCut(updated, base.length, file, isTail)) {
            return end;
        }
    }
    if (file.size() >= base.length && sumOf(0, base.length) == base.sum) {
        return base.length;
    }
    return std::nullopt;
}

// A writer of ours died after its journal was complete; since then a program that knows nothing
// of journals may have changed the file under the lock. Rows that it appended to a state that
// the writer left are kept after the journal's content. Any other state, and one that the
// journal cannot tell from another program's change, is kept beside the file by the replay (see
// finishPending), and the journal's content alone is the file's. A head of
// version 1 knows nothing of the old content: only its own content is a state it can tell.
Replay resolve(const Journal& journal, QByteArrayView file) {
    Replay replay{journal.content};
    const QByteArray& updated = journal.content;
    std::optional<qint64> end;
    if (!journal.base) {
        end = file == updated ? std::optional<qint64>(updated.size()) : std::nullopt;
    } else if (journal.version == 2) {
        end = endOfWhole(updated, *journal.base, file);
    } else {
        end = endOfPieces(updated, *journal.base, file);
    }
    if (!end) {
        replay.foreign = true;
        return replay;
    }
    replay.appended = file.size() - *end;
    replay.content += file.sliced(*end);
    return replay;
}

QString appendedNote(const Replay& replay) {
    return QStringLiteral("%1 Bytes, die ein anderes Programm danach angehängt hat")
        .arg(replay.appended);
}

// A copy of `bytes` that an earlier replay kept beside the shared file in `folder` (one that died
// before the journal that replaces its own was in place); empty when there is none. A name of a
// kept copy is given only to a copy written whole (see keepAside).
QString keptBefore(const HeldFolder& folder, const QFile& shared, QByteArrayView bytes) {
    const QString stem = keptStem(nameOf(shared));
    const QDir dir(folder.entry(QStringLiteral(".")));
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(stem)) {
            continue;
        }
        RegularFile copy(folder, name, RegularFile::Links::Refuse);
        if (copy.open(QIODevice::ReadOnly) && copy.size() == bytes.size() &&
            copy.readAll() == bytes) {
            return copy.fileName();
        }
    }
    return {};
}

// Gives the file `from` in `folder` the name `to` there, never in place of one that stands there.
// Empty when done, else the reason; `taken` tells that a name stood there.
QString renameNew(const HeldFolder& folder, const QString& from, const QString& to, bool* taken) {
#ifdef Q_OS_WIN
    const QString source = folder.entry(from);
    const QString target = folder.entry(to);
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(source.utf16()),
                    reinterpret_cast<const wchar_t*>(target.utf16()), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const auto error = GetLastError();
    *taken = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return qt_error_string(static_cast<int>(error));
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const int fd = folder.handle();
#ifdef RENAME_NOREPLACE
    if (::renameat2(fd, source.constData(), fd, target.constData(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
        *taken = errno == EEXIST;
        return qt_error_string(errno);
    }
#endif
    // A file system that cannot rename so (a network one) gets a second name, which is refused
    // where one stands, and loses the first.
    if (::linkat(fd, source.constData(), fd, target.constData(), 0) != 0) {
        *taken = errno == EEXIST;
        return qt_error_string(errno);
    }
    ::unlinkat(fd, source.constData(), 0);
    return {};
#endif
}

// A file open by its descriptor, under the name that messages give it.
class NamedHandle : public QFile {
public:
    explicit NamedHandle(QString name) : name_(std::move(name)) {}
    QString fileName() const override { return name_; }

private:
    QString name_;
};

// Writes `bytes` whole into the new, empty `copy`, with the permissions of `shared`, and syncs it.
// Half of them are written before the hook is asked, so that a test can die with the copy half
// written.
void writeCopy(QFile& copy, const QFile& shared, QByteArrayView bytes) {
    takePermissionsOf(shared, copy.handle(), copy.fileName());
    const qsizetype half = bytes.size() / 2;
    writeAt(copy, 0, bytes.first(half));
    reach(Step::InsideKept);
    writeAt(copy, half, bytes.sliced(half));
    sync(copy);
}

// Gives a copy written whole the first of the names `stem`, "`stem`-2", … that no file has
// yet, through `give`, which names the reason where it fails and tells whether a name was taken.
// The name given; empty, with `reason`, where giving it fails for another reason.
QString giveFreeName(const HeldFolder& folder, const QString& stem,
                     const std::function<QString(const QString& name, bool* taken)>& give,
                     QString* reason) {
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(n);
        bool taken = false;
        *reason = give(name, &taken);
        if (reason->isEmpty()) {
            return name;
        }
        if (!taken) {
            return {};
        }
        if (n == 100) {
            fail(folder.pathOf(name), *reason);
        }
    }
}

// Keeps the file's bytes beside it in `folder`, under a new name, before a replay writes over
// them; once. The copy is written whole and synced before it gets its name, which never replaces
// one that stands: a replay that dies meanwhile leaves no part of a copy under a kept copy's name.
// It is written as an unnamed file where the file system makes them (and the system names them),
// so that such a replay leaves nothing at all; elsewhere under "<file>.journal.keeping", which the
// next replay that keeps the file removes first (a replay that died there left its journal, so
// the next one comes to that).
QString keepAside(const HeldFolder& folder, const QFile& shared, QByteArrayView bytes) {
    const QString temporary = journalNameOf(shared) + QStringLiteral(".keeping");
    removeIn(folder, temporary);  // what a replay that died here left; never followed
    if (QString earlier = keptBefore(folder, shared, bytes); !earlier.isEmpty()) {
        return earlier;
    }
    const QString stem = keptStem(nameOf(shared)) +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString reason;
    if (const int unnamed = makeUnnamed(folder); unnamed >= 0) {
        NamedHandle copy(folder.pathOf(stem));
        if (!copy.open(unnamed, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
#ifndef Q_OS_WIN
            ::close(unnamed);
#endif
            fail(copy);
        }
        writeCopy(copy, shared, bytes);
        const QString name = giveFreeName(
            folder, stem,
            [&](const QString& candidate, bool* taken) {
                const int error = linkUnnamed(unnamed, folder, candidate);
                *taken = error == EEXIST;
                return error == 0 ? QString() : qt_error_string(error);
            },
            &reason);
        if (!name.isEmpty()) {
            syncFolderOf(folder);
            return folder.pathOf(name);
        }
        // It cannot be given a name here (the system does not show it under /proc): written again
        // under the temporary name.
    }
    RegularFile copy(folder, temporary, RegularFile::Links::Refuse);
    createNew(copy);
    QString name;
    try {
        writeCopy(copy, shared, bytes);
        name = giveFreeName(
            folder, stem,
            [&](const QString& candidate, bool* taken) {
                return renameNew(folder, temporary, candidate, taken);
            },
            &reason);
        if (name.isEmpty()) {
            fail(folder.pathOf(stem), reason);
        }
    } catch (const std::exception&) {
        copy.close();
        removeIn(folder, temporary);
        throw;
    }
    copy.close();
    syncFolderOf(folder);
    return folder.pathOf(name);
}

// Puts a journal of `content` at `name` in `folder` in place of the one there, whole or not at
// all.
void replaceJournal(const HeldFolder& folder, const QString& name, const QByteArray& content,
                    const Base& base, const QFile& shared) {
    const QString next = name + QStringLiteral(".next");
    removeIn(folder, next);  // what a writer that died here left; never followed
    writeNewJournal(folder, next, content, base, shared);
    renameOver(folder, next, name);
    syncFolderOf(folder);
}

// Under the exclusive lock on a writable handle: no writer is active, so a journal is the trace
// of one that died, or of one whose journal could not be removed. Returns what a complete one
// says the file holds, after writing it there. Throws when the journal cannot be finished and
// removed, and then before it has written anything: the caller's change would not outlive the
// journal's next replay, nor would what others appended to the file meanwhile.
std::optional<QByteArray> finishPending(QFile& file) {
    const FolderOf folder(file);
    const QString name = journalNameOf(file);
    QString at;
    Journal journal = findJournal(*folder, file, &at);
    switch (journal.state) {
        case Journal::State::Absent:
            return std::nullopt;
        case Journal::State::Refused:
            fail(folder->pathOf(at), kRefusedJournal);
        case Journal::State::Newer:
            fail(folder->pathOf(at),
                 kNewerJournal +
                     QStringLiteral(" Solange es besteht, wird die Datei hier nicht geändert."));
        case Journal::State::Incomplete:
            // Its writer died before touching the file.
            removeJournal(*folder, at);
            return std::nullopt;
        case Journal::State::Complete:
            break;
    }
    claimJournal(*folder, name, at);
    const QByteArray current = currentBytes(file);
    Replay replay = resolve(journal, current);
    if (replay.foreign) {
        const QString kept = keepAside(*folder, file, current);
        core::logError(QStringLiteral("%1: Nach einer abgebrochenen Änderung ist die Datei in "
                                      "einem Zustand, der sich nicht sicher auf die Änderung "
                                      "zurückführen lässt, vermutlich von einem anderen Programm "
                                      "geändert. Ihr ganzer Inhalt ist als %2 aufbewahrt; die "
                                      "Änderung wird zu Ende geführt.")
                           .arg(file.fileName(), kept));
    }
    if (replay.foreign || replay.appended > 0) {
        // The replay writes over what was appended or kept: a writer that dies in it must leave
        // a journal that knows the file as it is now, so that the next one neither drops the
        // appended rows nor keeps the file a second time.
        replaceJournal(*folder, name, replay.content, baseOf(current, replay.content.size()), file);
    }
    writeInPlace(file, replay.content);
    removeJournal(*folder, name);
    reach(Step::AfterRemove);
    if (replay.appended > 0) {
        core::logError(QStringLiteral("%1: Eine abgebrochene Änderung ist zu Ende geführt; %2, "
                                      "stehen hinter ihr.")
                           .arg(file.fileName(), appendedNote(replay)));
    }
    return std::move(replay.content);
}

// Why this user could not remove the file `name` in `folder`, as far as can be told without
// trying; empty when nothing speaks against it.
QString whyNotRemovable([[maybe_unused]] const HeldFolder& folder,
                        [[maybe_unused]] const QString& name) {
#ifdef Q_OS_WIN
    return {};
#else
    const int in = folder.handle();
    const QByteArray journal = QFile::encodeName(name);
    if (::faccessat(in, ".", W_OK | X_OK, 0) != 0) {
        return qt_error_string(errno);
    }
    struct stat dir {};
    struct stat file {};
    if (::fstat(in, &dir) != 0 ||
        ::fstatat(in, journal.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    const uid_t me = ::geteuid();
    if ((dir.st_mode & S_ISVTX) != 0 && me != 0 && me != dir.st_uid && me != file.st_uid) {
        return QStringLiteral("der Ordner lässt nur den Eigentümer Dateien entfernen");
    }
#ifdef FS_IOC_GETFLAGS
    // Append-only or immutable: a folder keeps the names it holds, a file its own name. The
    // journal is opened without following a link and without waiting at a pipe.
    const auto keepsNames = [in](const QByteArray& at, int how) {
        const int fd = ::openat(in, at.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | how);
        int flags = 0;
        const bool known = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return known && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
    };
    if (keepsNames(".", O_DIRECTORY)) {
        return qt_error_string(EPERM);
    }
    if (keepsNames(journal, O_NOFOLLOW | O_NONBLOCK)) {
        return QStringLiteral("das Journal selbst ist unveränderlich oder lässt nur Anhängen zu");
    }
#endif
    return {};
#endif
}

// Whether this process has not yet reported the journal at `at` with the head `head`; from
// now on it has.
bool firstReport(const QString& at, const QByteArray& head) {
    static QMutex reportedMutex;
    static QSet<QByteArray> reported;
    const QByteArray key = QFile::encodeName(at) + '\n' + head;
    const QMutexLocker locker(&reportedMutex);
    if (reported.contains(key)) {
        return false;
    }
    reported.insert(key);
    return true;
}

// Logs, once per journal in this process, that a reader takes the file's content from the
// journal `name` in `folder`, what it found behind it, and why the journal stays.
void reportReadJournal(const HeldFolder& folder, const QString& name, const Journal& journal,
                       const Replay& replay) {
    const QString at = folder.pathOf(name);
    if (!firstReport(at, journal.head)) {
        return;
    }
    QString note = QStringLiteral(
        "Eine frühere Änderung der Datei wurde nicht abgeschlossen; "
        "gelesen wird, was ihr Journal festhält");
    if (replay.appended > 0) {
        note += QStringLiteral(", mit %1").arg(appendedNote(replay));
    }
    note += QLatin1Char('.');
    if (replay.foreign) {
        note += QStringLiteral(
            " Die Datei ist außerdem in einem Zustand, der sich nicht sicher auf die Änderung "
            "zurückführen lässt, vermutlich von einem anderen Programm geändert; ihr Inhalt wird "
            "beim Abschluss neben ihr aufbewahrt.");
    }
    const QString why = whyNotRemovable(folder, name);
    note += why.isEmpty() ? QStringLiteral(" Der nächste schreibende Zugriff schließt sie ab.")
                          : QStringLiteral(
                                " Das Journal lässt sich nicht entfernen (%1); solange es "
                                "besteht, wird die Datei nicht geändert.")
                                .arg(why);
    core::logError(QStringLiteral("%1: %2").arg(at, note));
}

// For a reader that may not finish a journal: what the file holds as the next writer will
// leave it. A reader that holds the lock (so no writer is at work) reports the journal it reads,
// and one of a later release, whose content it cannot tell.
std::optional<QByteArray> journalContent(QFile& file, bool locked) {
    const FolderOf folder(file);
    QString name;
    Journal journal = findJournal(*folder, file, &name);
    const QString at = folder->pathOf(name);
    if (journal.state == Journal::State::Refused) {
        core::logError(QStringLiteral("%1: %2").arg(at, kRefusedJournal));
    }
    if (journal.state == Journal::State::Newer && locked && firstReport(at, journal.head)) {
        core::logError(
            QStringLiteral("%1: %2 Gelesen wird die Datei selbst.").arg(at, kNewerJournal));
    }
    if (journal.state != Journal::State::Complete) {
        return std::nullopt;
    }
    Replay replay = resolve(journal, currentBytes(file));
    if (locked) {
        reportReadJournal(*folder, name, journal, replay);
    }
    return std::move(replay.content);
}

#ifndef Q_OS_WIN
// Reads [0, bytes.size()) of the file in pieces: a piece is read when work on the content first
// needs it, or side by side with the others. Each piece asks for its large pages at once: a
// large fresh buffer costs more in faults than the reading itself.
class PieceReader {
public:
    static constexpr qsizetype kPiece = kPieceBytes;

    PieceReader(QFile& file, QByteArray& bytes)
        : file_(file),
          data_(bytes.data()),
          size_(bytes.size()),
          states_(static_cast<size_t>((size_ + kPiece - 1) / kPiece)),
          reached_(states_.size()) {}

    // Returns once [from, to) is there. The calling thread reads a piece that no other thread
    // reads yet, so nobody waits for work that nobody does.
    void need(qsizetype from, qsizetype to) {
        for (qsizetype k = from / kPiece; k * kPiece < std::min(to, size_); ++k) {
            needPiece(static_cast<size_t>(k));
        }
    }
    void needAll() {
        core::sideBySide(states_.size(), [this](size_t k) { needPiece(k); });
    }
    // After needAll: how many bytes the file held from the start (less when it was cut shorter
    // meanwhile).
    qsizetype done() const {
        qsizetype done = size_;
        for (size_t k = 0; k < reached_.size(); ++k) {
            if (reached_[k] < std::min(size_, static_cast<qsizetype>(k + 1) * kPiece)) {
                done = std::min(done, reached_[k]);
            }
        }
        return done;
    }

private:
    enum State { kWaiting, kReading, kThere, kFailed };

    void needPiece(size_t k) {
        if (claim(k)) {
            readPiece(k);
            return;
        }
        std::atomic<int>& state = states_[k];
        for (int now; (now = state.load(std::memory_order_acquire)) != kThere;) {
            if (now == kFailed) {
                std::rethrow_exception(failure_);
            }
            // Another thread reads it: meanwhile this one reads ahead, what the work needs
            // next, instead of sleeping.
            if (const std::optional<size_t> ahead = claimAhead(k)) {
                readPiece(*ahead);
                continue;
            }
            state.wait(now, std::memory_order_acquire);
        }
    }

    bool claim(size_t k) {
        int expected = kWaiting;
        return states_[k].load(std::memory_order_relaxed) == kWaiting &&
               states_[k].compare_exchange_strong(expected, kReading, std::memory_order_acquire);
    }

    // The first piece after `k` that nobody reads yet, claimed.
    std::optional<size_t> claimAhead(size_t k) {
        for (size_t j = std::max(k + 1, ahead_.load(std::memory_order_relaxed)); j < states_.size();
             ++j) {
            if (claim(j)) {
                ahead_.store(j + 1, std::memory_order_relaxed);
                return j;
            }
        }
        return std::nullopt;
    }

    void readPiece(size_t k) {
        std::atomic<int>& state = states_[k];
        const qsizetype start = static_cast<qsizetype>(k) * kPiece;
        const qsizetype length = std::min(size_ - start, kPiece);
        try {
            core::populate(data_ + start, static_cast<size_t>(length));
            reached_[k] = start + readAt(file_, start, data_ + start, length);
        } catch (...) {
            failure_ = std::current_exception();
            state.store(kFailed, std::memory_order_release);
            state.notify_all();
            throw;
        }
        state.store(kThere, std::memory_order_release);
        state.notify_all();
    }

    QFile& file_;
    char* const data_;
    const qsizetype size_;
    std::vector<std::atomic<int>> states_;
    std::vector<qsizetype> reached_;
    std::exception_ptr failure_;    // written before a state turns kFailed
    std::atomic<size_t> ahead_{0};  // the pieces before it are claimed
};
#endif

// The file's content. `work`, when given, runs on it, while it arrives where that pays. A small
// content goes into `room`'s memory when it holds enough.
QByteArray readFile(QFile& file, const ContentWork* work = nullptr, QByteArray room = {}) {
    if (!file.seek(0)) {
        fail(file);
    }
    const qint64 size = file.size();
    QByteArray bytes;
    qsizetype done = 0;
    std::exception_ptr workFailure;
    bool worked = false;
#ifndef Q_OS_WIN
    if (size >= kSideBySideBytes) {
        // The bytes start on a large page and the memory after them ends on one, so that all of
        // them can have large pages: a stretch of small ones costs several times more to fill
        // and to read. The memory before the start is dropped from the front, which moves no
        // byte. The advice comes before any byte is written: a page touched first stays small.
        constexpr auto kLarge = static_cast<quintptr>(core::kLargePageBytes);
        const auto pages =
            static_cast<qsizetype>((static_cast<quintptr>(size) + kLarge - 1) & ~(kLarge - 1));
        bytes = QByteArray(pages + static_cast<qsizetype>(kLarge), Qt::Uninitialized);
        const auto at = reinterpret_cast<quintptr>(bytes.constData());
        const auto front = static_cast<qsizetype>(((at + kLarge - 1) & ~(kLarge - 1)) - at);
        core::adviseLargePages(bytes.data() + front, static_cast<size_t>(pages));
        bytes.remove(0, front);
        bytes.truncate(size);
        PieceReader reader(file, bytes);
        if (work != nullptr) {
            worked = true;
            try {
                (*work)(bytes, [&reader](qsizetype from, qsizetype to) { reader.need(from, to); });
            } catch (...) {
                workFailure = std::current_exception();
            }
        }
        reader.needAll();
        done = reader.done();
        if (!file.seek(done)) {
            fail(file);
        }
    }
#endif
    if (bytes.isNull() && !room.isNull() && room.capacity() >= size) {
        bytes = std::move(room);
        bytes.resize(size);  // within its capacity: the same memory
    }
    if (bytes.isNull()) {
        bytes = QByteArray(size, Qt::Uninitialized);
        core::adviseLargePages(bytes.data(), static_cast<size_t>(bytes.size()));
        if (size >= static_cast<qint64>(core::kPopulateBytes)) {
            // Written whole right away: its memory in one request, not a fault per page.
            core::populate(bytes.data(), static_cast<size_t>(size));
        }
    }
    const qsizetype arrived = done;
    while (done < bytes.size()) {
        const qint64 n = file.read(bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            fail(file);
        }
        if (n == 0) {
            break;  // cut shorter since its size was taken
        }
        done += n;
    }
    bytes.truncate(done);
    // Or grown since: a reader without a lock meets appends.
    const QByteArray more = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        fail(file);
    }
    if (!more.isEmpty()) {
        bytes += more;
    }
    if (work != nullptr) {
        // Work that ran while the content arrived counts when the content is what it saw.
        if (!worked || arrived != size || bytes.size() != size) {
            (*work)(bytes, [](qsizetype, qsizetype) {});
        } else if (workFailure) {
            std::rethrow_exception(workFailure);
        }
    }
    return bytes;
}

// read(), the holder of the exclusive lock on a writable handle finishing a pending journal first.
QByteArray readLocked(QFile& file, const FileLock& lock, const ContentWork* work, QByteArray room) {
    requireLock(file, lock, false);
    std::optional<QByteArray> journal =
        lock.mode() == FileLock::Mode::Exclusive && canWriteInPlace(file)
            ? finishPending(file)
            : journalContent(file, true);
    if (!journal) {
        return readFile(file, work, std::move(room));
    }
    if (work != nullptr) {
        (*work)(*journal, [](qsizetype, qsizetype) {});
    }
    return *std::move(journal);
}

}  // namespace

QString journalPath(const QString& path) {
    return path + QStringLiteral(".journal");
}

QByteArray read(QFile& file, const FileLock& lock) {
    return read(file, lock, ContentWork{});
}

QByteArray read(QFile& file, const FileLock& lock, const ContentWork& work) {
    return readLocked(file, lock, work ? &work : nullptr, {});
}

QByteArray read(QFile& file, const FileLock& lock, QByteArray room) {
    return readLocked(file, lock, nullptr, std::move(room));
}

QByteArray touchedRoom(qsizetype bytes) {
    QByteArray room(bytes + bytes / 8 + 4096, '\0');
    room.resize(0);  // keeps the capacity
    return room;
}

QByteArray readUnlocked(QFile& file) {
    if (std::optional<QByteArray> journal = journalContent(file, false)) {
        return *std::move(journal);
    }
    return readFile(file);
}

QString claimedJournalPath(const QString& journal) {
    return journal + QStringLiteral(".claimed");
}

bool journalWaits(const QFile& file) {
    const FolderOf folder(file);
    const QString name = journalNameOf(file);
    return standsIn(*folder, name) || standsIn(*folder, claimedJournalPath(name));
}

qsizetype readAt(QFile& file, qint64 offset, char* out, qsizetype bytes) {
    qsizetype done = 0;
#ifdef Q_OS_WIN
    // One position per handle: the readers take turns.
    static QMutex positionMutex;
    const QMutexLocker locker(&positionMutex);
    if (!file.seek(offset)) {
        fail(file);
    }
    while (done < bytes) {
        const qint64 n = file.read(out + done, bytes - done);
        if (n < 0) {
            fail(file);
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
#else
    const int fd = file.handle();
    while (done < bytes) {
        const ssize_t n = ::pread(fd, out + done, static_cast<size_t>(bytes - done), offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(file.fileName(), QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        done += n;
    }
#endif
    return done;
}

void recover(QFile& file, const FileLock& lock) {
    requireLock(file, lock, true);
    finishPending(file);
}

void append(QFile& file, const FileLock& lock, QByteArrayView line, QByteArrayView lineEnd) {
    recover(file, lock);
    QByteArray out;
    const qint64 size = file.size();
    char last = 0;
    if (size > 0 && readAt(file, size - 1, &last, 1) == 1 && last != '\n' && last != '\r') {
        out += lineEnd;
    }
    out += line;
    try {
        writeAt(file, size, out);
    } catch (const std::exception&) {
        // The part that fit (on a full disk, say) would be ended by the next line appended once
        // there is room again, and read as a line of its own.
        file.resize(size);
        throw;
    }
}

void rewrite(QFile& file, const FileLock& lock, const QByteArray& content) {
    rewrite(file, lock, content, nullptr);
}

PreparedJournal::PreparedJournal(const QString& filePath, QByteArrayView base,
                                 const QByteArray& content)
    : content_(content), baseLength_(base.size()) {
#ifdef O_TMPFILE
    // The folder as the shared file is reached: never one that a refused link on the way leads
    // to (opening the shared file reports that).
    HeldFolder folder(filePath);
    if (!folder.open()) {
        return;
    }
    // For its owner alone until it gets the shared file's permissions, as it gets its name.
    const int fd = makeUnnamed(folder);
    if (fd < 0) {
        return;  // no unnamed files here: rewrite() writes the journal under the lock
    }
    try {
        NamedHandle journal(journalPath(filePath));
        if (!journal.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            fail(journal);
        }
        writeJournal(journal, content_, baseOf(base, content_.size()));
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
#else
    Q_UNUSED(filePath);
    Q_UNUSED(base);
#endif
}

PreparedJournal::~PreparedJournal() {
#ifndef Q_OS_WIN
    if (fd_ >= 0) {
        ::close(fd_);
    }
#endif
}

void rewrite(QFile& file, const FileLock& lock, const QByteArray& content,
             PreparedJournal* prepared) {
    requireLock(file, lock, true);
    // A pending journal must reach the file first: while the new journal below is still
    // incomplete, it is the only record of what the file should hold.
    finishPending(file);
    reach(Step::BeforeJournal);

    const FolderOf folder(file);
    const QString name = journalNameOf(file);
    const bool fits = prepared != nullptr && prepared->fd_ >= 0 &&
                      content.constData() == prepared->content_.constData() &&
                      content.size() == prepared->content_.size() &&
                      file.size() == prepared->baseLength_;
    if (fits) {
        takePermissionsOf(file, prepared->fd_, folder->pathOf(name));
    }
    // The prepared journal gets its name in the folder that the file was opened in, whichever
    // folder it was made in.
    const bool linked = fits && linkUnnamed(prepared->fd_, *folder, name) == 0;
    if (!linked) {
        writeNewJournal(*folder, name, content, baseOfFile(file, content.size()), file);
    }
    syncFolderOf(*folder);

    // From here on the change is made: every reader takes the journal for the file, and the next
    // writer finishes it. A failure below is no failure of the change.
    try {
        reach(Step::AfterJournal);
        writeInPlace(file, content);
        removeJournal(*folder, name);
        reach(Step::AfterRemove);
    } catch (const std::exception&) {
    }
}

QString stepName(Step step) {
    // In the order of Step.
    static constexpr const char* kNames[] = {
        "before-journal", "inside-journal",  "after-journal",  "claimed",       "inside-kept",
        "inside-write",   "before-truncate", "after-truncate", "before-remove", "after-remove",
    };
    static_assert(std::size(kNames) == static_cast<size_t>(Step::AfterRemove) + 1);
    return QString::fromLatin1(kNames[static_cast<size_t>(step)]);
}

void setStepHook(std::function<void(Step)> hook) {
    QMutexLocker locker(&hookMutex);
    stepHook = std::move(hook);
}

bool belongsTo(const QString& name, const QString& sharedName) {
    // The journal's other names are made from its own (claimedJournalPath, replaceJournal), the
    // kept copies' from the file's (keepAside).
    return name == sharedName || name.startsWith(journalPath(sharedName)) ||
           name.startsWith(keptStem(sharedName));
}

}  // namespace core::sharedfile
