#pragma once

#include "core/http.h"
#include "updaterscreen.h"

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

#include <memory>
#include <optional>
#include <thread>

namespace updater {
inline const QString log_file_path = QStringLiteral("log.txt");
}  // namespace updater

// The updater program: downloads the release archive on a worker thread, installs it over the
// installation folder (the parent of the updater's own folder) and starts `main` again.
class UpdaterApp : public QObject {
    Q_OBJECT

public:
    // `updaterFolder` stands in for the executable's folder (tests); empty means the real one.
    explicit UpdaterApp(const QString& updaterFolder = {}, QObject* parent = nullptr);
    // Waits for the download worker: the process outlives the window until it has ended.
    ~UpdaterApp() override;

    // build, on_start, then the event loop until the window closes or stop.
    int run();

    // Loads the window; throws std::runtime_error when its QML cannot be loaded.
    void build();
    void on_start();
    void load_proxy_settings();
    void download_and_install_update_thread();
    void install_update(const QString& master_zip_path);
    void restart_application();
    void stop();

    UpdaterScreen* root() const { return screen_.get(); }
    QQuickWindow* window() const { return window_; }
    QString updaterFolder() const { return folder_; }
    void waitForWorker();

    std::optional<core::ProxyMap> proxy_settings;

signals:
    void stopped();

private:
    QString folder_;
    std::unique_ptr<UpdaterScreen> screen_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    std::thread worker_;
};
