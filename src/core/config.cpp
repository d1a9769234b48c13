/*
 * Builds config.ini's default contents from one table of section, key and value, and writes them
 * only when the file is missing. The table's order is the stored order: each section is added when
 * its first key is met, then filled key by key. proxyMap reads the two PROXY keys of a loaded file
 * into a ProxyMap.
 */
#include "core/config.h"

#include <QFileInfo>

namespace core {

IniFile defaultConfig() {
    static const struct {
        const char* section;
        const char* key;
        QString value;
    } kDefaults[] = {
        {"API", "url", kDefaultApiUrl},
        {"PROXY", "http", QString()},
        {"PROXY", "https", QString()},
        {"DATABASE", "path_database", QStringLiteral("G:/datenbank.csv")},
        {"DATABASE", "path_qrcodes", QStringLiteral("G:/qrcodes.csv")},
        {"UPDATE_STATUS", "update_status_file", QStringLiteral("G:/update-status.txt")},
        {"WINDOW", "width", QStringLiteral("1920")},
        {"WINDOW", "height", QStringLiteral("1080")},
        {"WINDOW", "size_set", QStringLiteral("True")},
        {"USER", "remember", QStringLiteral("False")},
        {"USER", "username", QString()},
        {"USER", "firstname", QString()},
        {"USER", "lastname", QString()},
        {"USER", "telephone", QString()},
    };
    IniFile ini;
    for (const auto& entry : kDefaults) {
        const QString section = QString::fromLatin1(entry.section);
        // Adding a section only on first sight keeps it once, in the place where the table first
        // names it.
        if (!ini.hasSection(section)) {
            ini.addSection(section);
        }
        ini.set(section, QString::fromLatin1(entry.key), entry.value);
    }
    return ini;
}

void ensureConfig(const QString& path) {
    // An existing file is left as it is, even when it lacks keys that the defaults hold.
    if (!QFileInfo::exists(path)) {
        defaultConfig().save(path);
    }
}

ProxyMap proxyMap(const IniFile& ini) {
    ProxyMap proxies;
    proxies.http = ini.get(QStringLiteral("PROXY"), QStringLiteral("http"));
    proxies.https = ini.get(QStringLiteral("PROXY"), QStringLiteral("https"));
    return proxies;
}

}  // namespace core
