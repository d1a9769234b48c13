#include "core/releaseserver.h"

namespace core {

QString releaseServer() {
    QString server = qEnvironmentVariable("ZELVAR_RELEASE_SERVER");
    if (server.isEmpty()) {
        server = QStringLiteral(ZELVAR_RELEASE_SERVER_DEFAULT);
    }
    // Request paths begin with a slash of their own.
    while (server.endsWith(QLatin1Char('/'))) {
        server.chop(1);
    }
    return server;
}

}  // namespace core
