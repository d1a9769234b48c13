/*
 * Runs the record screen's "PDF erstellen". CertificateStarter checks that at least one code is
 * ticked, then opens either a message about the empty selection or a PdfOptionsDialog holding
 * certificate values captured at that moment. Each of the dialog's three invokables goes through
 * run, which passes a delivery kind, the fixed values and the selection callback to run_action and
 * shows any alert it returns. The starter keeps one dialog of each kind in its members and hands
 * the previous one to retireDialog before replacing it.
 */
#include "datensatz/pdfoptions.h"

#include "core/errorlog.h"
#include "register/popups.h"

namespace datensatz {

namespace {

const QUrl kOptionsView(QStringLiteral("qrc:/Zelvar/datensatz/PdfOptionsDialog.qml"));
// The register's message dialog has the shape the no-selection dialog needs.
const QUrl kMessageView(QStringLiteral("qrc:/Zelvar/register/MissingDataAlert.qml"));

}  // namespace

PdfOptionsDialog::PdfOptionsDialog(CertificateValues values,
                                   std::function<QStringList()> selected_uuids,
                                   std::function<void(const QString&)> show_alert_dialog,
                                   QObject* parent)
    : DialogModel(kOptionsView, parent),
      values_(std::move(values)),
      selected_uuids_(std::move(selected_uuids)),
      show_alert_dialog_(std::move(show_alert_dialog)) {}

void PdfOptionsDialog::print_pdf() {
    run(Delivery::Print);
}

void PdfOptionsDialog::email_pdf() {
    run(Delivery::Email);
}

void PdfOptionsDialog::save_pdf() {
    run(Delivery::Save);
}

void PdfOptionsDialog::run(Delivery delivery) {
    // The selection is passed as the callback, not as a list, so it is not frozen when the dialog
    // opens.
    const ActionResult result = run_action(delivery, values_, selected_uuids_);
    // An empty alert means there is nothing to show.
    if (!result.alert.isEmpty()) {
        show_alert_dialog_(result.alert);
    }
}

CertificateStarter::CertificateStarter(Screen screen, QObject* parent)
    : QObject(parent), screen_(std::move(screen)) {}

CertificateStarter::~CertificateStarter() = default;

void CertificateStarter::generate_pdf() {
    try {
        if (screen_.selected_uuids().isEmpty()) {
            retireDialog(no_selection_dialog_);
            no_selection_dialog_ = std::make_unique<residents::RegisterMessage>(
                kMessageView, QStringLiteral("Fehler"),
                QStringLiteral("Bitte wählen Sie mindestens einen QR-Code aus."));
            no_selection_dialog_->open();
            return;
        }
        // Reading the staff names or the details can throw. The catch below turns that into a log
        // line and an alert, and the old options dialog stays in place because it is retired only
        // after this.
        const auto [firstname, lastname] = screen_.staff_names();
        CertificateValues values{screen_.details(), firstname, lastname, screen_.today()};
        retireDialog(options_dialog_);
        options_dialog_ = std::make_unique<PdfOptionsDialog>(
            std::move(values), screen_.selected_uuids, screen_.show_alert_dialog);
        options_dialog_->open();
    } catch (const std::exception& e) {
        const QString error = QString::fromUtf8(e.what());
        core::logError(QStringLiteral("Fehler beim Generieren des PDF: %1").arg(error));
        screen_.show_alert_dialog(QStringLiteral("Fehler beim Generieren des PDF: ") + error);
    }
}

}  // namespace datensatz
