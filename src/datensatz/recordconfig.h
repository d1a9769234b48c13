#pragma once

#include "core/http.h"

#include <QString>

namespace datensatz {

// The folder of the certificate templates, relative to the working folder.
inline const QString templates_path = QStringLiteral("./res/templates/");

// What the record screen takes from config.ini, in the order callers rely on.
struct Config {
    QString api_url;
    core::ProxyMap proxies;
    QString path_database;
    QString path_qrcodes;
    QString firstname;
    QString lastname;
    QString telephone;
};

// Creates config.ini with its defaults when it is missing, then reads it anew on every call.
// The USER section must exist; its three keys may be missing. Throws core::IniError.
Config read_config();

// The face the certificate draws with, by its registered name.
inline const QString kCertificateFont = QStringLiteral("Expletus_Sans");

// The certificate faces, registered once at start: registered name -> the font family that
// draws it. Empty before startup().
QString font_family(const QString& registered_name);

// The record module's start-up step: registers the four Expletus Sans faces from
// res/fonts/Expletus_Sans/. Throws std::runtime_error naming the face when one is missing or
// is no font, so that the start ends before the sign-in screen.
void startup();

}  // namespace datensatz
