#pragma once

#include <QFile>
#include <QString>

namespace core {

// A file of the shared folder, opened only when a regular file stands at its name, and never in
// a way that waits. Anyone who may write in the folder can put something else there: a pipe,
// whose opening waits for a writer at its other end (for good, when none comes), a device, a
// socket, a folder. Those are refused, with a reason in errorString(), without waiting.
//
// A symbolic link to a regular file is opened as that file only when the link, and every link
// it leads on to, belongs to the owner of that file (as a link that the office's administrator
// makes to a file of his). A link of anyone else is refused: whoever may write in the folder
// could otherwise point a shared file's name at a private file of this user, which this user
// would then read and write. On Windows, where such links hardly occur on a share, a link is
// followed as it stands. Links can also be refused altogether.
//
//   core::RegularFile file(path);
//   if (!file.open(QIODevice::ReadOnly)) { ... file.errorString() ... }
//
// Opening otherwise follows QFile::open: WriteOnly and ReadWrite create a missing file (read and
// write for everyone, as the umask allows; at the name itself, never through a link, so a link
// to no file is refused) unless ExistingOnly is given, NewOnly creates only a new one, Truncate
// empties the file (once it has passed the checks).
class RegularFile : public QFile {
public:
    enum class Links {
        Follow,  // a symbolic link to a regular file of the link's owner is opened as that file
        Refuse,  // a symbolic link at the name, and a file with further names, are refused
    };
    // Why open() returned false.
    enum class Failure {
        None,     // it did not
        Missing,  // nothing stands at the name (and the mode creates nothing)
        Refused,  // something stands there that is not opened, see above
        Failed,   // the system refused, for its own reason (rights, say)
    };

    explicit RegularFile(const QString& path, Links links = Links::Follow);

    bool open(OpenMode mode) override;
    // A file that this creates gets `permissions`, as far as the umask allows.
    bool open(OpenMode mode, Permissions permissions);
    Failure failure() const { return failure_; }

    // The path, also while the file is open (QFile forgets it for a file opened by descriptor,
    // which is how this one is opened).
    QString fileName() const override;

private:
    bool refuse(Failure failure, const QString& reason);
    bool openWith(OpenMode mode, Permissions created);

    QString path_;
    Links links_;
    Failure failure_ = Failure::None;
};

}  // namespace core
