#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const bool selfTest = app.arguments().contains(QStringLiteral("--self-test"));

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Zelvar/Main.qml")));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    if (selfTest) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        if (window == nullptr) {
            return 1;
        }
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
    }
    return app.exec();
}
