/*
 * Builds the shell's Config from config.ini, creating the file first so that a first start reads
 * the defaults instead of failing on a missing file.
 */
#include "shell/readconfig.h"

#include "core/config.h"
#include "core/ini.h"

namespace shell {

Config read_config() {
    core::ensureConfig(core::kConfigFile);
    const core::IniFile ini = core::IniFile::load(core::kConfigFile);
    Config config;
    config.apiUrl = ini.get(QStringLiteral("API"), QStringLiteral("url"));
    config.proxies = core::proxyMap(ini);
    config.pathQrcodes = ini.get(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"));
    return config;
}

}  // namespace shell
