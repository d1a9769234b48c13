/*
 * Runs one pass of the QR code status synchronisation. qrcodes.csv is read under an exclusive lock
 * and parsed, its header is checked for the status columns, and each row's code is looked up at
 * the web API over a single HttpClient. Rows whose code the API reports as used or invalid become
 * entries of a StatusChanges keyed by UUID, and rewriteStatus writes them back together with the
 * bytes of the first read. A stop, checked before each row or ending a lookup, cuts the loop
 * short, but the changes found so far are still written. PassStats counts lookups and changes and
 * times both locks.
 */
#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/http.h"
#include "core/jsontext.h"
#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "core/statuslookup.h"
#include "service/logging.h"
#include "service/service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <stdexcept>
#include <vector>

namespace service {

namespace {

using core::csv::Row;
using core::qrcodes::field;

const QString kUuid = QStringLiteral("UUID");
const QString kStatus = QStringLiteral("Status");
const QString kUseDate = QStringLiteral("UseDate");

using core::logtext::printable;

// Compared in lower case, so "Verwendet" and "VERWENDET" count too; an empty status is never
// closed.
bool isClosed(const QString& status) {
    const QString lower = status.toLower();
    return lower == QStringLiteral("verwendet") || lower == QStringLiteral("ungültig");
}

// P2 for one row; adds to `changes` when the web API reports the code as used or invalid.
// False when the stop ended the lookup: the pass goes no further.
bool lookUp(core::HttpClient& client, const PassContext& context, const Row& header, const Row& row,
            core::qrcodes::StatusChanges& changes, PassStats& stats) {
    const std::optional<QString> uuid = field(header, row, kUuid);
    // Used in every log line, so a row without a UUID still shows as "None".
    const QString shownUuid = uuid ? printable(*uuid) : QStringLiteral("None");
    try {
        const std::optional<QString> status = field(header, row, kStatus);
        if (!status) {
            // Thrown into the catch at the end: the row is logged and the pass goes on.
            throw std::runtime_error("die Zeile hat kein Feld 'Status'");
        }
        // Codes that are already closed need no lookup and are not counted in stats.lookups.
        if (isClosed(*status)) {
            qCInfo(lcService).noquote()
                << QStringLiteral("QR-Code bereits verwendet oder ungültig: %1").arg(shownUuid);
            return true;
        }
        if (!uuid || uuid->isEmpty()) {
            core::logError(QStringLiteral("Keine UUID in der Zeile: %1")
                               .arg(core::logtext::reprRecord(header, row)));
            return true;
        }

        core::RequestOptions options;
        options.headers = {{"Authorization", "Bearer " + context.token.toUtf8()}};
        options.proxies = context.proxies;
        options.timeout = context.lookup_timeout;
        options.stop = context.stop;
        QJsonValue answer;
        try {
            // Counted before the request, so failed lookups count as well.
            ++stats.lookups;
            answer = core::statuslookup::find(client, context.api_url, *uuid, options);
        } catch (const core::HttpError&) {
            // An HttpError is taken as the stop ending the request; returning false ends the pass.
            return false;  // stopped
        } catch (const core::statuslookup::LookupFailed& e) {
            core::logError(QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: %2")
                               .arg(shownUuid, QString::fromUtf8(e.what())));
            return true;
        }

        if (!answer.isObject()) {
            throw std::runtime_error("die Antwort ist kein JSON-Objekt");
        }
        const QJsonObject attributes = core::statuslookup::member(
            core::statuslookup::member(answer.toObject(), QStringLiteral("data")),
            QStringLiteral("attributes"));
        const QJsonValue statusValue = attributes.value(QStringLiteral("Status"));
        QString newStatus;
        // A missing Status leaves newStatus empty, which isClosed rejects, so the row stays
        // unchanged.
        if (!statusValue.isUndefined()) {
            if (!statusValue.isString()) {
                throw std::runtime_error("'Status' ist kein Text");
            }
            newStatus = core::json::storable(statusValue.toString(), "Status");
        }
        // Only a change to used or invalid is recorded; any other status leaves the row as it is.
        if (!isClosed(newStatus)) {
            return true;
        }

        core::qrcodes::StatusChange change;
        change.status = newStatus;
        // Three cases: no updatedAt leaves use_date unset, null sets it to an empty string, and
        // text stores it; any other JSON type throws.
        if (attributes.contains(QStringLiteral("updatedAt"))) {
            const QJsonValue updatedAt = attributes.value(QStringLiteral("updatedAt"));
            if (updatedAt.isNull()) {
                change.use_date = QString();
            } else if (updatedAt.isString()) {
                change.use_date = core::json::storable(updatedAt.toString(), "updatedAt");
            } else {
                throw std::runtime_error("'updatedAt' ist kein Text");
            }
        }
        changes.insert(*uuid, change);
        ++stats.changes;
        const QString useDate =
            change.use_date ? *change.use_date : field(header, row, kUseDate).value_or(QString());
        qCInfo(lcService).noquote()
            << QStringLiteral("Zeile aktualisiert: UUID=%1, UseDate=%2, Status=%3")
                   .arg(shownUuid, printable(useDate), printable(change.status));
    } catch (const std::exception& e) {
        // Any failure within a row ends here, and the pass still goes on, because the function
        // returns true.
        core::logError(QStringLiteral("Allgemeiner Fehler bei der Verarbeitung der Zeile %1: %2")
                           .arg(shownUuid, QString::fromUtf8(e.what())));
    }
    return true;
}

}  // namespace

PassStats run_pass(const PassContext& context) {
    // Checked before any lock is taken.
    if (!context.path_qrcodes) {
        throw std::runtime_error("kein Pfad für qrcodes.csv");
    }
    PassStats stats;
    const QByteArray firstRead = core::qrcodes::readLocked(
        *context.path_qrcodes, core::FileLock::Mode::Exclusive, &stats.read_lock);
    const core::qrcodes::Table table = core::qrcodes::parseTable(firstRead);
    // A header without them fails the pass before any lookup: the write would refuse the file.
    core::qrcodes::requireColumns(table.header, core::qrcodes::statusColumns());

    core::qrcodes::StatusChanges changes;
    core::HttpClient client;  // one connection for all lookups of the pass
    for (const Row& row : table.rows) {
        // The stop is checked before each row, so a stop between lookups ends the pass without
        // another request.
        if ((context.stop != nullptr && context.stop->requested()) ||
            !lookUp(client, context, table.header, row, changes, stats)) {
            stats.complete = false;
            break;
        }
    }

    // Written even after a stop, with whatever was found; firstRead goes to the write phase along
    // with the changes.
    stats.write_lock = core::qrcodes::rewriteStatus(*context.path_qrcodes, changes, firstRead);
    return stats;
}

}  // namespace service
