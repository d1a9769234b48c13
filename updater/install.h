#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace updater {

inline const QString kUpdateTemp = QStringLiteral("update_temp");
inline const QString kReleaseFolder = QStringLiteral("zelvar_dashboard_release");
// The most an archive may unpack to. A release is a fraction of this; an archive declaring more
// is a broken or hostile one, and unpacking it would fill the disk.
inline constexpr qint64 kMaxUnpackedBytes = qint64(1) << 30;
// The most members an archive may hold. A release holds a few thousand files; an archive of
// more would use up the disk's inodes one empty file at a time.
inline constexpr qint64 kMaxArchiveEntries = 50000;

// Joined with the platform's separator, without normalising: "a" + "b" gives "a/b" ("a\b").
QString joinPath(const QString& folder, const QString& name);

// The folder that holds the running updater: absolute, normalised.
QString ownFolder();
// The updater folder's parent in the un-normalised form that the copy and the clean-up use.
QString installationFolder(const QString& updaterFolder);
// The four paths an update never writes or deletes.
QStringList protectedPaths(const QString& installationFolder);
// `main` in the installation folder, absolute and normalised.
QString mainProgram(const QString& updaterFolder);

// Makes `target` hold exactly the members of the zip archive, creating folders as needed; what
// `target` held before is removed first (a link standing at `target` is removed itself, never
// followed). Before anything is written, the number of members is checked against
// kMaxArchiveEntries and every member name is checked (a name that would leave `target` (a ".."
// component, an absolute path, a drive letter, a backslash) or a symbolic link fails the whole
// extraction), and so is the size the members declare, against kMaxUnpackedBytes and the free
// space. A member that unpacks to more than it declares fails the extraction before its surplus is
// written. Unix permission bits of the members are kept. Throws std::runtime_error.
void extractArchive(const QString& archivePath, const QString& target);

// Makes the installation folder equal to `releaseFolder`, apart from the protected paths and the
// files that its config.ini names (DATABASE.path_database, DATABASE.path_qrcodes,
// UPDATE_STATUS.update_status_file, each with every name it has in its folder: its journal under
// all the journal's names, the copies kept of it; relative ones taken from the installation
// folder, a missing key as its default): puts every release file in place over it
// (content and permission bits), deletes every installed file that the release lacks, writes
// version.txt last, then removes the updater folder's update_temp. All new files are on the disk
// before the first rename over a target, so every file is the old or the new one, and a failure
// before the renames changes no file. Where `releaseFolder` lies on the installation's file
// system, its files are renamed into place (it is used up); elsewhere each is first copied beside
// its target, after a check that the disk holds the copies with a margin to spare. A folder
// where the release has a file, or a file where it has a folder, is removed right before the
// renames, unless something kept lies there. Every folder changed is synced before version.txt
// is renamed; a sync that fails, other than for want of support, is a failure.
// Throws std::runtime_error; nothing is written when the release holds no file, the disk lacks
// the room, something kept stands in the way (a link of the installation through which a named
// file is reached counts, where the release would replace or remove it or a folder on the way to
// it) or config.ini cannot be read. `spaceChecked` runs
// right after the check of the room (tests fill the disk there).
void update_files(const QString& updaterFolder, const QString& releaseFolder,
                  const std::function<void()>& spaceChecked = {});

// Unpacks the archive into update_temp and installs its release folder, then deletes the
// archive. Logs every failure; returns nothing when the release is installed, else the failure's
// message as logged.
std::optional<QString> installRelease(const QString& updaterFolder, const QString& archivePath);

// Starts `main` detached in the installation folder; logs the outcome with the system's reason
// for a failure. True when it started.
bool restartMain(const QString& updaterFolder);

}  // namespace updater
