/*
 * Shows one resident's fields as an editable grid beside the list of the resident's QR codes; both
 * are keyed by the UUID entry of the resident's map. update_details sets the map and the owner and
 * reloads the list. edit_data, set_edit_text, save_details and cancel_edit drive the grid's edit
 * cycle, and save_details writes the edited fields into the resident's row of the database file.
 * The certificate starter and the creation helper are made on first use and reach the screen's
 * state through lambdas, so they read the current owner, selection and details at each call.
 */
#include "datensatz/datensatzscreen.h"

#include "core/displaytext.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "datensatz/qrcard.h"
#include "datensatz/recordconfig.h"
#include "datensatz/refresh.h"
#include "sharedscreen/sharedscreenmanager.h"

#include <stdexcept>

namespace datensatz {

namespace {

// The map key of the resident's UUID. It is left out of the grid and the edit texts and serves as
// the owner of the listed codes.
const QString kUuid = QStringLiteral("UUID");

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

DatensatzScreen::DatensatzScreen(QObject* parent)
    : ResizableScreen(QUrl(QStringLiteral("qrc:/Zelvar/datensatz/DatensatzScreen.qml")), parent) {
    setName(QStringLiteral("datensatz_screen"));
    // selected_owner_uuid has no value yet here; update_details gives the list its owner later.
    qr_rv = new QRRecycleView(get_selected_owner_uuid(), this);
    collector_edit = new CollectorEdit(qr_rv, this);
    // A QR-code file that cannot be read at sign-in must not cost the screen for the rest of the
    // process: the list starts empty and the next hand-over reads the file again.
    try {
        qr_rv->load_qr_data();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der QR-Code-Daten: %1").arg(errorText(e)));
    }
}

QVariantList DatensatzScreen::details() const {
    QVariantList rows;
    if (!details_dict) {
        return rows;
    }
    // Rows skip kUuid in map order, just as update_details_grid fills editTexts_, so row n here
    // pairs with edit text n. save_details relies on that pairing.
    for (const auto& [key, value] : details_dict->fields) {
        if (key != kUuid) {
            rows.append(QVariantMap{{QStringLiteral("key"), key},
                                    {QStringLiteral("value"), value},
                                    {QStringLiteral("shown"), core::displayText(value)},
                                    {QStringLiteral("build"), build_}});
        }
    }
    return rows;
}

void DatensatzScreen::on_enter() {
    try {
        ResizableScreen::on_enter();
        core::console(QStringLiteral("Entering DatensatzScreen"));
        title = QStringLiteral("Dashboard Zelvar - Datensatz");
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Betreten des DatensatzScreens: %1").arg(errorText(e)));
    }
}

void DatensatzScreen::go_back() {
    SharedScreenManager& sm = sharedscreen::shared_sm();
    // The direction is set to "right" only for this switch. The reset to "left" sits after the
    // catch, so it happens even when setCurrent throws.
    sm.setTransitionDirection(QStringLiteral("right"));
    try {
        sm.setCurrent(QStringLiteral("main_screen"));
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Wechsel zur Übersicht: %1").arg(errorText(e)));
    }
    sm.setTransitionDirection(QStringLiteral("left"));
}

void DatensatzScreen::edit_data() {
    core::console(QStringLiteral("Datensatz bearbeiten wurde gedrückt"));
    // Rebuilding the grid refills the edit texts from the map, so edits left unsaved earlier are
    // dropped.
    update_details_grid(true);
}

void DatensatzScreen::update_details(const residents::ResidentMap& map) {
    // The owner is set before the grid and the list are rebuilt. The list gets the new owner
    // before it loads, and any load failure is thrown to the caller.
    details_dict = map;
    selected_owner_uuid = map.value(kUuid);
    update_details_grid(false);
    qr_rv->owner_uuid = selected_owner_uuid;
    qr_rv->load_qr_data();
}

void DatensatzScreen::update_details_grid(bool edit_mode) {
    // The texts are rebuilt from the map. A map without a UUID key leaves the earlier owner in
    // place.
    editTexts_.clear();
    if (details_dict) {
        for (const auto& [key, value] : details_dict->fields) {
            if (key == kUuid) {
                selected_owner_uuid = value;
            } else {
                editTexts_ << value;
            }
        }
    }
    editMode_ = edit_mode;
    // Each rebuild increases build_ by one (3 becomes 4), and every row carries the new number.
    ++build_;
    emit detailsChanged();
}

void DatensatzScreen::set_edit_text(int row, const QString& text) {
    // Rows outside the texts are ignored; with 5 texts, row 5 changes nothing.
    if (row >= 0 && row < editTexts_.size()) {
        editTexts_[row] = text;
    }
}

void DatensatzScreen::save_details() {
    core::console(QStringLiteral("Details gespeichern..."));
    // With no map yet, an empty one is made: nothing is merged, nothing is written, and the save
    // still counts as a success.
    if (!details_dict) {
        details_dict.emplace();
    }
    // The grid shows the map's entries other than the UUID, in map order.
    QList<std::pair<QString, QString>> updated;
    qsizetype row = 0;
    for (auto& [key, value] : details_dict->fields) {
        // Each entry other than UUID takes the next text; entries past the last text keep their
        // values. For a map of Name, UUID, Zimmer and texts "A", "12": Name becomes A and Zimmer
        // becomes 12. The map keeps these values even when the write below fails.
        if (key != kUuid && row < editTexts_.size()) {
            value = editTexts_.at(row++);
            updated.append({key, value});
        }
    }
    try {
        const QString path = read_config().path_database;
        // Without a resident there is no row to change.
        if (selected_owner_uuid) {
            bool matched = false;
            // The callback gets the file's header names and the resident's fields. It writes each
            // edited value into the column named by its key. A missing column or a row too short
            // for it throws, which ends up as the save error below.
            residents::rewriteRow(
                path, *selected_owner_uuid,
                [&updated](const QStringList& headers, QStringList& fields) {
                    for (const auto& [name, text] : updated) {
                        const qsizetype column = headers.indexOf(name);
                        if (column < 0) {
                            throw std::runtime_error(
                                QStringLiteral("Die Spalte %1 fehlt in der Kopfzeile.")
                                    .arg(name)
                                    .toStdString());
                        }
                        if (column >= fields.size()) {
                            throw std::runtime_error(
                                QStringLiteral("Die Zeile des Bewohners hat kein Feld %1.")
                                    .arg(name)
                                    .toStdString());
                        }
                        fields[column] = text;
                    }
                },
                &matched);
        }
    } catch (const core::FileLockError&) {
        // The retry closes the lock dialog and runs the whole save again. The texts are unchanged,
        // so it merges and writes the same values.
        show_lock_dialog(this, [this](LockDialog* dialog) {
            dialog->dismiss();
            save_details();
        });
        return;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern der Details: %1").arg(errorText(e)));
        show_error_dialog(
            this,
            QStringLiteral("Die Details konnten nicht gespeichert werden: %1").arg(errorText(e)));
        return;
    }
    core::console(QStringLiteral("Details erfolgreich gespeichert."));
    // Edit mode ends only here, after a successful save; after an error the grid stays in edit
    // mode.
    update_details_grid(false);
}

void DatensatzScreen::cancel_edit() {
    core::console(QStringLiteral("Bearbeitung abgebrochen."));
    update_details_grid(false);
}

void DatensatzScreen::refresh_qr_status() {
    // The refresh reports errors through an error dialog and asks the list to show its retry
    // dialog.
    datensatz::refresh_qr_status(*qr_rv,
                                 {[this](const QString& text) { show_error_dialog(this, text); },
                                  [this] { qr_rv->show_retry_dialog(); }});
}

void DatensatzScreen::generate_pdf() {
    certificate()->generate_pdf();
}

QStringList DatensatzScreen::selected_uuids() const {
    QStringList uuids;
    for (int entry = 0; entry < qr_rv->count(); ++entry) {
        if (!qr_rv->is_ticked(entry)) {
            continue;
        }
        // What the entry's card answers: the code, or else the first shown field that reads as a
        // UUID (the second field, the owner, is not shown).
        const QStringList parts = qr_rv->entry_text(entry).split(QLatin1Char(','));
        // Index 1 is skipped as the owner. For "Name, owner-UUID, code-UUID", the third part is
        // taken; only the first match counts, and an entry with no match adds nothing.
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString part = parts.at(i).trimmed();
            if (i != 1 && QRCard::reads_as_uuid(part)) {
                uuids << part;
                break;
            }
        }
    }
    return uuids;
}

CertificateStarter* DatensatzScreen::certificate() {
    // Made once and parented to the screen. staff_names reads the config anew at each call, and
    // details hands over an empty map while no resident is set.
    if (certificate_ == nullptr) {
        CertificateStarter::Screen screen;
        screen.selected_uuids = [this] { return selected_uuids(); };
        screen.details = [this] { return details_dict.value_or(residents::ResidentMap()); };
        screen.staff_names = [] {
            const Config config = read_config();
            return std::pair(config.firstname, config.lastname);
        };
        screen.show_alert_dialog = [this](const QString& message) { show_alert_dialog(message); };
        certificate_ = new CertificateStarter(std::move(screen), this);
    }
    return certificate_;
}

void DatensatzScreen::create_qr_code(bool option1_selected, bool option2_selected,
                                     const QString& alternative_picker_name) {
    creation()->create_qr_code(option1_selected, option2_selected, alternative_picker_name);
}

void DatensatzScreen::show_alert_dialog(const QString& message) {
    datensatz::show_alert_dialog(this, message);
}

void DatensatzScreen::create_qr_code_dialog() {
    creation()->create_qr_code_dialog();
}

// Made once and parented to the screen. The owner is read through the lambda at each creation, so
// a later update_details applies; the list pointer is fixed because the constructor makes the
// list.
QrCodeCreation* DatensatzScreen::creation() {
    if (creation_ == nullptr) {
        QrCodeCreation::Screen screen;
        screen.owner_uuid = [this] { return get_selected_owner_uuid(); };
        screen.show_alert_dialog = [this](const QString& message) { show_alert_dialog(message); };
        screen.qr_rv = qr_rv;
        creation_ = new QrCodeCreation(std::move(screen), this);
    }
    return creation_;
}

}  // namespace datensatz
