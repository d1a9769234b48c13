#pragma once

#include "sharedscreen/dialogmodel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace datensatz {

class QRRecycleView;

// "Abholer bearbeiten": one text field with the stored collector; "Abbrechen" closes it,
// "Speichern" stores the text as typed. Only its buttons close it.
class CollectorDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)

public:
    explicit CollectorDialog(const QString& text, QObject* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);

signals:
    void textChanged();
    void saveRequested();

private:
    QString text_;
};

// The collector edit of the QR cards: the pencil of a card opens the dialog with the collector
// stored for the card's code; "Speichern" writes it into every line of that code and reloads the
// QR list. The cards of the list are recycled views, so the edit's state lives here.
class CollectorEdit : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit CollectorEdit(QRRecycleView* qr_rv, QObject* parent = nullptr);
    ~CollectorEdit() override;

    // The pencil of the card that shows `uuid` (empty: the card shows no UUID).
    Q_INVOKABLE void open_edit_dialog(const QString& uuid);
    // The collector stored for current_editing_uuid, read under the shared lock; empty when the
    // file, the line or the field is missing or the lock failed (its dialog is open then).
    QString get_current_picker_name();
    Q_INVOKABLE void save_picker_name();
    // False when the lock failed (its dialog is open then) or the file could not be written.
    bool save_changes_to_csv(const std::optional<QString>& qr_uuid, const QString& new_picker_name);

    std::optional<QString> current_editing_uuid;
    CollectorDialog* dialog() const { return dialog_.get(); }

private:
    enum class Failed { Read, Write };
    void show_retry_dialog(Failed failed);
    void reload();

    QPointer<QRRecycleView> qr_rv_;
    std::unique_ptr<CollectorDialog> dialog_;
};

}  // namespace datensatz
