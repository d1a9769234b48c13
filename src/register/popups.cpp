/*
 * Dialog models for adding and editing residents. AddEntryPopup holds one text per list column
 * with town and postcode preset; a save checks that no field is blank, appends a row with a fresh
 * UUID to the resident file under the lock, adds it to the list and closes. A held lock shows a
 * lock dialog instead, and its retry closes that dialog and saves again. EditEntryPopup copies a
 * stored row, keeps its UUID and hands the edited row to the list's save_to_csv. Failures in the
 * handlers are logged and leave the dialog open.
 */
#include "register/popups.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "register/residentfile.h"
#include "register/rv.h"

#include <QUuid>

#include <stdexcept>

namespace residents {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The two RegisterMessage views; only the lock view is wired to retry.
const QUrl kAlertView(QStringLiteral("qrc:/Zelvar/register/MissingDataAlert.qml"));
const QUrl kLockView(QStringLiteral("qrc:/Zelvar/register/FileLockedDialog.qml"));

}  // namespace

RegisterMessage::RegisterMessage(const QUrl& view, const QString& title, const QString& text,
                                 QObject* parent)
    : DialogModel(view, parent), title_(title), text_(text) {}

AddEntryPopup::AddEntryPopup(RV* rv, QObject* parent)
    : DialogModel(QUrl(QStringLiteral("qrc:/Zelvar/register/AddEntryPopup.qml")), parent),
      rv_(rv),
      columns_(rv->columns()) {
    // texts_ runs parallel to columns_, one text per column at the same index; a preset applies
    // only where the column name matches exactly.
    for (const QString& column : columns_) {
        // The office's own town.
        if (column == QStringLiteral("Ort")) {
            texts_.append(QStringLiteral("Morlenbrück"));
        } else if (column == QStringLiteral("Postleitzahl")) {
            texts_.append(QStringLiteral("05318"));
        } else {
            texts_.append(QString());
        }
    }
}

AddEntryPopup::~AddEntryPopup() = default;

void AddEntryPopup::set_text(int column, const QString& text) {
    // An index out of range is ignored, and unchanged text emits nothing.
    if (column >= 0 && column < texts_.size() && texts_[column] != text) {
        texts_[column] = text;
        emit textsChanged();
    }
}

QString AddEntryPopup::text(const QString& column) const {
    const qsizetype i = columns_.indexOf(column);
    // A column that is not in the list gives an empty string.
    return i < 0 ? QString() : texts_[i];
}

bool AddEntryPopup::validate_fields() {
    try {
        for (qsizetype i = 0; i < columns_.size(); ++i) {
            // Whitespace alone counts as empty, and only the first empty field in column order is
            // reported. Example: Vorname "  " gives the alert "Bitte füllen Sie das Feld 'Vorname'
            // aus.".
            if (texts_[i].trimmed().isEmpty()) {
                show_alert_dialog(
                    QStringLiteral("Bitte füllen Sie das Feld '%1' aus.").arg(columns_[i]));
                return false;
            }
        }
        return true;
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler bei der Validierung der Felder: %1").arg(errorText(e)));
        return false;
    }
}

void AddEntryPopup::show_alert_dialog(const QString& message) {
    try {
        // The earlier alert is retired before its owner is replaced, so one alert object at a time
        // is held.
        retireDialog(alert_dialog);
        alert_dialog = std::make_unique<RegisterMessage>(kAlertView,
                                                         QStringLiteral("Fehlende Daten"), message);
        alert_dialog->open();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Anzeigen des Alarmdialogs: %1").arg(errorText(e)));
    }
}

void AddEntryPopup::save_entry() {
    try {
        if (!validate_fields()) {
            return;
        }
        // A new UUID for each attempt, lower case and without braces, so a retry after a lock
        // writes a UUID different from the failed attempt's.
        const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
        emit uuid_attempted(uuid);
        // The UUID first, then the fields in column order, which is the layout the file and the
        // list keep.
        const QStringList new_entry = QStringList{uuid} + texts_;
        const QString path = residentFilePath();
        try {
            // Only a lock error leads to the retry dialog; any other failure reaches the outer
            // catch, is logged, and the popup stays open.
            appendRow(path, new_entry);
        } catch (const core::FileLockError& e) {
            core::logError(QString::fromUtf8(e.what()));
            show_retry_dialog();
            return;
        }
        // When the list is gone the row is still written and the dialog still closes.
        if (rv_ != nullptr) {
            rv_->append_original(new_entry);
            rv_->update_table();
        }
        // Reached only after a successful write; a failed validation or write leaves the entered
        // texts in place.
        dismiss_dialog();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern des Eintrags: %1").arg(errorText(e)));
    }
}

void AddEntryPopup::show_retry_dialog() {
    try {
        retireDialog(retry_dialog);
        retry_dialog = std::make_unique<RegisterMessage>(
            kLockView, QStringLiteral("Datei gesperrt"),
            QStringLiteral("Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte "
                           "versuchen Sie es später erneut."));
        RegisterMessage* dialog = retry_dialog.get();
        // The connection uses this popup as context and captures the dialog, so retry knows which
        // dialog to close.
        connect(dialog, &RegisterMessage::retry, this,
                [this, dialog] { retry_save_entry(dialog); });
        retry_dialog->open();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Anzeigen des Wiederholungsdialogs: %1").arg(errorText(e)));
    }
}

void AddEntryPopup::retry_save_entry(DialogModel* dialog_instance) {
    try {
        if (dialog_instance != nullptr) {
            dialog_instance->dismiss();
        }
        // A second lock opens a new retry dialog, which retires this one.
        save_entry();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim erneuten Speichern des Eintrags: %1").arg(errorText(e)));
    }
}

void AddEntryPopup::dismiss_dialog() {
    try {
        dismiss();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Schließen des Dialogs: %1").arg(errorText(e)));
    }
}

EditEntryPopup::EditEntryPopup(RV* rv, const QStringList& card_data, QObject* parent)
    : DialogModel(QUrl(QStringLiteral("qrc:/Zelvar/register/EditEntryPopup.qml")), parent),
      rv_(rv),
      card_data_(card_data),
      columns_(rv->columns()) {
    // The row needs the UUID plus one value per column: seven columns need eight values, and
    // values beyond that are ignored.
    if (card_data.size() < columns_.size() + 1) {
        throw std::out_of_range(QStringLiteral("die Zeile hat nur %1 Werte statt %2")
                                    .arg(card_data.size())
                                    .arg(columns_.size() + 1)
                                    .toStdString());
    }
    uuid_ = card_data.front();
    for (qsizetype i = 0; i < columns_.size(); ++i) {
        texts_.append(card_data[i + 1]);
    }
}

void EditEntryPopup::set_text(int column, const QString& text) {
    if (column >= 0 && column < texts_.size() && texts_[column] != text) {
        texts_[column] = text;
        emit textsChanged();
    }
}

void EditEntryPopup::save_entry() {
    try {
        // The UUID is put back first, as the stored row holds it.
        const QStringList updated_entry = QStringList{uuid_} + texts_;
        if (rv_ == nullptr) {
            throw std::runtime_error("die Liste besteht nicht mehr");
        }
        rv_->save_to_csv(updated_entry);
        // Closes only after save_to_csv returns; a throw keeps the dialog open with its texts.
        dismiss();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern des bearbeiteten Eintrags: %1")
                           .arg(errorText(e)));
    }
}

void EditEntryPopup::dismiss_dialog() {
    try {
        dismiss();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Schließen des Bearbeitungsdialogs: %1").arg(errorText(e)));
    }
}

}  // namespace residents
