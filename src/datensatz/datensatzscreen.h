#pragma once

#include "datensatz/collectoredit.h"
#include "datensatz/creation.h"
#include "datensatz/pdfoptions.h"
#include "datensatz/qrrecycleview.h"
#include "register/residentfile.h"
#include "sharedscreen/resizablescreen.h"

#include <QStringList>
#include <QVariantList>

#include <optional>

namespace datensatz {

// The record screen "datensatz_screen": one resident's fields beside the list of the resident's
// QR codes, under a bar with the record's five actions. The register hands the resident over
// with update_details before it switches here; "zur Übersicht" returns to the register.
class DatensatzScreen : public ResizableScreen {
    Q_OBJECT
    QML_ANONYMOUS
    // The grid's rows in map order, the UUID left out: {"key", "value", "shown", "build"} each,
    // "shown" being the value as a label draws it. Every rebuild of the grid numbers its rows
    // anew, so that the view makes new fields even when the values are the same.
    Q_PROPERTY(QVariantList details READ details NOTIFY detailsChanged)
    Q_PROPERTY(bool edit_mode READ editMode NOTIFY detailsChanged)
    Q_PROPERTY(QObject* qr_rv READ qrRv CONSTANT)
    Q_PROPERTY(QObject* collector_edit READ collectorEdit CONSTANT)

public:
    explicit DatensatzScreen(QObject* parent = nullptr);

    QVariantList details() const;
    bool editMode() const { return editMode_; }
    QRRecycleView* qrRv() const { return qr_rv; }
    CollectorEdit* collectorEdit() const { return collector_edit; }

    // The base's entry, then the console line and the title; errors are logged, the screen stays.
    void on_enter() override;
    // Slides the register in from the left; later changes slide to the left again.
    Q_INVOKABLE void go_back();
    Q_INVOKABLE void edit_data();
    // Shows the resident and lists the resident's codes. A failed reload of the list (other than
    // its lock) is thrown after the fields and the owner have been replaced.
    Q_INVOKABLE void update_details(const residents::ResidentMap& details_dict);
    void update_details_grid(bool edit_mode = false);
    // The texts of the edit fields, one per grid row; the save takes what they hold then.
    Q_INVOKABLE void set_edit_text(int row, const QString& text);
    QStringList edit_texts() const { return editTexts_; }
    // Writes the edited fields into the resident's row under one lock, merged into the map first.
    Q_INVOKABLE void save_details();
    Q_INVOKABLE void cancel_edit();
    // "QR-Code aktualisieren".
    Q_INVOKABLE void refresh_qr_status();

    // "PDF erstellen": the no-selection dialog or the certificate's options dialog.
    Q_INVOKABLE void generate_pdf();
    // The codes of the ticked entries, in list order.
    QStringList selected_uuids() const;
    CertificateStarter* certificate();
    // "QR-Code erstellen".
    void create_qr_code(bool option1_selected = false, bool option2_selected = false,
                        const QString& alternative_picker_name = {});
    void show_alert_dialog(const QString& message);
    Q_INVOKABLE void create_qr_code_dialog();
    QrCodeCreation* creation();

    std::optional<QString> get_selected_owner_uuid() const { return selected_owner_uuid; }

    std::optional<QString> selected_owner_uuid;
    std::optional<residents::ResidentMap> details_dict;
    QString title;

signals:
    void detailsChanged();

private:
    QRRecycleView* qr_rv = nullptr;
    CollectorEdit* collector_edit = nullptr;
    bool editMode_ = false;
    int build_ = 0;
    QStringList editTexts_;
    CertificateStarter* certificate_ = nullptr;
    QrCodeCreation* creation_ = nullptr;
};

}  // namespace datensatz
