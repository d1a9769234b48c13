#pragma once

#include "http.h"
#include "ini.h"

#include <QString>

namespace core {

inline const QString kConfigFile = QStringLiteral("config.ini");
// The web API of the office; a workstation points elsewhere through API.url.
inline const QString kDefaultApiUrl = QStringLiteral("https://api.zelvar.de");

// config.ini with every section and key at its default, in the stored order.
IniFile defaultConfig();

// The one creation rule: writes the defaults when config.ini does not exist; an existing file is
// never completed. Throws IniError when the write fails.
void ensureConfig(const QString& path = kConfigFile);

// {"http": PROXY.http, "https": PROXY.https}. Throws IniError for a missing key.
ProxyMap proxyMap(const IniFile& ini);

}  // namespace core
