#pragma once

#include <QString>

namespace core {

// Scheme and host of the release server, shared by `main` and the updater:
// ZELVAR_RELEASE_SERVER from the environment when set, else the build's default.
QString releaseServer();

}  // namespace core
