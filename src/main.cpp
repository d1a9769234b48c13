#include "core/errorlog.h"
#include "core/sidebyside.h"
#include "datensatz/recordconfig.h"
#include "shell/loginapp.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

namespace {

bool qmlFailed = false;
QtMessageHandler previousHandler = nullptr;

// In the self-test any complaint of the QML engine fails the run.
void selfTestMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    const QString file = QString::fromLatin1(context.file ? context.file : "");
    if (type != QtDebugMsg && type != QtInfoMsg &&
        (category.startsWith(QLatin1String("qml")) || category == QLatin1String("js") ||
         file.startsWith(QLatin1String("qrc:")) || message.contains(QLatin1String("qrc:/")))) {
        qmlFailed = true;
    }
    previousHandler(type, context, message);
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    // --self-test: load the real window and quit after its first frame, without the start-up
    // checks (they would reach the network).
    const bool selfTest = application.arguments().contains(QStringLiteral("--self-test"));

    if (selfTest) {
        previousHandler = qInstallMessageHandler(selfTestMessages);
    }
    // A log.txt that cannot be written sends the records to standard error; the program goes on.
    core::setupErrorLog(shell::log_file_path);

    core::startThreads();
    try {
        datensatz::startup();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Fehler beim Start der Anwendung: %s\n", e.what());
        return 1;
    }

    LoginApp app(nullptr);
    try {
        if (!selfTest) {
            return app.run();
        }
        app.prepare();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Start der Anwendung: %1").arg(QString::fromUtf8(e.what())));
        std::fprintf(stderr, "Fehler beim Start der Anwendung: %s\n", e.what());
        return 1;
    }
    QObject::connect(app.window(), &QQuickWindow::frameSwapped, &application,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    const int code = QGuiApplication::exec();
    return qmlFailed ? 1 : code;
}
