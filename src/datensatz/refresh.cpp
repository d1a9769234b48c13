/*
 * Refreshes the status columns of the QR-code file from the API, then reloads the QR list.
 * manual_update_qrcodes reads the token and config, reads and parses the file under its lock,
 * checks the needed columns, and looks up each row's UUID through one HTTP client. It keeps a
 * change only for answers whose Status is "verwendet", then rewrites the file once. Lock failures
 * open the lock dialog through RefreshDialogs; other failures are printed and shown as an error.
 * refresh_qr_status skips the update while a periodic one runs, but reloads the list either way.
 */
#include "datensatz/refresh.h"
#include "core/token.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/jsontext.h"
#include "core/qrcodefile.h"
#include "core/statuslookup.h"
#include "core/wait.h"
#include "datensatz/qrrecycleview.h"
#include "datensatz/recordconfig.h"
#include "service/service.h"

#include <QFile>
#include <QJsonObject>

#include <stdexcept>

namespace datensatz {

namespace {

const QString kUuid = QStringLiteral("UUID");
const QString kUsed = QStringLiteral("verwendet");

// Returns the exception rather than throwing it, so call sites read throw failure(...).
std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

// A missing field and a non-string field get separate messages. Both end the whole refresh through
// the outer catch.
QString text(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isUndefined()) {
        throw failure(QStringLiteral("Die Antwort hat kein Feld '%1'.").arg(name));
    }
    if (!value.isString()) {
        throw failure(QStringLiteral("'%1' der Antwort ist kein Text.").arg(name));
    }
    return value.toString();
}

// The change that an answer brings, if any: only "verwendet" (in any case) is taken.
std::optional<core::qrcodes::StatusChange> changeOf(const QJsonValue& answer) {
    if (!answer.isObject()) {
        throw failure(QStringLiteral("Die Antwort ist kein JSON-Objekt."));
    }
    const QJsonObject object = answer.toObject();
    if (!object.contains(QStringLiteral("data"))) {
        throw failure(QStringLiteral("Die Antwort hat kein Feld 'data'."));
    }
    const QJsonObject data = core::statuslookup::member(object, QStringLiteral("data"));
    if (!data.contains(QStringLiteral("attributes"))) {
        throw failure(QStringLiteral("Die Antwort hat kein Feld 'attributes'."));
    }
    const QJsonObject attributes = core::statuslookup::member(data, QStringLiteral("attributes"));
    const QString status =
        core::json::storable(text(attributes, QStringLiteral("Status")), "Status");
    // The comparison ignores case, so "VERWENDET" is taken too, and the status is stored as the
    // answer spelt it.
    if (status.compare(kUsed, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return core::qrcodes::StatusChange{
        core::json::storable(text(attributes, QStringLiteral("updatedAt")), "updatedAt"), status};
}

}  // namespace

void manual_update_qrcodes(const RefreshDialogs& dialogs) {
    try {
        core::console(QStringLiteral("Manuelle Aktualisierung der qrcodes.csv..."));
        const QString token = core::token::read();
        // Without a token nothing is read or shown; only the console line is written.
        if (token.isEmpty()) {
            core::console(
                QStringLiteral("Kein Token vorhanden, kann keine API-Anfragen durchführen."));
            return;
        }
        core::RequestOptions options;
        options.headers = {{"Authorization", "Bearer " + token.toUtf8()}};
        const Config config = read_config();
        options.proxies = config.proxies;
        options.timeout = kRefreshLookupTimeout;
        const QString path = config.path_qrcodes;

        core::qrcodes::Table table;
        try {
            table = core::qrcodes::parseTable(
                core::runBlocking([&path] { return core::qrcodes::readLocked(path); }));
        } catch (const core::FileLockError&) {
            dialogs.show_lock();
            return;
        }
        // Checked before any lookup: the write would refuse the file anyway.
        core::qrcodes::requireColumns(table.header,
                                      QStringList{kUuid} + core::qrcodes::statusColumns());

        core::qrcodes::StatusChanges changes;
        core::HttpClient client;  // one connection for all lookups
        for (const core::csv::Row& row : table.rows) {
            const std::optional<QString> uuid = core::qrcodes::field(table.header, row, kUuid);
            // A row without a UUID ends the whole refresh, and no change gathered so far is
            // written.
            if (!uuid) {
                throw failure(QStringLiteral("Eine Zeile hat kein Feld 'UUID'."));
            }
            const auto failedLookup = [&](const char* error) {
                const QString message =
                    QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: %2")
                        .arg(*uuid, QString::fromUtf8(error));
                core::console(message);
                dialogs.show_error(message);
            };
            QJsonValue answer;
            try {
                answer = core::runBlocking([&] {
                    return core::statuslookup::find(client, config.api_url, *uuid, options);
                });
            } catch (const core::statuslookup::LookupFailed& e) {
                failedLookup(e.what());
                // Without any answer the next lookups would each wait for the same failure.
                if (!e.answered()) {
                    break;
                }
                continue;
            }
            try {
                // changeOf's runtime errors for a malformed answer are not UnfitText. They pass
                // this catch and end the refresh without a write.
                if (const auto change = changeOf(answer)) {
                    changes.insert(*uuid, *change);
                }
            } catch (const core::json::UnfitText& e) {
                // Nothing of it goes into the file; the other lines go on.
                failedLookup(e.what());
            }
        }

        try {
            // The rewrite takes the lock anew. If it cannot, the lock dialog opens and the
            // gathered changes are dropped.
            core::runBlocking([&] { core::qrcodes::rewriteStatus(path, changes); });
        } catch (const core::FileLockError&) {
            dialogs.show_lock();
            return;
        }
        core::console(QStringLiteral("Manuelle Aktualisierung abgeschlossen."));
    } catch (const std::exception& e) {
        const QString message =
            QStringLiteral("Fehler bei der manuellen Aktualisierung der qrcodes.csv: %1")
                .arg(QString::fromUtf8(e.what()));
        core::console(message);
        dialogs.show_error(message);
    }
}

void refresh_qr_status(QRRecycleView& qr_rv, const RefreshDialogs& dialogs) {
    // While service::is_updating is set, the file is left to the periodic update.
    if (service::is_updating) {
        core::console(
            QStringLiteral("Regelmäßiges Update läuft, manuelle Aktualisierung übersprungen."));
    } else {
        core::console(QStringLiteral("Manuelle Aktualisierung der qrcodes.csv..."));
        manual_update_qrcodes(dialogs);
        core::console(QStringLiteral("Manuelle Aktualisierung abgeschlossen."));
    }
    // reload answers its own failures, so this runs after either branch without further guarding.
    qr_rv.reload();
}

}  // namespace datensatz
