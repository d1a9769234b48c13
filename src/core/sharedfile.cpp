#include "core/sharedfile.h"

#include "core/largepages.h"
#include "core/sidebyside.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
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

// Files from this size on are read in pieces side by side.
constexpr qsizetype kSideBySideBytes = qsizetype(8) << 20;

constexpr QByteArrayView kMagic = "zelvar-journal 1 ";
// The head line is short; anything longer is not a head this program wrote.
constexpr qsizetype kMaxHead = 64;

quint32 checksum(QByteArrayView bytes) {
    return static_cast<quint32>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                        static_cast<size_t>(bytes.size())));
}

QByteArray head(const QByteArray& content) {
    return kMagic.toByteArray() + QByteArray::number(content.size()) + ' ' +
           QByteArray::number(checksum(content), 16) + '\n';
}

// The content of a complete journal, nothing for an incomplete or absent one.
std::optional<QByteArray> readJournal(const QString& path, bool* present) {
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly)) {
        *present = journal.exists();
        if (*present) {
            // Whether the file is whole cannot be told without it.
            fail(journal);
        }
        return std::nullopt;
    }
    *present = true;
    QByteArray bytes = journal.readAll();
    if (journal.error() != QFileDevice::NoError) {
        fail(journal);
    }
    const qsizetype lineEnd = bytes.indexOf('\n');
    if (!bytes.startsWith(kMagic) || lineEnd < 0 || lineEnd > kMaxHead) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = bytes.mid(kMagic.size(), lineEnd - kMagic.size()).split(' ');
    if (fields.size() != 2) {
        return std::nullopt;
    }
    bool lengthOk = false;
    bool sumOk = false;
    const qlonglong length = fields[0].toLongLong(&lengthOk);
    const uint sum = fields[1].toUInt(&sumOk, 16);
    if (!lengthOk || !sumOk || length != bytes.size() - lineEnd - 1) {
        return std::nullopt;
    }
    bytes.remove(0, lineEnd + 1);
    if (checksum(bytes) != sum) {
        return std::nullopt;
    }
    return bytes;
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

// Makes a created or removed journal's name durable. Not every file system can sync a folder
// (network drives often cannot), so this is done where it works and skipped where it does not.
void syncFolderOf(const QString& path) {
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path);
#endif
}

void writeAll(QFile& file, QByteArrayView bytes) {
    if (file.write(bytes.data(), bytes.size()) != bytes.size() || !file.flush()) {
        fail(file);
    }
}

// Writes the journal of `content` into the open, empty `journal` and syncs it. Half of the content
// is written before the hook is asked, so that a test can die with the journal incomplete.
void writeJournal(QFile& journal, const QByteArray& content) {
    const qsizetype half = content.size() / 2;
    writeAll(journal, head(content));
    writeAll(journal, QByteArrayView(content).first(half));
    reach(Step::InsideJournal);
    writeAll(journal, QByteArrayView(content).sliced(half));
    sync(journal);
}

// Gives the unnamed file open as `fd` the name `path`; false where that is refused (a name that
// is taken, no /proc).
bool linkUnnamed([[maybe_unused]] int fd, [[maybe_unused]] const QString& path) {
#ifdef O_TMPFILE
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(path).constData(),
                    AT_SYMLINK_FOLLOW) == 0;
#else
    return false;
#endif
}

// Writes `content` over the file from its start, cuts it after it and syncs it. Half of it is
// written before the hook is asked, so that a test can die with the old and the new content
// mixed.
void writeInPlace(QFile& file, QByteArrayView content) {
    if (!file.seek(0)) {
        fail(file);
    }
    const qsizetype half = content.size() / 2;
    writeAll(file, content.first(half));
    reach(Step::InsideWrite);
    writeAll(file, content.sliced(half));
    reach(Step::BeforeTruncate);
    if (!file.resize(content.size())) {
        fail(file);
    }
    reach(Step::AfterTruncate);
    sync(file);
    reach(Step::BeforeRemove);
}

void removeJournal(const QString& path) {
    // A journal left behind (removal refused, say while a lock-free reader has it open on
    // Windows) holds exactly the file's content: finishing it again later changes nothing.
    QFile::remove(path);
    syncFolderOf(path);
    reach(Step::AfterRemove);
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

// Under the exclusive lock: no writer is active, so a journal is the trace of one that died.
// Returns what a complete one says the file holds, after writing it there when `writable`.
std::optional<QByteArray> finishPending(QFile& file, bool writable) {
    const QString journal = journalPath(file.fileName());
    bool present = false;
    std::optional<QByteArray> content = readJournal(journal, &present);
    if (present && !content) {
        // Its writer died before touching the file.
        QFile::remove(journal);
    }
    if (content && writable) {
        writeInPlace(file, *content);
        removeJournal(journal);
    }
    return content;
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

// A reader that may not finish a journal: a complete one holds the content.
QByteArray readPreferringJournal(QFile& file) {
    bool present = false;
    if (std::optional<QByteArray> content = readJournal(journalPath(file.fileName()), &present)) {
        return *std::move(content);
    }
    return readFile(file);
}

// read() with the exclusive lock finishing a pending journal first.
QByteArray readLocked(QFile& file, const FileLock& lock, const ContentWork* work, QByteArray room) {
    requireLock(file, lock, false);
    QByteArray content;
    if (lock.mode() != FileLock::Mode::Exclusive) {
        content = readPreferringJournal(file);
    } else if (std::optional<QByteArray> pending = finishPending(file, canWriteInPlace(file))) {
        content = *std::move(pending);
    } else {
        return readFile(file, work, std::move(room));
    }
    if (work != nullptr) {
        (*work)(content, [](qsizetype, qsizetype) {});
    }
    return content;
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
    return readPreferringJournal(file);
}

bool journalWaits(const QString& path) {
    return QFileInfo::exists(journalPath(path));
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
    finishPending(file, true);
}

void append(QFile& file, const FileLock& lock, QByteArrayView line, QByteArrayView lineEnd) {
    recover(file, lock);
    QByteArray out;
    const qint64 size = file.size();
    if (size > 0) {
        char last = 0;
        if (!file.seek(size - 1) || !file.getChar(&last)) {
            fail(file);
        }
        if (last != '\n' && last != '\r') {
            out += lineEnd;
        }
    }
    out += line;
    if (!file.seek(size)) {
        fail(file);
    }
    writeAll(file, out);
}

void rewrite(QFile& file, const FileLock& lock, const QByteArray& content) {
    rewrite(file, lock, content, nullptr);
}

PreparedJournal::PreparedJournal(const QString& filePath, const QByteArray& content)
    : content_(content) {
#ifdef O_TMPFILE
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return;  // no unnamed files here: rewrite() writes the journal under the lock
    }
    try {
        QFile journal;
        if (!journal.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
            fail(filePath, journal.errorString());
        }
        writeJournal(journal, content_);
    } catch (...) {
        ::close(fd);
        throw;
    }
    fd_ = fd;
#else
    Q_UNUSED(filePath);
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
    finishPending(file, true);
    reach(Step::BeforeJournal);

    const QString path = journalPath(file.fileName());
    const bool linked = prepared != nullptr && prepared->fd_ >= 0 &&
                        content.constData() == prepared->content_.constData() &&
                        content.size() == prepared->content_.size() &&
                        linkUnnamed(prepared->fd_, path);
    if (!linked) {
        QFile journal(path);
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            fail(journal);
        }
        writeJournal(journal, content);
        journal.close();
    }
    syncFolderOf(path);
    reach(Step::AfterJournal);

    writeInPlace(file, content);
    removeJournal(path);
}

QString stepName(Step step) {
    // In the order of Step.
    static constexpr const char* kNames[] = {
        "before-journal",  "inside-journal", "after-journal", "inside-write",
        "before-truncate", "after-truncate", "before-remove", "after-remove",
    };
    static_assert(std::size(kNames) == static_cast<size_t>(Step::AfterRemove) + 1);
    return QString::fromLatin1(kNames[static_cast<size_t>(step)]);
}

void setStepHook(std::function<void(Step)> hook) {
    QMutexLocker locker(&hookMutex);
    stepHook = std::move(hook);
}

}  // namespace core::sharedfile
