#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickItem>
#include <QQuickPaintedItem>
#include <QStringList>

#include <optional>

namespace datensatz {

// The QR image of a code, made in memory whenever the code changes and drawn scaled to the
// item's size (the card shows it 100 x 100 pixels whatever the QR version gives).
class QrCodeImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)

public:
    explicit QrCodeImage(QQuickItem* parent = nullptr);

    QString code() const { return code_; }
    void setCode(const QString& code);
    // Level L, the smallest version that holds the code, 10 pixels per module, a border of four
    // modules, black on white. Null for an empty code or one that fits no version.
    QImage image() const { return image_; }
    static QImage make(const QString& code);

    void paint(QPainter* painter) override;

signals:
    void codeChanged();

private:
    QString code_;
    QImage image_;
};

// One row of the QR list: check box, QR image, the code, the times, the status, the collector and
// the pencil of the collector edit. The card is rebuilt from its text, one QR-code file row
// joined with ", ". QML draws it as `QRCard`; the tick itself belongs to the list's entry, so
// that it stays with the code while the list scrolls.
class QRCard : public QQuickItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QRCardItem)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString code READ code NOTIFY rebuilt)
    Q_PROPERTY(bool has_image READ hasImage NOTIFY rebuilt)
    Q_PROPERTY(QStringList labels READ labels NOTIFY rebuilt)
    // The code and the labels as the card draws them, each at most core::kDisplayChars long.
    Q_PROPERTY(QString shown_code READ shownCode NOTIFY rebuilt)
    Q_PROPERTY(QStringList shown_labels READ shownLabels NOTIFY rebuilt)
    Q_PROPERTY(bool checked READ is_selected WRITE setChecked NOTIFY checkedChanged)

public:
    explicit QRCard(QQuickItem* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    QString code() const { return code_; }
    bool hasImage() const { return !code_.isEmpty(); }
    // The labels after the code label: the fields from the third on, times reformatted.
    QStringList labels() const { return labels_; }
    QString shownCode() const;
    QStringList shownLabels() const;
    // Check box, image when there is a code, code label, the labels, pencil button.
    int child_count() const;

    void on_text(const QString& value);
    bool is_selected() const { return checked_; }
    void setChecked(bool checked);
    // The first label, code label first, that reads as a UUID; nothing when none does.
    std::optional<QString> get_uuid() const;

    // The pencil button. Its dialog belongs to the collector edit.
    Q_INVOKABLE void open_edit_dialog();

    // A stored time "%Y-%m-%dT%H:%M:%S.%fZ" as "Datum: … Uhrzeit: …"; anything else with a
    // capital T and a capital Z is reported on the console and comes back trimmed.
    static QString reformat_time(const QString& part);
    // Python's reading of a UUID: 32 hexadecimal digits, hyphens, braces and "urn:uuid:" aside.
    static bool reads_as_uuid(const QString& text);

signals:
    void textChanged();
    void rebuilt();
    void checkedChanged();
    void editRequested(const QString& uuid);

private:
    QString text_;
    QString code_;
    QStringList labels_;
    bool checked_ = false;
};

}  // namespace datensatz
