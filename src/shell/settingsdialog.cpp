/*
 * Binds the six settings fields to config.ini. The constructor reads the file once into `config`
 * and copies six keys into the properties. save_settings writes the properties back into that same
 * in-memory file before saving it, so other keys stay as they were read.
 */
#include "shell/settingsdialog.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "shell/loginapp.h"

SettingsDialog::SettingsDialog(QObject* parent)
    : DialogModel(QUrl(QStringLiteral("qrc:/Zelvar/shell/SettingsDialog.qml")), parent),
      config(core::IniFile::load(core::kConfigFile)) {
    api_url = config.get(QStringLiteral("API"), QStringLiteral("url"));
    http_proxy = config.get(QStringLiteral("PROXY"), QStringLiteral("http"));
    https_proxy = config.get(QStringLiteral("PROXY"), QStringLiteral("https"));
    path_database = config.get(QStringLiteral("DATABASE"), QStringLiteral("path_database"));
    path_qrcodes = config.get(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"));
    update_status_file =
        config.get(QStringLiteral("UPDATE_STATUS"), QStringLiteral("update_status_file"));
}

void SettingsDialog::save_settings() {
    try {
        config.set(QStringLiteral("API"), QStringLiteral("url"), api_url);
        config.set(QStringLiteral("PROXY"), QStringLiteral("http"), http_proxy);
        config.set(QStringLiteral("PROXY"), QStringLiteral("https"), https_proxy);
        config.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"), path_database);
        config.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), path_qrcodes);
        config.set(QStringLiteral("UPDATE_STATUS"), QStringLiteral("update_status_file"),
                   update_status_file);
        // The file is written before dismiss, so a save that throws leaves the dialog open with
        // the edited texts.
        config.save(core::kConfigFile);
        dismiss();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern der Einstellungen: %1")
                           .arg(QString::fromUtf8(e.what())));
        return;
    }
    // Reached only after a successful save, because the catch returns first; a failed save never
    // reloads the configuration.
    if (LoginApp* app = LoginApp::instance()) {
        app->reload_config();
    }
}
