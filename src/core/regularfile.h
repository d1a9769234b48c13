#pragma once

#include <QFile>
#include <QString>

#include <memory>

namespace core {

class HeldFolder;

// A file of the shared folder, opened only when a regular file stands at its name, and never in
// a way that waits. Anyone who may write in the folder can put something else there: a pipe,
// whose opening waits for a writer at its other end (for good, when none comes), a device, a
// socket, a folder. Those are refused, with a reason in errorString(), without waiting.
//
// A symbolic link anywhere on the path, at the file's name or in place of a folder on the way
// (/share/zelvar a link to another folder), is followed only when root or this program's user
// made it (an administrator's link to a service account's files, the user's own link to a
// mounted share; nobody else can make a link of theirs) or when its owner owns what it leads to:
// the folder, for a link to a folder; the file at the end, for a link at the file's name (and
// for each link that it leads on to). Any other link is refused: whoever may write in a folder
// on the way could otherwise point a shared file's path at a private file or folder of this
// user, which this user would then read and write. The path is walked name by name, each folder
// held open while the next name is looked up in it, so that renaming a name on the way between
// the check and the open changes nothing. On Windows, where such links hardly occur on a share,
// a link is followed as it stands. Links at the file's name can also be refused altogether.
//
//   core::RegularFile file(path);
//   if (!file.open(QIODevice::ReadOnly)) { ... file.errorString() ... }
//
// Opening otherwise follows QFile::open: WriteOnly and ReadWrite create a missing file (read and
// write for everyone, as the umask allows; at the name itself, never through a link, so a link
// to no file is refused) unless ExistingOnly is given, NewOnly creates only a new one, Truncate
// empties the file (once it has passed the checks).
//
// The folder that holds the file's name is reached first and held (see HeldFolder), then the name
// is looked up in it; the file keeps that folder, so that what is made, renamed or removed beside
// it (a journal) goes to the folder it was opened in. A file of a folder held already is opened by
// its name in that folder.
class RegularFile : public QFile {
public:
    enum class Links {
        Follow,  // a symbolic link to a regular file of the link's owner is opened as that file
        Refuse,  // a symbolic link at the name, and a file with further names, are refused (links
                 // on the way to the name are followed as above)
    };
    // Why open() returned false.
    enum class Failure {
        None,     // it did not
        Missing,  // nothing stands at the name (and the mode creates nothing)
        Refused,  // something stands there that is not opened, see above
        Failed,   // the system refused, for its own reason (rights, say)
    };

    explicit RegularFile(const QString& path, Links links = Links::Follow);
    // The file `name` in `folder`, which is open and outlives this object: looked up in that very
    // folder, whatever its path names meanwhile. fileName() is its path as the folder's file names
    // it.
    RegularFile(const HeldFolder& folder, const QString& name, Links links = Links::Follow);
    ~RegularFile() override;

    bool open(OpenMode mode) override;
    // A file that this creates gets `permissions`, as far as the umask allows.
    bool open(OpenMode mode, Permissions permissions);
    Failure failure() const { return failure_; }

    // The path, also while the file is open (QFile forgets it for a file opened by descriptor,
    // which is how this one is opened).
    QString fileName() const override;

    // The folder that holds the file's name, as the last open() reached it; null before that, or
    // when that open failed before it got there.
    const HeldFolder* folder() const;

private:
    bool refuse(Failure failure, const QString& reason);
    bool openWith(OpenMode mode, Permissions created);

    QString path_;
    QString name_;
    Links links_;
    Failure failure_ = Failure::None;
    const HeldFolder* in_ = nullptr;      // the folder it was made for, or null
    std::unique_ptr<HeldFolder> folder_;  // the folder its path led to, when not made for one
};

// The folder that holds the file at a path, reached as RegularFile reaches that file (a link on
// the way is followed only as described there) and held open while the object lives. A file made,
// renamed or linked through it lands in that very folder, whatever is done to the path meanwhile:
// for what a writer makes beside a shared file (a journal, a new version renamed over it). On
// Windows it is the folder that the path names as it stands.
class HeldFolder {
public:
    explicit HeldFolder(const QString& filePath);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // False when the folder is refused or cannot be reached: see failure() and errorString().
    bool open();
    RegularFile::Failure failure() const { return failure_; }
    QString errorString() const { return errorString_; }

    // The folder's descriptor for the system's *at calls (-1 on Windows or before open()). It is
    // opened as a path only (O_PATH): a call that needs the folder open for reading opens "."
    // relative to it.
    int handle() const { return fd_; }
    // A path to `name` in the folder that leads there without walking the file's path again.
    QString entry(const QString& name) const;
    // The path of `name` in the folder as the file's path names it, for messages (on Windows, as
    // entry(), what is opened).
    QString pathOf(const QString& name) const;
    // The folder's path as the file's path names it, for messages.
    QString path() const;

private:
    QString filePath_;
    int fd_ = -1;
    RegularFile::Failure failure_ = RegularFile::Failure::None;
    QString errorString_;
};

}  // namespace core
