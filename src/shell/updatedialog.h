#pragma once

#include "sharedscreen/dialogmodel.h"

#include <QString>

// "Update verfügbar": offers the release `version`; "UPDATE" hands over to the updater.
class UpdateDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString text READ text CONSTANT)

public:
    explicit UpdateDialog(const QString& version, QObject* parent = nullptr);

    QString version() const { return version_; }
    QString text() const;

    // "UPDATE": the application's start_updater.
    Q_INVOKABLE void update();

private:
    QString version_;
};
