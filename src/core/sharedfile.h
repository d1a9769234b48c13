#pragma once

#include "core/arrival.h"
#include "core/filelock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <functional>

// Whole-content reads and crash-safe rewrites of the files that several workstations share
// (the resident file, the QR-code file).
//
// A rewrite replaces the content in place, because the file must stay the same file: other
// workstations hold flock/LockFileEx locks on it and software outside this system opens it by
// name, so a rename over it would leave them on a dead copy. To survive a writer that dies in
// the middle (killed, power lost, network drive gone), every rewrite first writes a redo
// journal beside the file, "<file>.journal":
//
//   "zelvar-journal 3 <length> <crc32> <old length> <old crc32> <split>\n", then a crc32 (four
//   bytes, most significant first) of each piece of the old content, then the new content; the
//   head's crc32 covers all that follows the head line. Synced to disk.
//   Then the new content written over the file from its start, [0, split) first, then the rest
//   (split is half its length); the file cut to length; synced.
//   Then the journal removed.
//
// The pieces are the old content's 4 KiB pages (at offsets that are multiples of 4096), further
// cut at the new length and at the split: a writer that dies on its way, in the middle of a large
// write or by a power loss, leaves each of them wholly old or wholly new.
//
// A journal that is complete (length and checksum match) means "the file's content is this",
// whatever the file itself holds, followed by whatever another program appended to the file
// since: programs that know nothing of journals append to the shared files, or rewrite them in
// place, under the same lock. What the journal says of the old content tells the states that
// our dead writer can have left from theirs: each piece of the file old or new, up to the old
// length (not yet cut) or, where the file grows, up to a point where a write stops; or the whole
// new content (cut). Bytes after such a state were appended by another program and are kept
// after the journal's content. Any other state (a row edited in place, a row deleted, the file
// cut short) is another program's change: the file's bytes are kept beside it, as
// "<file>.kept-<date>-<time>", and that is logged before the replay. So is a state of ours that
// the journal cannot tell from such a change. Where the file grew, that is a write stopped short
// of the new content's end: at a row's start (another program's deletion of the rows from there
// on leaves the same), or with bytes after it that share a row with the new content's rest.
// Where it shrank, the new content with bytes after it that are not the old content's end whole
// (the uncut file, which reads as a broken row and copies of the last rows): they are rows
// appended after the cut only where that end is known (the new content's own end, or that end
// with "\r\n" line ends, as the checksums confirm) and they neither share a row with it nor are
// a part of its start. Heads of version 2, as the previous release writes them, record the old
// content as a whole (its end beyond the new length instead of the pieces): they tell the old
// content, the new one and the new one with the old end behind it, each with appended bytes, the
// end checked as a whole. Heads of version 1 know nothing of the old content: a file that holds
// anything but their content is kept beside it. An incomplete journal means
// its writer died before touching the file, which is therefore still whole. A head of a later
// version ("zelvar-journal 4 …") is neither discarded nor replayed: writers stop with an error
// naming it, readers log it and read the file itself. The next holder of the exclusive lock on
// a writable handle finishes a complete journal (writes it over the file again) and deletes an
// incomplete one; where it kept the file or rows appended to it, it first puts a journal of what
// it writes, based on the file as it found it, over the old one, so that its own death is
// again a state it can tell (and a copy that it kept before it died is not made again). A reader
// that cannot do that (shared lock, read-only handle, no lock) takes its content from a complete
// journal instead of from the file, and one that holds the lock logs once per journal that it does,
// and what the writer will keep. Redo rather than undo: the new content has to be built in memory
// anyway, and an undo log would need the whole old content written first. The journal gets the
// permissions of the file it journals (its group too, where the writer may give it that; otherwise
// no rights for its group), never wider: it holds the same rows.
//
// Once its journal is complete a rewrite counts as done: a failure to write the file or to
// remove the journal after that is not reported, since every later access sees the new content.
// A journal that cannot be removed, though, stops every writer after it: a change written while
// it stands would be undone when it is replayed. Nor is it replayed: a replay at every refused
// attempt would cut what other programs appended to the file in between. So a writer first shows
// that it can remove the journal, by renaming it to "<file>.journal.claimed" and back (a rename
// removes a name as a deletion does), and only then replays it. A writer that dies between the
// two renames leaves the journal under the claimed name, where every access looks for it when
// the journal's own name is free: readers take it from there, the next writer renames it back
// and goes on. Only a regular file with no further name is taken for a journal; a link (symbolic
// or hard) or anything else at its name is never followed, written over or replayed.
//
// Journals, their claimed and next names, and kept copies are looked for, made, renamed and
// removed relative to the folder that the shared file was opened in, held open (a RegularFile
// keeps it; another handle gets the folder its path names at the time): a folder of the path
// swapped for a link meanwhile leads none of them anywhere else. A kept copy is written whole and
// synced before it gets its name (as an unnamed file, or else as "<file>.journal.keeping"), and
// never takes the place of a name that stands.
//
// Every access that holds the exclusive lock on a shared file therefore goes through this
// facility before it changes the file: a rewrite through rewrite(), an append through append()
// or after recover() or read() on that handle.
// Failures throw std::runtime_error with "<path>: <reason>", the path being the journal's where
// the journal is at fault; on a failed rewrite the file still reads as either its old or its new
// content.
namespace core::sharedfile {

// The journal's path beside `path`.
QString journalPath(const QString& path);
// Where a writer that dies while it claims the journal at `journal` leaves it.
QString claimedJournalPath(const QString& journal);
// Whether `name`, in the folder of the shared file named `sharedName`, is one of the names that
// file has there: its own, every name its journal takes (each begins with the journal's own:
// claimed, being replaced, ...) and the copies kept beside it ("<file>.kept-..."). The names are
// compared as given; where the file system ignores case, pass both folded.
bool belongsTo(const QString& name, const QString& sharedName);

// The file's whole content as of the last completed rewrite. `file` is open for reading and
// `lock` is held on it (shared or exclusive). Holding the exclusive lock on a handle opened for
// writing (not in append mode), it also finishes or discards a pending journal, and throws when
// that journal cannot be removed, is no regular file or comes from a later release; otherwise it
// reads a complete journal's content in its place and leaves the files as they are (a reader
// needs read access only), and logs a journal that is no regular file or comes from a later
// release before it reads the file itself. The handle is best
// opened as a RegularFile (regularfile.h), which never waits at a pipe planted at the name.
QByteArray read(QFile& file, const FileLock& lock);

// read() for a caller that works on the content while it arrives, such as a split side by side:
// `work` gets the buffer at the content's full length before all of it is there, and calls the
// Arrival before it reads any part (a part that no thread reads yet is read on the calling
// thread). The content arrives in pieces of kPieceBytes. Returns the content. Where nothing is
// gained (a small file, a journal's content, a shared lock) the content is there whole before
// `work` starts. When the file's length turns out to differ from what it said (a writer that
// took no lock), `work` runs again on the content as read() reads it: only its last run counts,
// and only that run's exception comes out.
inline constexpr qsizetype kPieceBytes = qsizetype(1) << 20;
using ContentWork = std::function<void(const QByteArray& content, const Arrival& arrival)>;
QByteArray read(QFile& file, const FileLock& lock, const ContentWork& work);

// read(file, lock) into `room`'s memory, when it holds enough: pages that were touched before
// the lock cost less under it than fresh ones (see touchedRoom).
QByteArray read(QFile& file, const FileLock& lock, QByteArray room);

// An empty buffer with room for `bytes` and a little more, each page touched.
QByteArray touchedRoom(qsizetype bytes);

// The same for a reader that takes no lock (it may still meet a rewrite in progress, as any
// lock-free reader does).
QByteArray readUnlocked(QFile& file);

// For a reader without a lock that passes over a large file once and need not hold it whole:
// whether a writer's journal waits beside the open `file` (or under its claimed name), in which
// case the content is to be read with readUnlocked (it may be the journal's); otherwise the
// content is the file's own, read in stretches with readAt.
bool journalWaits(const QFile& file);
// Reads up to `bytes` of the file at `offset` into `out`; fewer only at the end of the file.
// Safe from several threads at once on one open file.
qsizetype readAt(QFile& file, qint64 offset, char* out, qsizetype bytes);

// Finishes or discards a pending journal. For a holder of the exclusive lock on a handle opened
// for reading and writing that changes the file without rewriting it whole, such as an append:
// it must call this first, or a later replay would write the older journal over its change; it
// throws, and the caller must not write, when the journal cannot be removed.
// The handle must not be opened with QIODevice::Append (a replay writes from the start).
void recover(QFile& file, const FileLock& lock);

// Appends `line`, which ends with `lineEnd`, at the end of the file: recover() first, then, when
// another program left the last line without its end, `lineEnd` before it so that the new line
// does not run into that one. The same handle and lock as recover(). An append that fails part
// of the way (a full disk) cuts the file back to its length before it.
void append(QFile& file, const FileLock& lock, QByteArrayView line, QByteArrayView lineEnd);

// Replaces the file's whole content with `content`, crash-safe as described above. `file` is
// open for reading and writing (not Append), `lock` is the exclusive lock on it. Throws only
// while the change is not yet made, that is before its journal is complete. The file's
// position afterwards is unspecified.
void rewrite(QFile& file, const FileLock& lock, const QByteArray& content);

// A rewrite's journal, written and synced before the lock is taken, for a writer that works out
// the new content first (from a read without the lock) and takes the lock only to check that
// the file still holds what it read. Where the file system makes unnamed files (Linux: ext4,
// xfs, btrfs, tmpfs) the journal is made as one beside the file; rewrite() under the lock then
// gives it its name instead of writing it. A writer that dies before that leaves nothing behind.
// Elsewhere it only keeps the content, and rewrite() writes the journal as usual.
class PreparedJournal {
public:
    // `filePath`: the shared file; `base`: the content that `content` is to replace, which the
    // writer checks under the lock before it passes `content` to rewrite(). Throws when the
    // journal cannot be written.
    PreparedJournal(const QString& filePath, QByteArrayView base, const QByteArray& content);
    ~PreparedJournal();
    PreparedJournal(const PreparedJournal&) = delete;
    PreparedJournal& operator=(const PreparedJournal&) = delete;

    // The content the journal holds; a copy of it (the same shared bytes) is what rewrite()
    // takes it for.
    const QByteArray& content() const { return content_; }

private:
    friend void rewrite(QFile&, const FileLock&, const QByteArray&, PreparedJournal*);
    QByteArray content_;
    qint64 baseLength_ = 0;
    int fd_ = -1;  // the unnamed journal, or -1
};

// rewrite(file, lock, content), with the journal that `prepared` wrote when it holds `content`
// (its very bytes, shared); otherwise as without it.
void rewrite(QFile& file, const FileLock& lock, const QByteArray& content,
             PreparedJournal* prepared);

// The steps of a rewrite (and of a replay, which starts at Claimed), in order.
enum class Step {
    BeforeJournal,   // nothing written yet
    InsideJournal,   // half of the journal written (a prepared one: before the lock)
    AfterJournal,    // journal complete and synced; the file untouched
    Claimed,         // a replay only: the journal under its claimed name; the file untouched
    InsideKept,      // a replay that keeps the file beside it: half of the copy written, under no
                     // name of a kept copy yet
    InsideWrite,     // half of the new content written over the old
    BeforeTruncate,  // all of the new content written; an older, longer tail still behind it
    AfterTruncate,   // cut to length, not yet synced
    BeforeRemove,    // the file synced; the journal still there
    AfterRemove,     // done, the lock still held
};

// "before-journal", "inside-journal", …: the steps' names for test helpers' command lines.
QString stepName(Step step);

// Test seam: while set, every rewrite and replay calls the hook at each step, on the writing
// thread. A test helper process raises SIGKILL in it to die at that step; an in-process test
// may throw to abandon the rewrite there (an exception that is no std::exception), or throw a
// std::runtime_error where an input or output error would be thrown. Pass an empty function to
// remove it.
void setStepHook(std::function<void(Step)> hook);

}  // namespace core::sharedfile
