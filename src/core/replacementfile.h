#pragma once

#include <QFile>
#include <QString>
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
    // std::runtime_error with "<path>: <reason>"; `path` is then as it was.
    void commit();

    const QString& path() const { return path_; }

private:
    friend class ReplacementBatch;

    [[noreturn]] void fail(const QString& reason) const;
    // Flushes the new file, syncs it when `sync`, and closes it; it stays beside `path`. Returns
    // the file system it lies on (0 where that is not known).
    quint64 close(bool sync);

    QString path_;
    Folder reach_;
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
class ReplacementBatch {
public:
    ReplacementBatch();
    ~ReplacementBatch();
    ReplacementBatch(const ReplacementBatch&) = delete;
    ReplacementBatch& operator=(const ReplacementBatch&) = delete;

    // Takes over the new file of `out`, written whole: it is closed and waits beside its path for
    // commit(), and `out` has nothing left to commit or remove. Throws std::runtime_error with
    // "<path>: <reason>".
    void add(ReplacementFile& out);

    // Syncs every new file (one sync of each file system they lie on; where the system has no
    // such call, each file in turn), renames each over its path in the order they were added,
    // then syncs each of their folders once. Throws std::runtime_error with "<path>: <reason>":
    // before the first rename every path is as it was; a rename that fails leaves the paths
    // renamed before it new and the others as they were.
    void commit();

private:
    struct Waiting {
        QString written;  // the new file beside `path`
        QString path;
        QString target;  // the path by which `path` is replaced
        std::unique_ptr<HeldFolder> folder;
        quint64 device = 0;
    };
    void syncAll() const;
    void syncEach() const;

    std::vector<Waiting> waiting_;
    std::size_t renamed_ = 0;
};

// Writes all of `bytes` to `file`: a short write (a full disk) goes on until the system names
// its reason. False on failure, with the reason in file.errorString().
bool writeAll(QFileDevice& file, const char* bytes, qint64 size);

// Replaces the content of the file at `path` with `content` through a ReplacementFile.
void replaceFile(const QString& path, const QByteArray& content,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt,
                 ReplacementFile::Folder folder = ReplacementFile::Folder::AsNamed);

}  // namespace core
