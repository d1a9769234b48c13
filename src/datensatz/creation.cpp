/*
 * Creates a new QR code for the shown resident. The creation dialog keeps two collector options
 * that exclude each other, plus a name. Its "Erstellen" calls back into QrCodeCreation, which
 * checks the choice, closes the dialog and runs create_qr_code. That reads the token and the
 * owner, POSTs a fresh UUID to the web API while the window waits, and on a 200 answer builds the
 * file line from the answer's createdAt. The line is appended under the file lock: a lock failure
 * opens a retry dialog, and every other outcome either reloads the list or reports the code as
 * registered but not stored.
 */
#include "datensatz/creation.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/http.h"
#include "core/jsontext.h"
#include "core/logtext.h"
#include "core/qrcodefile.h"
#include "core/wait.h"
#include "datensatz/qrrecycleview.h"
#include "datensatz/recordconfig.h"
#include "service/service.h"

#include <QJsonObject>
#include <QUuid>

namespace datensatz {

namespace {

const QUrl kCreateView(QStringLiteral("qrc:/Zelvar/datensatz/CreateDialog.qml"));

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// data.attributes.createdAt of a 200 answer; nothing when the answer does not hold a non-empty
// text there that the QR-code file can take, with the reason in `missing`.
std::optional<QString> creationTime(const core::HttpResponse& response, QString* missing) {
    QJsonValue json;
    try {
        // json() throws HttpError for a body that is not JSON; catching it here turns that into a
        // reason in `missing` instead of letting it reach create_qr_code's outer handler.
        json = response.json();
    } catch (const core::HttpError&) {
        *missing = QStringLiteral("Die Antwort der API ist kein JSON.");
        return std::nullopt;
    }
    // toObject on a value that is not an object gives an empty object, and value on a missing key
    // gives an undefined value, so a gap anywhere on the path fails the isString check below.
    const QJsonValue createdAt = json.toObject()
                                     .value(QStringLiteral("data"))
                                     .toObject()
                                     .value(QStringLiteral("attributes"))
                                     .toObject()
                                     .value(QStringLiteral("createdAt"));
    if (!createdAt.isString() || createdAt.toString().isEmpty()) {
        *missing = QStringLiteral("Die Antwort der API enthält keine Erstellungszeit.");
        return std::nullopt;
    }
    try {
        // The text passes through core::json::storable under the name createdAt; if it throws
        // UnfitText, that message becomes the reason.
        return core::json::storable(createdAt.toString(), "createdAt");
    } catch (const core::json::UnfitText& e) {
        *missing = QStringLiteral("Die Erstellungszeit der API ist ungültig: %1.")
                       .arg(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

}  // namespace

CreateDialog::CreateDialog(QrCodeCreation* creation, QObject* parent)
    : DialogModel(kCreateView, parent), creation_(creation) {}

// Any option other than 1 is taken as 2. Ticking 2 while 1 is ticked gives option2_ true and
// option1_ false; unticking touches only the changed box, so both can end up false.
void CreateDialog::on_checkbox_active(int option, bool value) {
    bool& changed = option == 1 ? option1_ : option2_;
    bool& other = option == 1 ? option2_ : option1_;
    changed = value;
    if (value) {
        other = false;
    }
    // Emitted on every call, even when nothing changed, because option1, option2 and name_enabled
    // all notify through this one signal.
    emit optionsChanged();
}

void CreateDialog::set_name(const QString& text) {
    if (text != name_) {
        name_ = text;
        emit nameChanged();
    }
}

void CreateDialog::handle_qr_code_creation() {
    creation_->handle_qr_code_creation();
}

QrCodeCreation::QrCodeCreation(Screen screen, QObject* parent)
    : QObject(parent), screen_(std::move(screen)) {}

QrCodeCreation::~QrCodeCreation() = default;

void QrCodeCreation::create_qr_code_dialog() {
    // Any earlier dialog goes to retireDialog before it is replaced, so each opening starts with
    // both options unticked and an empty name.
    retireDialog(dialog_);
    dialog_ = std::make_unique<CreateDialog>(this);
    dialog_->open();
}

void QrCodeCreation::handle_qr_code_creation() {
    CreateDialog* dialog = dialog_.get();
    // Null when no dialog has been opened yet.
    if (dialog == nullptr) {
        return;
    }
    if (!dialog->option1() && !dialog->option2()) {
        screen_.show_alert_dialog(QStringLiteral("Bitte wählen Sie eine Option aus."));
        return;
    }
    // Trimmed first, so a name of only spaces counts as empty and raises the alert below while
    // option 2 is ticked.
    const QString name = dialog->name_field().trimmed();
    if (dialog->option2() && name.isEmpty()) {
        screen_.show_alert_dialog(
            QStringLiteral("Bitte geben Sie den Namen des alternativen Abholers ein."));
        return;
    }
    // The choice is read into locals before dismiss, and create_qr_code works only from them. The
    // name is passed only with option 2; otherwise an empty text goes in.
    const bool option1 = dialog->option1();
    const bool option2 = dialog->option2();
    dialog->dismiss();
    create_qr_code(option1, option2, option2 ? name : QString());
}

void QrCodeCreation::create_qr_code(bool option1_selected, bool /*option2_selected*/,
                                    const QString& alternative_picker_name) {
    try {
        // Without a token, the alert is shown and nothing is sent.
        const std::optional<QString> token = service::read_token();
        if (!token) {
            screen_.show_alert_dialog(QStringLiteral(
                "Das Token kann nicht gelesen werden. Bitte melden Sie sich erneut an."));
            return;
        }
        // Made here, before the request: lowercase and without braces, in the 8-4-4-4-12 form, 36
        // characters. The same value goes into the body and into the file line.
        const QString new_uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        const std::optional<QString> owner = screen_.owner_uuid();
        // Counted in characters, not UTF-16 units.
        if (!owner || owner->toUcs4().size() != 36) {
            core::console(QStringLiteral("Fehler: OwnerUUID ist ungültig oder fehlt."));
            screen_.show_alert_dialog(QStringLiteral("OwnerUUID ist ungültig oder fehlt."));
            return;
        }
        const Config config = read_config();

        core::RequestOptions options;
        // The bearer header is built from the token's UTF-8 bytes.
        options.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
        options.proxies = config.proxies;
        // The member timeout, kCreationTimeout (30 s) unless changed, bounds the POST.
        options.timeout = timeout;
        const QString url = config.api_url + QStringLiteral("/api/qr-codes");
        const QByteArray body = core::json::creationBody(new_uuid);
        core::HttpResponse response;
        try {
            // The HttpClient is made inside the blocking call for this one request. Only HttpError
            // is handled here; any other exception reaches the outer catch.
            response = core::runBlocking([&] {
                core::HttpClient client;
                return client.postJson(url, body, options);
            });
        } catch (const core::HttpError& e) {
            core::logError(QStringLiteral("Fehler beim Senden an die API: %1").arg(errorText(e)));
            // The seconds are shown through arg(double): 30000 ms shows as 30, and 1500 ms as 1.5.
            const QString reason =
                e.kind() == core::HttpError::Kind::Timeout
                    ? QStringLiteral("Die API hat nicht innerhalb von %1 Sekunden geantwortet.")
                          .arg(std::chrono::duration<double>(timeout).count())
                    : errorText(e);
            screen_.show_alert_dialog(QStringLiteral("Fehler beim Senden an die API: ") + reason);
            return;
        }

        // The body is rendered once through reprBytes and used for both the console line and the
        // alert.
        const QString shownBody = core::logtext::reprBytes(response.body);
        // Any status other than exactly 200 ends here, with the shown body as the alert text.
        if (response.status != 200) {
            core::console(QStringLiteral("Fehler: ") + shownBody);
            screen_.show_alert_dialog(QStringLiteral("Fehler beim Senden an die API: ") +
                                      shownBody);
            return;
        }
        core::console(QStringLiteral("Erfolgreich an die API gesendet."));
        core::console(QStringLiteral("Erfolgreich: ") + shownBody);

        // Option 1 stores kInPerson as the collector; otherwise the name from the dialog is
        // stored.
        const QString collector =
            option1_selected ? core::qrcodes::kInPerson : alternative_picker_name;
        QString missing;
        const std::optional<QString> created_at = creationTime(response, &missing);
        // Column order is code, owner, createdAt, kNoUseDate, kValid, collector. The row is built
        // even without a creation time, so that not_stored can log it with an empty createdAt.
        core::csv::Row new_qr_code{new_uuid,
                                   *owner,
                                   created_at.value_or(QString()),
                                   core::qrcodes::kNoUseDate,
                                   core::qrcodes::kValid,
                                   collector};
        if (!created_at) {
            // The web API holds the code now; without a creation time it cannot be listed.
            not_stored(new_qr_code, missing);
            return;
        }
        core::console(QStringLiteral("CreatedAt: ") + *created_at);
        store(config.path_qrcodes, new_qr_code);
    } catch (const std::exception& e) {
        // Reached by failures outside the POST, such as reading the token or the config. Such an
        // exception can also come after the code was registered.
        core::logError(QStringLiteral("Fehler beim Erstellen des QR-Codes: %1").arg(errorText(e)));
        screen_.show_alert_dialog(QStringLiteral("Fehler beim Erstellen des QR-Codes: ") +
                                  errorText(e));
    }
}

// Only a successful append reloads the list. A lock failure goes to offer_retry, and every other
// failure is reported through not_stored.
void QrCodeCreation::store(const QString& path, const core::csv::Row& line) {
    try {
        core::runBlocking([&] { core::qrcodes::append(path, line); });
    } catch (const core::FileLockError&) {
        offer_retry(path, line);
        return;
    } catch (const std::exception& e) {
        not_stored(line, errorText(e));
        return;
    }
    screen_.qr_rv->reload();
}

void QrCodeCreation::offer_retry(const QString& path, const core::csv::Row& line) {
    // Set once the line is stored or its failure reported; closing the dialog otherwise reports
    // the code as not stored.
    auto settled = std::make_shared<bool>(false);
    // Both lambdas copy path, line and the shared flag, so they keep working after this method
    // returns. The callback runs again for each retry, and the dialog stays open while the file is
    // still locked.
    LockDialog* lockDialog = show_lock_dialog(this, [this, path, line, settled](LockDialog* d) {
        try {
            core::runBlocking([&] { core::qrcodes::append(path, line); });
        } catch (const core::FileLockError&) {
            return;  // still locked: the dialog stays for another try
        } catch (const std::exception& e) {
            *settled = true;
            // settled is already true here, so if dismiss makes isOpenChanged fire, the close
            // handler stays silent and the outcome is reported once.
            d->dismiss();
            not_stored(line, errorText(e));
            return;
        }
        *settled = true;
        d->dismiss();
        screen_.qr_rv->reload();
    });
    // Fires on every change of the dialog's open state; only a close before success or a reported
    // failure counts as the lock winning.
    connect(lockDialog, &DialogModel::isOpenChanged, this, [this, lockDialog, line, settled] {
        if (!lockDialog->isOpen() && !*settled) {
            *settled = true;
            not_stored(line, QStringLiteral("Die QR-Code-Datei ist gesperrt."));
        }
    });
}

void QrCodeCreation::not_stored(const core::csv::Row& line, const QString& reason) {
    // The log keeps the whole line through repr, while the alert names only the code from the Uuid
    // column, so the line can still be recovered from the log.
    core::logError(QStringLiteral("QR-Code registriert, aber nicht gespeichert (%1): %2")
                       .arg(reason, core::logtext::repr(line)));
    screen_.show_alert_dialog(
        QStringLiteral("Der QR-Code %1 wurde bei der API registriert, konnte aber nicht "
                       "gespeichert werden: %2")
            .arg(line.value(core::qrcodes::Uuid), reason));
}

// Every message gets the title "Fehlende Daten", API errors included. An exception while showing
// the dialog is only logged, never passed on.
void show_alert_dialog(QObject* parent, const QString& message) {
    try {
        show_message_dialog(parent, QStringLiteral("Fehlende Daten"), message);
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Anzeigen des Alert-Dialogs: %1").arg(errorText(e)));
    }
}

}  // namespace datensatz
