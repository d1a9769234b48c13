#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <optional>

namespace core {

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
// Not for the files that several workstations hold open under locks (see sharedfile.h): they
// must stay the same file.
class ReplacementFile {
public:
    explicit ReplacementFile(QString path);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the new file. Its permissions are `permissions` when given, else those of the
    // regular file at `path` (a new file: read and write for all, as the umask allows). Throws std::runtime_error with "<path>: <reason>".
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
    [[noreturn]] void fail(const QString& reason) const;

    QString path_;
    QTemporaryFile file_;
};

// Writes all of `bytes` to `file`: a short write (a full disk) goes on until the system names
// its reason. False on failure, with the reason in file.errorString().
bool writeAll(QFileDevice& file, const char* bytes, qint64 size);

// Replaces the content of the file at `path` with `content` through a ReplacementFile.
void replaceFile(const QString& path, const QByteArray& content,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);

}  // namespace core
