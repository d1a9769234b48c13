#pragma once

#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>
#include <optional>
#include <vector>

namespace core {

class HeldFolder;

// A file's new content written beside it and put in its place whole: a reader, a crash or a
// full disk meets the old content or the new one, never a part.
//
//   ReplacementFile out(path);
//   out.open();                 // a new file beside `path`
//   write into out.file() ...
//   out.commit();               // synced, then renamed over `path`
//
// The rename replaces the name `path` itself: a symbolic link standing there is replaced by the
// new file, and the file it pointed to stays as it was. The new file is created exclusively
// (never through anything planted at its name). Until commit() has succeeded the new file is
// removed again when the object goes, so a failure leaves `path` untouched.
//
// Many files replaced at once go through a ReplacementBatch, which buys the durability of all of
// them with one wait instead of one per file.
//
// Not for the files that several workstations hold open under locks (see sharedfile.h): they
// must stay the same file. A file of the shared folder that is replaced whole (the status file)
// is replaced with Folder::Checked.
class ReplacementFile {
public:
    enum class Folder {
        AsNamed,  // the folder that the path names, whatever links lead there
        Checked,  // the folder reached as RegularFile reaches a shared file, held from open() on
    };

    explicit ReplacementFile(QString path, Folder folder = Folder::AsNamed);
    // The new file is made beside `path`, or beside `beside` where that is given: a path on the
    // same file system whose folder stands already, for a batch to rename the file from there
    // once it has made `path`'s folder (see ReplacementBatch).
    ReplacementFile(QString path, QString beside);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file. Its permissions are `permissions` when given, else those of the
    // regular file at `path` (a new file: read and write for all, as the umask allows). Throws
    // std::runtime_error with "<path>: <reason>", also when the folder is refused.
    void open(std::optional<QFileDevice::Permissions> permissions = std::nullopt);

    // The new file, open for writing, unbuffered.
    QFile& file();

    // Writes all of `bytes`; a short write (a full disk) goes on until the system names its
    // reason. Throws std::runtime_error with "<path>: <reason>".
    void write(const char* bytes, qint64 size);

    // Syncs the new file and renames it over `path`, then syncs the folder. Throws
    // std::runtime_error with "<path>: <reason>": before the rename `path` is as it was; when
    // the folder's sync fails, `path` is new but perhaps not yet on the disk.
    void commit();

    const QString& path() const { return path_; }

private:
    friend class ReplacementBatch;

    [[noreturn]] void fail(const QString& reason) const;
    // Flushes the new file, syncs it when `sync`, and closes it; it stays beside `path`.
    void close(bool sync);

    QString path_;
    QString beside_;
    Folder reach_ = Folder::AsNamed;
    std::unique_ptr<HeldFolder> folder_;  // Folder::Checked, once open
    QString target_;                      // the path by which `path` is replaced
    QTemporaryFile file_;
};

// Many files replaced together, each as a ReplacementFile replaces one, made durable at the cost
// of one wait for all of them rather than three waits per file:
//
//   ReplacementBatch batch;
//   for each file: ReplacementFile out(path); out.open(); write ...; batch.add(out);
//   batch.commit();  // all synced at once, then all renamed, then each folder synced once
//
// Every new file is whole and on the disk before the first of them is renamed, so a crash or a
// failure at any moment leaves each path with its old content or its new one, never a part. Until
// commit() has renamed them, the new files are removed again when the batch goes: a failure
// before the renames leaves every path untouched.
//
// A path may need room first: a folder standing where a file goes, or a file where a folder
// goes. Such an obstacle, named by removeFirst(), is removed once every new file is on the disk,
// just before the first rename (a failure while it goes leaves it partly gone, as a crash there
// would); missing folders are made as the renames need them. A file that says the whole is done
// (a version mark) is added as Order::Last and renamed by commitLast(), after whatever the caller
// does once the others are in place.
class ReplacementBatch {
public:
    enum class Order { WithOthers, Last };

    ReplacementBatch();
    ~ReplacementBatch();
    ReplacementBatch(const ReplacementBatch&) = delete;
    ReplacementBatch& operator=(const ReplacementBatch&) = delete;

    // Takes over the new file of `out`, written whole: it is closed and waits beside its path for
    // commit() (or commitLast()), and `out` has nothing left to commit or remove. Throws
    // std::runtime_error with "<path>: <reason>".
    void add(ReplacementFile& out, Order order = Order::WithOthers);

    // A file written whole elsewhere on `path`'s file system (the same mount) is renamed over
    // `path` as it is, synced with the others: no copy. The batch never removes it: a failure
    // before its rename leaves it where it was.
    void move(const QString& file, const QString& path, Order order = Order::WithOthers);

    // What stands at `path` (a folder with all it holds, a file, a link: never followed) is
    // removed after the sync and before the first rename.
    void removeFirst(const QString& path);

    // Syncs every new file, the Order::Last ones too (one sync of each file system they lie on;
    // where the system has no such call, each file in turn), removes the obstacles, renames each
    // Order::WithOthers file over its path in the order they were added, making the folders it
    // needs, then syncs each folder that was changed once. Throws std::runtime_error with
    // "<path>: <reason>": before the first removal every path is as it was; a failure after it
    // leaves the paths renamed before it new and the others as they were, and a folder sync that
    // fails (other than a file system's "not supported") is a failure too.
    void commit();

    // After commit(): renames the Order::Last files and syncs their folders. Throws as commit().
    void commitLast();

private:
    struct Waiting {
        QString written;  // the new file
        QString path;
        QString target;  // the path by which `path` is replaced
        std::unique_ptr<HeldFolder> folder;
        Order order = Order::WithOthers;
        bool owned = true;  // removed when the batch goes before its rename
        bool renamed = false;
    };
    void syncAll() const;
    void syncEach() const;
    void renameAll(Order order);
    void makeFolderOf(const QString& path);
    void syncChangedFolders();

    std::vector<Waiting> waiting_;
    QStringList removals_;
    QSet<QString> folders_;  // known to stand, made or found
    QSet<QString> changed_;  // folders with a rename, a removal or a new folder not yet synced
};

// Makes the renames, creations and removals in `folder` durable. A file system that says it
// cannot sync a folder is left to do that itself; any other failure throws std::runtime_error
// with "<folder>: <reason>".
void syncFolder(const QString& folder);
// The same for the held `folder`.
void syncFolder(const HeldFolder& folder);

// Removes what stands at `path`: a folder with everything below it, a file, or a link (removed
// itself, never followed). Throws std::runtime_error with "<what could not go>: <reason>";
// nothing standing there is no failure.
void removeTree(const QString& path);

// Whether a file in the folder `from` can be renamed into the folder `to`: both on one mount of
// one file system.
bool sameFileSystem(const QString& from, const QString& to);

// Writes all of `bytes` to `file`: a short write (a full disk) goes on until the system names
// its reason. False on failure, with the reason in file.errorString().
bool writeAll(QFileDevice& file, const char* bytes, qint64 size);

// Replaces the content of the file at `path` with `content` through a ReplacementFile.
void replaceFile(const QString& path, const QByteArray& content,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt,
                 ReplacementFile::Folder folder = ReplacementFile::Folder::AsNamed);

}  // namespace core
