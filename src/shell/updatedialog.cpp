/*
 * Builds the update offer's question around the given release and passes the UPDATE choice on to
 * the running application.
 */
#include "shell/updatedialog.h"

#include "core/displaytext.h"
#include "shell/loginapp.h"

UpdateDialog::UpdateDialog(const QString& version, QObject* parent)
    : DialogModel(QUrl(QStringLiteral("qrc:/Zelvar/shell/UpdateDialog.qml")), parent),
      version_(version) {}

QString UpdateDialog::text() const {
    return QStringLiteral("Ein neues Update auf Version ") + core::displayText(version_) +
           QStringLiteral(" ist verfügbar. Möchten Sie jetzt aktualisieren?");
}

// Does nothing when no LoginApp instance exists.
void UpdateDialog::update() {
    if (LoginApp* app = LoginApp::instance()) {
        app->start_updater();
    }
}
