/*
 * Backs the collector edit of the QR cards. open_edit_dialog reads the stored collector on a
 * worker thread through core::runBlocking, then opens a fresh CollectorDialog filled with it. Its
 * saveRequested leads to save_picker_name, which writes the typed text, dismisses the dialog and
 * reloads the QR list. current_editing_uuid carries the code from opening to saving and to any
 * retry. A file lock failure opens a lock dialog whose retry repeats the failed read or write; any
 * other failure is logged and shown in an error dialog.
 */
#include "datensatz/collectoredit.h"

#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/wait.h"
#include "datensatz/qrrecycleview.h"
#include "datensatz/recordconfig.h"

#include <QFileInfo>

namespace datensatz {

namespace {

const QUrl kDialogView(QStringLiteral("qrc:/Zelvar/datensatz/CollectorDialog.qml"));

}  // namespace

CollectorDialog::CollectorDialog(const QString& text, QObject* parent)
    : DialogModel(kDialogView, parent), text_(text) {}

void CollectorDialog::setText(const QString& text) {
    if (text != text_) {
        text_ = text;
        emit textChanged();
    }
}

CollectorEdit::CollectorEdit(QRRecycleView* qr_rv, QObject* parent)
    : QObject(parent), qr_rv_(qr_rv) {}

CollectorEdit::~CollectorEdit() = default;

void CollectorEdit::open_edit_dialog(const QString& uuid) {
    // An empty UUID becomes nullopt, and that is what both the read and the write receive for a
    // card that shows no code.
    current_editing_uuid = uuid.isEmpty() ? std::nullopt : std::optional<QString>(uuid);
    const QString name = get_current_picker_name();
    // Replacing dialog_ destroys any earlier dialog. The name is read before this line, so after a
    // failed read the dialog still opens, with an empty field.
    dialog_ = std::make_unique<CollectorDialog>(name);
    connect(dialog_.get(), &CollectorDialog::saveRequested, this, &CollectorEdit::save_picker_name);
    dialog_->open();
}

QString CollectorEdit::get_current_picker_name() {
    try {
        const QString path = read_config().path_qrcodes;
        if (!QFileInfo::exists(path)) {
            core::console(QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(path));
            return {};
        }
        const std::optional<QString> uuid = current_editing_uuid;
        return core::runBlocking([&] { return core::qrcodes::collectorOf(path, uuid); });
    } catch (const core::FileLockError&) {
        show_retry_dialog(Failed::Read);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::logError(QStringLiteral("Fehler beim Lesen des Abholers: %1").arg(error));
        show_error_dialog(this,
                          QStringLiteral("Der Abholer konnte nicht gelesen werden: %1").arg(error));
    }
    return {};
}

void CollectorEdit::save_picker_name() {
    if (!dialog_) {
        return;
    }
    // Stored exactly as typed: blanks kept, empty allowed.
    save_changes_to_csv(current_editing_uuid, dialog_->text());
    // The dialog is dismissed whatever the write's outcome. dialog_ itself is kept, so a write
    // retry can still take its text.
    dialog_->dismiss();
    reload();
}

bool CollectorEdit::save_changes_to_csv(const std::optional<QString>& qr_uuid,
                                        const QString& new_picker_name) {
    try {
        const QString path = read_config().path_qrcodes;
        core::runBlocking([&] { core::qrcodes::setCollector(path, qr_uuid, new_picker_name); });
        return true;
    } catch (const core::FileLockError&) {
        show_retry_dialog(Failed::Write);
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::logError(QStringLiteral("Fehler beim Speichern des Abholers: %1").arg(error));
        show_error_dialog(
            this, QStringLiteral("Der Abholer konnte nicht gespeichert werden: %1").arg(error));
    }
    return false;
}

void CollectorEdit::show_retry_dialog(Failed failed) {
    show_lock_dialog(
        this,
        [this, failed](LockDialog* lock) {
            lock->dismiss();
            if (failed == Failed::Write) {
                if (dialog_) {
                    save_changes_to_csv(current_editing_uuid, dialog_->text());
                }
                reload();
                return;
            }
            // The collector dialog stands open with an empty field: open it again, filled.
            if (dialog_) {
                dialog_->dismiss();
            }
            // Reopening reads the collector again, so the new dialog's field is filled this time.
            open_edit_dialog(current_editing_uuid.value_or(QString()));
        },
        false);
}

void CollectorEdit::reload() {
    // qr_rv_ is a QPointer, so a list view that has already been destroyed is skipped.
    if (qr_rv_) {
        qr_rv_->reload();
    }
}

}  // namespace datensatz
