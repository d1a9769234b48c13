/*
 * Quit confirmation's model: quit() closes it, then stops the LoginApp when one exists.
 */
#include "shell/exitdialog.h"

#include "shell/loginapp.h"

ExitDialog::ExitDialog(QObject* parent)
    : DialogModel(QUrl(QStringLiteral("qrc:/Zelvar/shell/ExitDialog.qml")), parent) {}

void ExitDialog::quit() {
    dismiss();
    if (LoginApp* app = LoginApp::instance()) {
        app->stop();
    }
}
