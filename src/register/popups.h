#pragma once

#include "sharedscreen/dialogmodel.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace residents {

class RV;

// A dialog of the register with a title and a text: the missing-data alert and the lock dialog.
class RegisterMessage : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    RegisterMessage(const QUrl& view, const QString& title, const QString& text,
                    QObject* parent = nullptr);
    QString title() const { return title_; }
    QString text() const { return text_; }

signals:
    // "Erneut versuchen" of the lock dialog.
    void retry();

private:
    QString title_;
    QString text_;
};

// Adds a resident: seven fields (town and postcode preset), all required, appended to the
// resident file under the lock with a new UUID per attempt.
class AddEntryPopup : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QStringList columns READ columns CONSTANT)
    Q_PROPERTY(QStringList texts READ texts NOTIFY textsChanged)

public:
    explicit AddEntryPopup(RV* rv, QObject* parent = nullptr);
    ~AddEntryPopup() override;

    QStringList columns() const { return columns_; }
    QStringList texts() const { return texts_; }
    // text_inputs: the field of one column.
    Q_INVOKABLE void set_text(int column, const QString& text);
    QString text(const QString& column) const;

    bool validate_fields();
    void show_alert_dialog(const QString& message);
    Q_INVOKABLE void save_entry();
    void show_retry_dialog();
    void retry_save_entry(DialogModel* dialog_instance);
    Q_INVOKABLE void dismiss_dialog();

    std::unique_ptr<RegisterMessage> alert_dialog;
    std::unique_ptr<RegisterMessage> retry_dialog;

signals:
    void textsChanged();
    // Every save attempt's new UUID, before the file is touched.
    void uuid_attempted(const QString& uuid);

private:
    QPointer<RV> rv_;
    QStringList columns_;
    QStringList texts_;
};

// Edits the seven fields of one stored resident; the UUID never changes.
class EditEntryPopup : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QStringList columns READ columns CONSTANT)
    Q_PROPERTY(QStringList texts READ texts NOTIFY textsChanged)
    Q_PROPERTY(QString uuid READ uuid CONSTANT)

public:
    // `card_data` is the stored row, UUID first. Throws std::out_of_range when it holds fewer
    // than eight values.
    EditEntryPopup(RV* rv, const QStringList& card_data, QObject* parent = nullptr);

    QStringList columns() const { return columns_; }
    QStringList texts() const { return texts_; }
    QString uuid() const { return uuid_; }
    Q_INVOKABLE void set_text(int column, const QString& text);

    Q_INVOKABLE void save_entry();
    Q_INVOKABLE void dismiss_dialog();

signals:
    void textsChanged();

private:
    QPointer<RV> rv_;
    QStringList card_data_;
    QString uuid_;
    QStringList columns_;
    QStringList texts_;
};

}  // namespace residents
