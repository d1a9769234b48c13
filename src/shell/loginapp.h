#pragma once

#include "core/token.h"
#include "sharedscreen/dialogmodel.h"
#include "sharedscreen/screen.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "shell/loginscreen.h"
#include "shell/settingsdialog.h"
#include "shell/workingscreens.h"

#include <QtQml/qqmlregistration.h>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace shell {

using core::token::TOKEN_FILE;
inline const QString log_file_path = QStringLiteral("log.txt");
// How long the sign-in waits for the web API.
inline constexpr std::chrono::milliseconds kSignInTimeout{std::chrono::seconds(15)};

}  // namespace shell

// The application: builds the window with shared_sm and the sign-in screen, runs the start-up
// checks, signs in and creates the working screens. QML sees the one object as `LoginApp`.
class LoginApp : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // No default argument: QML must take the one object through create(), never build its own.
    explicit LoginApp(QObject* parent);
    ~LoginApp() override;

    // The one application object (`app`), or nullptr before it exists.
    static LoginApp* instance();
    static LoginApp* create(QQmlEngine*, QJSEngine*);

    // Loads the window, adds the sign-in screen, installs the keyboard filter. Throws
    // std::runtime_error when the window cannot be loaded.
    QQuickWindow* build();
    // build(), then the window shown maximised, captioned by the sign-in screen: the state
    // before the event loop.
    void prepare();
    // prepare(), on_start(), and the event loop; returns its exit code.
    int run();
    QQuickWindow* window() const { return window_; }
    QQmlApplicationEngine& engine() { return *engine_; }

    // The keyboard filter; true consumes the key.
    bool _on_keyboard_down(int key, Qt::KeyboardModifiers modifiers);
    void on_start();
    void initialize_other_screens();
    void reload_config();
    Q_INVOKABLE void login(const QString& username, const QString& password);
    Q_INVOKABLE bool load_remember_status() const;
    // An answer without a usable `jwt` empties the file and logs the failure.
    void save_token_to_file(const QJsonValue& token);
    void update_qrcodes_csv_structure();
    Q_INVOKABLE void open_settings_popup();
    std::optional<QString> read_current_version();
    void check_for_updates();
    void prompt_for_update(const QString& version);
    Q_INVOKABLE void start_updater();
    Q_INVOKABLE void show_exit_confirmation();
    // Closes the window and ends the event loop.
    Q_INVOKABLE void stop();
    // A file URL for a path relative to the working folder, e.g. "res/img/logo.png".
    Q_INVOKABLE QUrl asset(const QString& path) const;

    SharedScreenManager* sm = nullptr;
    LoginScreen* login_screen = nullptr;
    std::optional<QString> current_version;
    QPointer<Screen> main_screen;
    QPointer<Screen> statistik_screen;
    QPointer<Screen> datensatz_screen;
    std::unique_ptr<SettingsDialog> settings_dialog;
    std::unique_ptr<DialogModel> update_dialog;
    std::unique_ptr<DialogModel> exit_dialog;

    // The sign-in's time limit; tests shorten it.
    std::chrono::milliseconds sign_in_timeout = shell::kSignInTimeout;
    // The screens that initialize_other_screens creates; tests substitute their own.
    std::function<std::vector<shell::WorkingScreen>()> working_screens = shell::workingScreens;

signals:
    void stopped();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QQuickWindow> window_;
};
