#pragma once

#include "core/csv.h"
#include "sharedscreen/dialogmodel.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace datensatz {

class QRRecycleView;

// The creation POST ends as a failed connection after this long; the window waits with it.
inline constexpr std::chrono::milliseconds kCreationTimeout = std::chrono::seconds(30);

class QrCodeCreation;

// "Optionen auswählen": who collects with the new code. At most one option is ticked; the name
// field takes input only while "Alternativer Abholer" is ticked and keeps its text otherwise.
class CreateDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool option1 READ option1 NOTIFY optionsChanged)
    Q_PROPERTY(bool option2 READ option2 NOTIFY optionsChanged)
    Q_PROPERTY(bool name_enabled READ option2 NOTIFY optionsChanged)
    Q_PROPERTY(QString name_field READ name_field NOTIFY nameChanged)

public:
    explicit CreateDialog(QrCodeCreation* creation, QObject* parent = nullptr);

    bool option1() const { return option1_; }
    bool option2() const { return option2_; }
    QString name_field() const { return name_; }

    // A check box changed: `option` is 1 or 2. Ticking one unticks the other.
    Q_INVOKABLE void on_checkbox_active(int option, bool value);
    Q_INVOKABLE void set_name(const QString& text);
    // "Erstellen": the validation alerts keep the dialog open; otherwise it closes and the code
    // is created.
    Q_INVOKABLE void handle_qr_code_creation();

signals:
    void optionsChanged();
    void nameChanged();

private:
    QrCodeCreation* creation_;
    bool option1_ = false;
    bool option2_ = false;
    QString name_;
};

// The record screen's "QR-Code erstellen": registers a new code with the web API and appends its
// line to the QR-code file. A code that the web API has registered is never dropped silently:
// when its line cannot be stored, the user is told and the line goes to the error log.
class QrCodeCreation : public QObject {
    Q_OBJECT

public:
    // What the record screen hands over.
    struct Screen {
        std::function<std::optional<QString>()> owner_uuid;
        std::function<void(const QString&)> show_alert_dialog;
        QRRecycleView* qr_rv = nullptr;
    };

    explicit QrCodeCreation(Screen screen, QObject* parent = nullptr);
    ~QrCodeCreation() override;

    // Opens a fresh creation dialog.
    void create_qr_code_dialog();
    CreateDialog* dialog() const { return dialog_.get(); }
    void handle_qr_code_creation();

    // Reads the token, checks the owner, POSTs the new code and, with a creation time in the
    // answer, appends its line and reloads the list. `option2_selected` is not used: without
    // `option1_selected` the collector is `alternative_picker_name`.
    void create_qr_code(bool option1_selected = false, bool option2_selected = false,
                        const QString& alternative_picker_name = {});

    std::chrono::milliseconds timeout = kCreationTimeout;

private:
    void store(const QString& path, const core::csv::Row& line);
    void offer_retry(const QString& path, const core::csv::Row& line);
    void not_stored(const core::csv::Row& line, const QString& reason);

    Screen screen_;
    std::unique_ptr<CreateDialog> dialog_;
};

// The record screen's alert "Fehlende Daten" with one "OK", owned by `parent` until it closes. A
// failure to show it is logged.
void show_alert_dialog(QObject* parent, const QString& message);

}  // namespace datensatz
