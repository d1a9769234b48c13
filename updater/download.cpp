#include "download.h"

#include "core/errorlog.h"

#include <QFile>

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

        // The file is opened only once the answer's length is known, so that an answer without
        // one leaves an older archive untouched.
        QFile file(archivePath);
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
            // Unbuffered: the pieces are written as they come, so that a failed write is the
            // client's and names the system's error.
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
                refusal = QStringLiteral("%1: %2").arg(archivePath, file.errorString());
                return false;
            }
            return true;
        };
        qint64 received = 0;
        const auto progress = [&](qint64 count, qint64) {
            received = count;
            say(kStatusDownloading, downloadProgress(count, total));
        };

        core::HttpClient client;
        client.download(url, file, options, progress, check);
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
