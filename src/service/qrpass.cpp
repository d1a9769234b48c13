#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/http.h"
#include "core/logtext.h"
#include "core/sharedfile.h"
#include "service/logging.h"
#include "service/service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <stdexcept>
#include <vector>

namespace service {

namespace {

using core::csv::Row;

const QString kUuid = QStringLiteral("UUID");
const QString kStatus = QStringLiteral("Status");
const QString kUseDate = QStringLiteral("UseDate");

struct Table {
    bool has_header = false;
    Row header;
    std::vector<Row> rows;  // blank rows dropped
};

// Header and rows as a DictReader sees them: the first row names the fields (even a blank
// one); later blank rows are skipped.
Table parseTable(const QByteArray& bytes) {
    std::vector<Row> all = core::csv::parse(bytes);
    Table table;
    if (all.empty()) {
        return table;
    }
    table.has_header = true;
    table.header = std::move(all.front());
    table.rows.reserve(all.size() - 1);
    for (auto it = all.begin() + 1; it != all.end(); ++it) {
        if (!it->isEmpty()) {
            table.rows.push_back(std::move(*it));
        }
    }
    return table;
}

std::runtime_error fileError(const QFile& file) {
    return std::runtime_error(
        QStringLiteral("%1: %2").arg(file.fileName(), file.errorString()).toStdString());
}

using core::logtext::printable;

// The value of the last column of that name, as a dict of the row would hold it.
std::optional<QString> field(const Row& header, const Row& row, const QString& name) {
    const qsizetype i = header.lastIndexOf(name);
    if (i < 0 || i >= row.size()) {
        return std::nullopt;
    }
    return row.at(i);
}

struct Change {
    std::optional<QString> use_date;  // nothing: the answer had no updatedAt
    QString status;
};

class LookupFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

QJsonObject member(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined()) {
        return {};
    }
    if (!value.isObject()) {
        throw std::runtime_error(QStringLiteral("'%1' ist kein Objekt").arg(name).toStdString());
    }
    return value.toObject();
}

// An updatedAt that the UTF-8 file cannot hold (a lone surrogate escape) would make every later
// write phase fail; it fails its row instead. A closed status is always storable.
QString storable(const QString& text, const char* name) {
    if (!QStringView(text).isValidUtf16()) {
        throw std::runtime_error(std::string("'") + name + "' ist kein gültiger Text");
    }
    return text;
}

bool isClosed(const QString& status) {
    const QString lower = status.toLower();
    return lower == QStringLiteral("verwendet") || lower == QStringLiteral("ungültig");
}

// P2 for one row; adds to `changes` when the web API reports the code as used or invalid.
// False when the stop ended the lookup: the pass goes no further.
bool lookUp(core::HttpClient& client, const PassContext& context, const Row& header, const Row& row,
            QHash<QString, Change>& changes, PassStats& stats) {
    const std::optional<QString> uuid = field(header, row, kUuid);
    const QString shownUuid = uuid ? printable(*uuid) : QStringLiteral("None");
    try {
        QString status;
        if (header.contains(kStatus)) {
            const std::optional<QString> value = field(header, row, kStatus);
            if (!value) {
                throw std::runtime_error("die Zeile hat kein Feld 'Status'");
            }
            status = *value;
        }
        if (isClosed(status)) {
            qCInfo(lcService).noquote()
                << QStringLiteral("QR-Code bereits verwendet oder ungültig: %1").arg(shownUuid);
            return true;
        }
        if (!uuid || uuid->isEmpty()) {
            core::logError(QStringLiteral("Keine UUID in der Zeile: %1")
                               .arg(core::logtext::reprRecord(header, row)));
            return true;
        }

        // The UUID comes from a shared file: it may only ever name a path segment.
        const QString url = context.api_url + QStringLiteral("/api/qr-codes/find-by-qrcode/") +
                            QString::fromLatin1(QUrl::toPercentEncoding(*uuid));
        core::RequestOptions options;
        options.headers = {{"Authorization", "Bearer " + context.token.toUtf8()}};
        options.proxies = context.proxies;
        options.timeout = context.lookup_timeout;
        options.stop = context.stop;
        QJsonValue answer;
        try {
            ++stats.lookups;
            const core::HttpResponse response = client.get(url, options);
            if (response.status >= 400 && response.status <= 599) {
                throw LookupFailed(QStringLiteral("%1 %2 Error for url: %3")
                                       .arg(response.status)
                                       .arg(response.status < 500 ? QStringLiteral("Client")
                                                                  : QStringLiteral("Server"),
                                            url)
                                       .toStdString());
            }
            answer = response.json();
        } catch (const core::HttpError& e) {
            if (e.kind() == core::HttpError::Kind::Cancelled) {
                return false;
            }
            core::logError(QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: %2")
                               .arg(shownUuid, QString::fromUtf8(e.what())));
            return true;
        } catch (const LookupFailed& e) {
            core::logError(QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: %2")
                               .arg(shownUuid, QString::fromUtf8(e.what())));
            return true;
        }

        if (!answer.isObject()) {
            throw std::runtime_error("die Antwort ist kein JSON-Objekt");
        }
        const QJsonObject attributes =
            member(member(answer.toObject(), QStringLiteral("data")), QStringLiteral("attributes"));
        const QJsonValue statusValue = attributes.value(QStringLiteral("Status"));
        QString newStatus;
        if (!statusValue.isUndefined()) {
            if (!statusValue.isString()) {
                throw std::runtime_error("'Status' ist kein Text");
            }
            newStatus = statusValue.toString();
        }
        if (!isClosed(newStatus)) {
            return true;
        }

        const qsizetype useDateAt = header.lastIndexOf(kUseDate);
        const qsizetype statusAt = header.lastIndexOf(kStatus);
        Change change;
        change.status = newStatus;
        if (attributes.contains(QStringLiteral("updatedAt"))) {
            if (useDateAt < 0) {
                throw std::runtime_error("die Zeile hat kein Feld 'UseDate'");
            }
            const QJsonValue updatedAt = attributes.value(QStringLiteral("updatedAt"));
            if (updatedAt.isNull()) {
                change.use_date = QString();
            } else if (updatedAt.isString()) {
                change.use_date = storable(updatedAt.toString(), "updatedAt");
            } else {
                throw std::runtime_error("'updatedAt' ist kein Text");
            }
        }
        if (statusAt < 0) {
            throw std::runtime_error("die Zeile hat kein Feld 'Status'");
        }

        changes.insert(*uuid, change);
        ++stats.changes;
        const QString useDate =
            change.use_date ? *change.use_date : field(header, row, kUseDate).value_or(QString());
        qCInfo(lcService).noquote()
            << QStringLiteral("Zeile aktualisiert: UUID=%1, UseDate=%2, Status=%3")
                   .arg(shownUuid, printable(useDate), printable(change.status));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile %1: %2")
                           .arg(shownUuid, QString::fromUtf8(e.what())));
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// P1: the rows as they are now, read under the exclusive lock.
Table firstRead(const QString& path, PassStats& stats) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw fileError(file);
    }
    QByteArray bytes;
    {
        core::FileLock lock(file, core::FileLock::Mode::Exclusive);
        const auto locked = Clock::now();
        bytes = core::sharedfile::read(file, lock);
        lock.unlock();
        stats.read_lock = Clock::now() - locked;
    }
    return parseTable(bytes);
}

// P3: re-read under the exclusive lock, apply this pass's changes by UUID and rewrite the file
// in place before the lock is released.
void writePhase(const QString& path, const QHash<QString, Change>& changes, PassStats& stats) {
    QFile file(path);
    // Never create the file: one that has gone away makes the write phase fail.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        throw fileError(file);
    }
    core::FileLock lock(file, core::FileLock::Mode::Exclusive);
    const auto locked = Clock::now();
    const QByteArray bytes = core::sharedfile::read(file, lock);
    Table table = parseTable(bytes);
    if (!table.has_header) {
        throw std::runtime_error("die Datei hat keine Kopfzeile");
    }
    const qsizetype uuidAt = table.header.lastIndexOf(kUuid);
    const qsizetype useDateAt = table.header.lastIndexOf(kUseDate);
    const qsizetype statusAt = table.header.lastIndexOf(kStatus);
    const qsizetype width = table.header.size();

    QByteArray out = core::csv::formatRow(table.header, "\r\n");
    out.reserve(bytes.size() + bytes.size() / 8 + 64);
    for (Row& row : table.rows) {
        if (row.size() > width) {
            throw std::runtime_error(
                QStringLiteral("Zeile mit %1 Feldern unter einer Kopfzeile mit %2 Namen")
                    .arg(row.size())
                    .arg(width)
                    .toStdString());
        }
        while (row.size() < width) {
            row.append(QString());
        }
        if (uuidAt >= 0 && !changes.isEmpty()) {
            const auto change = changes.constFind(row.at(uuidAt));
            if (change != changes.cend()) {
                if (change->use_date && useDateAt >= 0) {
                    row[useDateAt] = *change->use_date;
                }
                if (statusAt >= 0) {
                    row[statusAt] = change->status;
                }
            }
        }
        out += core::csv::formatRow(row, "\r\n");
    }

    core::sharedfile::rewrite(file, lock, out);
    lock.unlock();
    stats.write_lock = Clock::now() - locked;
}

}  // namespace

PassStats run_pass(const PassContext& context) {
    if (!context.path_qrcodes) {
        throw std::runtime_error("kein Pfad für qrcodes.csv");
    }
    PassStats stats;
    const Table table = firstRead(*context.path_qrcodes, stats);

    QHash<QString, Change> changes;
    core::HttpClient client;  // one connection for all lookups of the pass
    for (const Row& row : table.rows) {
        if ((context.stop != nullptr && context.stop->requested()) ||
            !lookUp(client, context, table.header, row, changes, stats)) {
            stats.complete = false;
            break;
        }
    }

    writePhase(*context.path_qrcodes, changes, stats);
    return stats;
}

}  // namespace service
