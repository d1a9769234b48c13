#pragma once

#include "datensatz/certificate.h"
#include "sharedscreen/dialogmodel.h"

#include <QDate>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace residents {
class RegisterMessage;
}

namespace datensatz {

// "PDF Optionen": three rows, each building and delivering the certificate with the values
// fixed when the dialog opened; only "Abbrechen" closes it.
class PdfOptionsDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    PdfOptionsDialog(CertificateValues values, std::function<QStringList()> selected_uuids,
                     std::function<void(const QString&)> show_alert_dialog,
                     QObject* parent = nullptr);

    const CertificateValues& values() const { return values_; }

    Q_INVOKABLE void print_pdf();
    Q_INVOKABLE void email_pdf();
    Q_INVOKABLE void save_pdf();

private:
    void run(Delivery delivery);

    CertificateValues values_;
    std::function<QStringList()> selected_uuids_;
    std::function<void(const QString&)> show_alert_dialog_;
};

// The record screen's "PDF erstellen": what the screen hands over, and the two dialogs.
class CertificateStarter : public QObject {
    Q_OBJECT

public:
    struct Screen {
        // The UUIDs of the ticked cards in the list's own order; asked anew by every action.
        std::function<QStringList()> selected_uuids;
        // The resident map last handed to the screen.
        std::function<residents::ResidentMap()> details;
        // USER.firstname and USER.lastname through the record module's read_config.
        std::function<std::pair<QString, QString>()> staff_names;
        std::function<void(const QString&)> show_alert_dialog;
        std::function<QDate()> today = [] { return QDate::currentDate(); };
    };

    explicit CertificateStarter(Screen screen, QObject* parent = nullptr);
    ~CertificateStarter() override;

    // Opens the no-selection dialog or a new options dialog.
    void generate_pdf();

    PdfOptionsDialog* options_dialog() const { return options_dialog_.get(); }
    residents::RegisterMessage* no_selection_dialog() const { return no_selection_dialog_.get(); }

private:
    Screen screen_;
    std::unique_ptr<PdfOptionsDialog> options_dialog_;
    std::unique_ptr<residents::RegisterMessage> no_selection_dialog_;
};

}  // namespace datensatz
