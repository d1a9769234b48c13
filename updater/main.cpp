#include "core/errorlog.h"
#include "updaterapp.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZelvarUpdaterPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    // A log.txt that cannot be written sends the records to standard error; the program goes on.
    core::setupErrorLog(updater::log_file_path);
    UpdaterApp app;
    try {
        return app.run();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Start des Updaters: %1").arg(QString::fromUtf8(e.what())));
        std::fprintf(stderr, "Fehler beim Start des Updaters: %s\n", e.what());
        return 1;
    }
}
