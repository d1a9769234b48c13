#pragma once

#include "sharedscreen/dialogmodel.h"

// Asks whether to quit the application.
class ExitDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit ExitDialog(QObject* parent = nullptr);

    // "Beenden": closes the dialog and stops the application.
    Q_INVOKABLE void quit();
};
