#pragma once

#include "core/http.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace updater {

inline const QString kArchivePath =
    QStringLiteral("/Dunmo/zelvar_dashboard_release/archive/master.zip");
inline const QString kArchiveName = QStringLiteral("master.zip");
// Bounds connecting, and the span over which the archive download must keep up
// kArchiveLowSpeed; not the whole transfer.
inline constexpr std::chrono::milliseconds kArchiveTimeout{30000};
// Bytes a second: a server that only trickles would otherwise hold the updater for good.
inline constexpr qint64 kArchiveLowSpeed = 1024;
// The largest archive the updater downloads. A release is a fraction of this; a larger
// announced length is a broken or hostile answer that would fill the disk.
inline constexpr qint64 kMaxArchiveBytes = qint64(1) << 30;

inline const QString kStatusConnecting = QStringLiteral("Verbindung zum Update-Server...");
inline const QString kStatusDownloading = QStringLiteral("Download des Updates...");
inline const QString kStatusNoLength = QStringLiteral("Fehler beim Herunterladen des Updates");
inline const QString kStatusInstalling = QStringLiteral("Installation des Updates...");

// The bar's share of the download: half the bar, truncated toward zero; 0 for a total of 0.
int downloadProgress(qint64 received, qint64 total);

// Hands a status to the window; called on the download's own thread, once per change.
using PostStatus = std::function<void(const QString& text, int progress)>;

// The whole download of the release archive into `archivePath`, as the worker runs it. An
// announced length above kMaxArchiveBytes or the disk's free space is refused before anything
// is written; a body longer than announced fails as soon as it passes the length. Every failure
// is logged and posts nothing further; an archive written in part is removed first. True when
// the archive is on disk whole and the installation may follow; false otherwise.
bool downloadRelease(const QString& url, const std::optional<core::ProxyMap>& proxies,
                     const QString& archivePath, const PostStatus& post,
                     std::chrono::milliseconds timeout = kArchiveTimeout,
                     qint64 lowSpeed = kArchiveLowSpeed);

}  // namespace updater
