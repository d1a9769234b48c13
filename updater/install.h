#pragma once

#include <QString>
#include <QStringList>

namespace updater {

inline const QString kUpdateTemp = QStringLiteral("update_temp");
inline const QString kReleaseFolder = QStringLiteral("zelvar_dashboard_release");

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

// Unpacks every member of the zip archive below `target`, creating folders as needed and
// overwriting files. All member names are checked before anything is written: a name that
// would leave `target` (a ".." component, an absolute path, a drive letter, a backslash) or a
// symbolic link fails the whole extraction. Unix permission bits of the members are kept.
// Throws std::runtime_error.
void extractArchive(const QString& archivePath, const QString& target);

// Makes the installation folder equal to `releaseFolder`, apart from the protected paths: copies
// every release file over it (content and permission bits), deletes every installed file that
// the release lacks, then removes the updater folder's update_temp. Throws std::runtime_error;
// nothing is deleted when the release holds no file.
void update_files(const QString& updaterFolder, const QString& releaseFolder);

// Unpacks the archive into update_temp and installs its release folder, then deletes the
// archive. Logs every failure; true when the release is installed.
bool installRelease(const QString& updaterFolder, const QString& archivePath);

// Starts `main` detached in the installation folder; logs the outcome. True when it started.
bool restartMain(const QString& updaterFolder);

}  // namespace updater
