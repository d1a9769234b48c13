#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

// The updater's one screen: a status line above a progress bar (0 to 100).
class UpdaterScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by UpdaterApp")
    Q_PROPERTY(QString status_text READ status_text NOTIFY status_textChanged)
    Q_PROPERTY(int progress_value READ progress_value NOTIFY progress_valueChanged)

public:
    explicit UpdaterScreen(QObject* parent = nullptr);

    QString status_text() const { return status_text_; }
    int progress_value() const { return progress_value_; }

    // Without a progress the bar keeps its value. Control characters are shown escaped and a long
    // message is cut (core::displayText).
    void update_status(const QString& message, std::optional<int> progress = std::nullopt);

signals:
    void status_textChanged();
    void progress_valueChanged();

private:
    QString status_text_ = QStringLiteral("Überprüfung auf Updates...");
    int progress_value_ = 0;
};
