#pragma once

#include "core/http.h"

#include <QString>

namespace shell {

// What the main module takes from config.ini.
struct Config {
    QString apiUrl;
    core::ProxyMap proxies;
    QString pathQrcodes;
};

// Creates config.ini with its defaults when it is missing, then reads it anew. Throws
// core::IniError (unreadable file, missing section or key, failed default write).
Config read_config();

}  // namespace shell
