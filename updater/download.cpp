#include "download.h"

#include "core/errorlog.h"
#include "core/regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include <stdexcept>

namespace updater {

int downloadProgress(qint64 received, qint64 total) {
    // A chunked body may come with "Content-Length: 0", which curl then ignores.
    if (total <= 0) {
        return 0;
    }
    return int(50 * received / total);
}

namespace {

std::optional<QByteArray> contentLength(const core::HttpResponse& head) {
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

}  // namespace

bool downloadRelease(const QString& url, const std::optional<core::ProxyMap>& proxies,
                     const QString& archivePath, const PostStatus& post,
                     std::chrono::milliseconds timeout, qint64 lowSpeed) {
    // What the bar shows when a failure takes the status line.
    int shown = 0;
    const auto say = [&](const QString& text, int progress) {
        shown = progress;
        post(text, progress);
    };
    try {
        say(kStatusConnecting, 0);
        if (!proxies) {
            throw failure(QStringLiteral("Es liegen keine Proxy-Einstellungen vor."));
        }
        core::RequestOptions options;
        options.proxies = *proxies;
        options.timeout = timeout;
        options.lowSpeedLimit = lowSpeed;

        // The file is made only once the answer's length is known, so that an answer without
        // one leaves an older archive untouched. It is made new, never opened through a link
        // that someone put at its name.
        core::RegularFile file(archivePath, core::RegularFile::Links::Refuse);
        // Once made, the file is removed again after any failure: a part of an archive is of
        // no use and may hold all the disk's free space.
        bool opened = false;
        const auto discard = [&] {
            if (opened) {
                file.close();
                QFile::remove(archivePath);
                opened = false;
            }
        };
        bool lengthMissing = false;
        qint64 total = 0;
        QString refusal;
        const auto check = [&](const core::HttpResponse& head) {
            const std::optional<QByteArray> length = contentLength(head);
            if (!length) {
                lengthMissing = true;
                return false;
            }
            bool ok = false;
            total = length->trimmed().toLongLong(&ok, 10);
            if (!ok || total < 0) {
                refusal = QStringLiteral("Ungültige Content-Length: '%1'")
                              .arg(QString::fromLatin1(length->left(64)));
                return false;
            }
            if (total > kMaxArchiveBytes) {
                refusal = QStringLiteral(
                              "Das Update ist mit %1 Bytes größer als die zulässigen "
                              "%2 Bytes.")
                              .arg(total)
                              .arg(kMaxArchiveBytes);
                return false;
            }
            // The older archive's room is free again once it is removed below.
            const QFileInfo older(archivePath);
            const qint64 reclaimed = older.isFile() && !older.isSymLink() ? older.size() : 0;
            const QStorageInfo storage(older.absolutePath());
            if (storage.isValid() && total > storage.bytesAvailable() + reclaimed) {
                refusal = QStringLiteral(
                              "Nicht genug freier Speicherplatz für den Download: "
                              "%1 Bytes nötig, %2 Bytes frei.")
                              .arg(total)
                              .arg(storage.bytesAvailable() + reclaimed);
                return false;
            }
            // Whatever stands at the name goes first: an older archive, or a link, which is
            // removed and not followed.
            QFile standing(archivePath);
            if ((older.exists() || older.isSymLink()) && !standing.remove()) {
                refusal = QStringLiteral("%1: %2").arg(archivePath, standing.errorString());
                return false;
            }
            // Unbuffered: the pieces are written as they come, so that a failed write is the
            // client's and names the system's error.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
                refusal = QStringLiteral("%1: %2").arg(archivePath, file.errorString());
                return false;
            }
            opened = true;
            return true;
        };
        qint64 received = 0;
        const auto progress = [&](qint64 count, qint64) {
            received = count;
            // A body beyond its announced length is no archive to install, and the checks of
            // the length said nothing about its size.
            if (received > total) {
                throw failure(QStringLiteral("Der Download ist größer als die angekündigten %1 "
                                             "Bytes.")
                                  .arg(total));
            }
            say(kStatusDownloading, downloadProgress(count, total));
        };

        core::HttpClient client;
        try {
            client.download(url, file, options, progress, check);
        } catch (...) {
            discard();
            throw;
        }
        if (!refusal.isEmpty()) {
            throw failure(refusal);
        }
        if (lengthMissing) {
            say(kStatusNoLength, 0);
            return false;
        }
        file.close();
        // Only a whole archive is installed, whatever the connection's end looked like.
        if (received != total) {
            discard();
            throw failure(QStringLiteral("Der Download hat %1 Bytes statt der angekündigten %2.")
                              .arg(received)
                              .arg(total));
        }
        say(kStatusInstalling, 50);
        return true;
    } catch (const std::exception& e) {
        const QString line = QStringLiteral("Fehler beim Download und der Installation: %1")
                                 .arg(QString::fromUtf8(e.what()));
        core::logError(line);
        post(line, shown);
        return false;
    }
}

}  // namespace updater
