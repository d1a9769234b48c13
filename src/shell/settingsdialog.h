#pragma once

#include "core/ini.h"
#include "sharedscreen/dialogmodel.h"

#include <QString>

// "Einstellungen": the six settings that tie a workstation to its environment. Holds config.ini
// as read when it was built; "Speichern" writes that back with the six edited values.
class SettingsDialog : public DialogModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString api_url MEMBER api_url NOTIFY fieldsChanged)
    Q_PROPERTY(QString http_proxy MEMBER http_proxy NOTIFY fieldsChanged)
    Q_PROPERTY(QString https_proxy MEMBER https_proxy NOTIFY fieldsChanged)
    Q_PROPERTY(QString path_database MEMBER path_database NOTIFY fieldsChanged)
    Q_PROPERTY(QString path_qrcodes MEMBER path_qrcodes NOTIFY fieldsChanged)
    Q_PROPERTY(QString update_status_file MEMBER update_status_file NOTIFY fieldsChanged)

public:
    // Reads config.ini (a missing file reads as empty). Throws core::IniError for an unreadable
    // file or a missing section or key among the six.
    explicit SettingsDialog(QObject* parent = nullptr);

    // Copies the six texts as they stand into `config` and rewrites config.ini; on success the
    // dialog closes and the application reloads its configuration. A failure is logged and the
    // dialog stays open.
    Q_INVOKABLE void save_settings();

    core::IniFile config;
    // The texts of api_url_field, http_proxy_field, https_proxy_field, path_database_field,
    // path_qrcodes_field and update_status_file_field.
    QString api_url;
    QString http_proxy;
    QString https_proxy;
    QString path_database;
    QString path_qrcodes;
    QString update_status_file;

signals:
    void fieldsChanged();
};
