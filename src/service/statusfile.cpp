#include "service/statusfile.h"

#include "core/errorlog.h"
#include "core/regularfile.h"
#include "core/replacementfile.h"
#include "service/logging.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <stdexcept>

namespace service {

Q_LOGGING_CATEGORY(lcService, "zelvar.service", QtCriticalMsg)

namespace {

QMutex clockMutex;
std::function<QDateTime()> clockOverride;

// The value of "key: value": the text between the first ": " and the next one (or the end),
// without surrounding white space.
QString valueOf(const QString& line) {
    const QStringList pieces = line.split(QStringLiteral(": "));
    if (pieces.size() < 2) {
        throw std::runtime_error("Zeile ohne \": \": " + line.toStdString());
    }
    return pieces.at(1).trimmed();
}

// Wall-clock comparison without time zone: both sides as naive date and time, as the file
// records them.
QDateTime naive(const QDateTime& t) {
    return QDateTime(t.date(), t.time(), Qt::UTC);
}

}  // namespace

QDateTime now() {
    QMutexLocker lock(&clockMutex);
    return clockOverride ? clockOverride() : QDateTime::currentDateTime();
}

void set_clock(std::function<QDateTime()> clock) {
    QMutexLocker lock(&clockMutex);
    clockOverride = std::move(clock);
}

QString format_status_time(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::pair<std::optional<QString>, bool> read_status_file(
    const std::optional<QString>& update_status_file) {
    try {
        if (!update_status_file) {
            throw std::runtime_error("kein Pfad für die Status-Datei");
        }
        // Whatever another user of the shared folder put at its name, the job does not wait at it.
        core::RegularFile file(*update_status_file);
        if (!file.open(QIODevice::ReadOnly)) {
            if (file.failure() == core::RegularFile::Failure::Missing) {
                qCInfo(lcService) << "Status-Datei nicht gefunden, erstelle neue Datei.";
                return {std::nullopt, false};
            }
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray raw = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
        QStringList lines = QString::fromLocal8Bit(raw).split(lineEnd);
        // A final line end closes the last line; it does not start another one.
        if (!lines.isEmpty() && lines.constLast().isEmpty()) {
            lines.removeLast();
        }
        if (lines.size() < 2) {
            throw std::runtime_error("die Datei hat weniger als zwei Zeilen");
        }
        const QString lastUpdate = valueOf(lines.at(0));
        bool running = valueOf(lines.at(1)) == QStringLiteral("true");
        if (running) {
            const QDateTime written = QFileInfo(file).lastModified();
            if (written.isValid() &&
                written.addSecs(std::chrono::seconds(kStaleRunningMark).count()) <= now()) {
                qCInfo(lcService) << "Laufmarkierung der Status-Datei ist veraltet, "
                                     "wird als nicht laufend gewertet.";
                running = false;
            }
        }
        return {lastUpdate, running};
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Lesen der Status-Datei: %1")
                           .arg(QString::fromUtf8(e.what())));
        return {std::nullopt, false};
    }
}

void write_status_file(const std::optional<QString>& update_status_file,
                       const std::optional<QString>& last_update, bool update_status) {
#ifdef Q_OS_WIN
    const QString eol = QStringLiteral("\r\n");
#else
    const QString eol = QStringLiteral("\n");
#endif
    try {
        if (!update_status_file) {
            throw std::runtime_error("kein Pfad für die Status-Datei");
        }
        const QString text =
            QStringLiteral("last-update: ") + last_update.value_or(QStringLiteral("None")) + eol +
            QStringLiteral("update-status: ") +
            (update_status ? QStringLiteral("true") : QStringLiteral("false")) + eol;
        // A new file in the name's place: a link planted at the name is replaced, never written
        // through, and a reader meets the old content or the new one. The folder is reached as
        // the shared files are: never through a link that another user planted on the way.
        core::replaceFile(*update_status_file, text.toLocal8Bit(), std::nullopt,
                          core::ReplacementFile::Folder::Checked);
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Schreiben der Status-Datei: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

bool should_update(const std::optional<QString>& last_update, bool update_status) {
    if (update_status) {
        qCInfo(lcService) << "Update wird bereits durchgeführt, erneute Prüfung in 15 Minuten.";
        return false;
    }
    if (!last_update || last_update->isEmpty()) {
        return true;
    }
    // strptime's reading of "%Y-%m-%d %H:%M:%S": four-digit year, the other fields with one or
    // two digits (the day also as blank and digit), any run of white space for the blank; an
    // impossible date does not parse.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2}| [1-9])\\s+([0-9]{1,2}):([0-9]{1,2}):("
                       "[0-9]{1,2})$"));
    const QRegularExpressionMatch m = form.match(*last_update);
    if (!m.hasMatch()) {
        return true;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).trimmed().toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid() || date.year() < 1) {
        return true;
    }
    const QDateTime recorded(date, time, Qt::UTC);
    const qint64 interval = std::chrono::seconds(kUpdateInterval).count();
    if (naive(now()) < recorded.addSecs(interval)) {
        qCInfo(lcService) << "Letztes Update war vor weniger als 3 Stunden.";
        return false;
    }
    return true;
}

}  // namespace service
