/*
 * Reads config.ini into a Config on every call, and registers the certificate fonts once at start
 * into a name-to-family map that font_family answers from.
 */
#include "datensatz/recordconfig.h"

#include "core/config.h"
#include "core/ini.h"

#include <QFontDatabase>
#include <QHash>

#include <stdexcept>

namespace datensatz {

namespace {

QHash<QString, QString>& families() {
    // This function-local static is created on first use; startup fills it and font_family only
    // reads it.
    static QHash<QString, QString> registered;
    return registered;
}

}  // namespace

Config read_config() {
    core::ensureConfig(core::kConfigFile);
    // ensureConfig runs first, so that load finds a file even on a first start.
    const core::IniFile ini = core::IniFile::load(core::kConfigFile);
    Config config;
    config.api_url = ini.get(QStringLiteral("API"), QStringLiteral("url"));
    config.proxies = core::proxyMap(ini);
    const QString database = QStringLiteral("DATABASE");
    config.path_database = ini.get(database, QStringLiteral("path_database"));
    config.path_qrcodes = ini.get(database, QStringLiteral("path_qrcodes"));
    const QString user = QStringLiteral("USER");
    if (!ini.hasSection(user)) {
        // Only the USER section is checked; the API and DATABASE values are read through get
        // without such a check.
        throw core::IniError("No section: 'USER'");
    }
    config.firstname = ini.value(user, QStringLiteral("firstname"));
    config.lastname = ini.value(user, QStringLiteral("lastname"));
    config.telephone = ini.value(user, QStringLiteral("telephone"));
    return config;
}

QString font_family(const QString& registered_name) {
    // An unknown name, or any name before startup, gives an empty QString.
    return families().value(registered_name);
}

void startup() {
    static const std::pair<const char*, const char*> faces[] = {
        {"Expletus_Sans", "res/fonts/Expletus_Sans/ExpletusSans-Regular.ttf"},
        {"Expletus_SansBd", "res/fonts/Expletus_Sans/ExpletusSans-Bold.ttf"},
        {"Expletus_SansIt", "res/fonts/Expletus_Sans/ExpletusSans-Italic.ttf"},
        {"Expletus_SansBI", "res/fonts/Expletus_Sans/ExpletusSans-BoldItalic.ttf"},
    };
    for (const auto& [name, file] : faces) {
        const QString path = QString::fromLatin1(file);
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList found = QFontDatabase::applicationFontFamilies(id);
        // addApplicationFont returns -1 on failure, and applicationFontFamilies of -1 is empty.
        // Either case stops startup with the face's name and path.
        if (id < 0 || found.isEmpty()) {
            throw std::runtime_error(
                QStringLiteral("Die Schrift %1 fehlt oder ist keine TrueType-Schrift: %2")
                    .arg(QString::fromLatin1(name), path)
                    .toStdString());
        }
        // The file's first family stands for the registered name; a second startup overwrites the
        // entries.
        families().insert(QString::fromLatin1(name), found.constFirst());
    }
}

}  // namespace datensatz
