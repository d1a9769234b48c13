/*
 * Drives the updater from start to restart. run loads the window, reads the proxy settings from
 * the installation's config.ini and starts a worker thread that downloads the release archive. The
 * worker never touches the screen directly: each status is posted as a queued call to this
 * object's thread, and on success the install is scheduled there after kInstallDelayMs. After a
 * successful install, `main` is started after kRestartDelayMs and the queued stopped signal ends
 * the event loop. The destructor joins the worker, so the lambda capturing `this` cannot outlive
 * the object.
 */
#include "updaterapp.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/ini.h"
#include "core/releaseserver.h"
#include "download.h"
#include "install.h"

#include <QGuiApplication>
#include <QTimer>

#include <stdexcept>

namespace {

// Pause between the end of the download and the install; the restart waits twice as long after a
// successful install.
constexpr int kInstallDelayMs = 1000;
constexpr int kRestartDelayMs = 2000;

}  // namespace

UpdaterApp::UpdaterApp(const QString& updaterFolder, QObject* parent)
    : QObject(parent),
      folder_(updaterFolder.isEmpty() ? updater::ownFolder() : updaterFolder),
      screen_(std::make_unique<UpdaterScreen>()) {}

UpdaterApp::~UpdaterApp() {
    waitForWorker();
}

void UpdaterApp::waitForWorker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

int UpdaterApp::run() {
    build();
    // Queued, so quit reaches the event loop after stop has returned rather than inside stop's
    // caller.
    connect(this, &UpdaterApp::stopped, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    on_start();
    return QGuiApplication::exec();
}

void UpdaterApp::build() {
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->setInitialProperties({{QStringLiteral("screen"), QVariant::fromValue(root())}});
    engine_->load(QUrl(QStringLiteral("qrc:/ZelvarUpdater/Main.qml")));
    window_ = engine_->rootObjects().isEmpty()
                  ? nullptr
                  : qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window_ == nullptr) {
        throw std::runtime_error("Das Fenster des Updaters kann nicht geladen werden.");
    }
}

void UpdaterApp::on_start() {
    load_proxy_settings();
    root()->update_status(updater::kStatusConnecting);
    // The thread starts only after proxy_settings is set, so the worker reads the settings as
    // loaded; waitForWorker joins it.
    worker_ = std::thread([this] { download_and_install_update_thread(); });
}

void UpdaterApp::load_proxy_settings() {
    try {
        // config.ini lies in the installation folder, the updater folder's parent; the ".." is
        // joined without normalising.
        const QString path =
            updater::joinPath(updater::joinPath(folder_, QStringLiteral("..")), core::kConfigFile);
        const core::IniFile ini = core::IniFile::load(path);
        core::ProxyMap proxies;
        proxies.http = ini.get(QStringLiteral("PROXY"), QStringLiteral("http"));
        proxies.https = ini.get(QStringLiteral("PROXY"), QStringLiteral("https"));
        // Set only when the file loaded; on any failure it stays empty and the error is only
        // logged, so the download runs without proxies.
        proxy_settings = proxies;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der Proxy-Einstellungen: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

void UpdaterApp::download_and_install_update_thread() {
    const QString archive = updater::joinPath(folder_, updater::kArchiveName);
    QString lastText;
    int lastProgress = 0;
    // Each status travels with its own values; queued calls run in the order posted, and none
    // runs once the event loop has ended.
    const auto post = [this, &lastText, &lastProgress](const QString& text, int progress) {
        lastText = text;
        lastProgress = progress;
        QMetaObject::invokeMethod(
            this, [this, text, progress] { root()->update_status(text, progress); },
            Qt::QueuedConnection);
    };
    if (updater::downloadRelease(core::releaseServer() + updater::kArchivePath, proxy_settings,
                                 archive, post)) {
        // Posted rather than run here, so the install and its timer run on this object's thread,
        // not the worker's.
        QMetaObject::invokeMethod(
            this,
            [this, archive] {
                QTimer::singleShot(kInstallDelayMs, this,
                                   [this, archive] { install_update(archive); });
            },
            Qt::QueuedConnection);
        return;
    }
    // A failed download that posted no failure of its own must not look like one still running.
    if (lastText == updater::kStatusConnecting || lastText == updater::kStatusDownloading) {
        // Replaces a connecting or downloading status with kStatusNoLength at the last progress,
        // so the screen shows an ended download.
        post(updater::kStatusNoLength, lastProgress);
    }
}

void UpdaterApp::install_update(const QString& master_zip_path) {
    // A failure stays on the screen and nothing is restarted: the user closes the window.
    if (const std::optional<QString> failure = updater::installRelease(folder_, master_zip_path)) {
        root()->update_status(*failure);
        return;
    }
    root()->update_status(QStringLiteral("Update abgeschlossen. Anwendung wird neu gestartet..."),
                          100);
    QTimer::singleShot(kRestartDelayMs, this, [this] { restart_application(); });
}

void UpdaterApp::restart_application() {
    // restartMain logs its own failure; the updater stops either way.
    updater::restartMain(folder_);
    stop();
    core::console(QStringLiteral("Updater-Anwendung beendet"));
}

void UpdaterApp::stop() {
    // window_ is null until build has loaded the window.
    if (window_ != nullptr) {
        window_->close();
    }
    emit stopped();
}
