#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace shell {

// A release server that never answers must not hold up the start for long.
inline constexpr std::chrono::milliseconds kReleaseQueryTimeout{10000};
inline const QString kLatestReleasePath =
    QStringLiteral("/api/v1/repos/Dunmo/zelvar_dashboard_release/releases/latest");
inline const QString kVersionFile = QStringLiteral("version.txt");

// The updater, relative to the working folder (the installation folder).
QString updaterProgram();

// The installed version: version.txt without surrounding white space, or nothing when it
// cannot be read (logged).
std::optional<QString> readCurrentVersion();

// Plain text order by character code, not version order: "1.9" is newer than "1.10".
bool isNewerRelease(const QString& tag, const QString& installed);

// Asks the release server for its latest release, directly (never through a proxy), and returns
// the tag to offer, or nothing. Prints both versions when the server answered; logs every
// failure and never throws.
std::optional<QString> releaseToOffer(const std::optional<QString>& currentVersion,
                                      std::chrono::milliseconds timeout = kReleaseQueryTimeout);

// Starts the updater as a child process; logs a failure and returns false, so that the caller
// keeps running.
bool launchUpdater();

}  // namespace shell
