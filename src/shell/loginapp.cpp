/*
 * Runs the sign-in application. build() loads the main QML window, adds the login screen to the
 * shared screen manager and filters the window's key presses; run() adds the start checks and the
 * event loop. A successful login() posts the form, stores the token and user names, creates the
 * working screens and switches to main_screen. Failures are logged and, where the user must know,
 * shown in the snackbar.
 */
#include "shell/loginapp.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/http.h"
#include "core/ini.h"
#include "core/jsontext.h"
#include "core/logtext.h"
#include "core/wait.h"
#include "sharedscreen/snackbar.h"
#include "shell/exitdialog.h"
#include "shell/readconfig.h"
#include "shell/workingscreens.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include <stdexcept>

namespace {

// Set by the constructor and cleared by the matching destructor; instance() and create() return
// it, so both give null before a LoginApp exists.
LoginApp* app = nullptr;

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The answer as JSON. Throws core::HttpError (NotJson) for text that is no JSON, and
// std::runtime_error for JSON that is not an object.
QJsonObject answerObject(const core::HttpResponse& response) {
    const QJsonValue answer = response.json();
    if (!answer.isObject()) {
        throw std::runtime_error("Die Antwort ist kein JSON-Objekt.");
    }
    return answer.toObject();
}

}  // namespace

LoginApp::LoginApp(QObject* parent)
    : QObject(parent), engine_(std::make_unique<QQmlApplicationEngine>()) {
    app = this;
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

LoginApp::~LoginApp() {
    // The dialogs and screens refer to the window; they go before it.
    settings_dialog.reset();
    update_dialog.reset();
    exit_dialog.reset();
    // The filter comes off before the engine, which holds the window, is reset.
    if (window_ != nullptr) {
        window_->removeEventFilter(this);
    }
    // The views go before the screens they draw.
    engine_.reset();
    // Besides deleting the screens, reset clears the manager's window and slide host, leaving it
    // empty for a next LoginApp.
    sharedscreen::shared_sm().reset();
    // Only the instance that registered itself clears the pointer, so a newer LoginApp keeps its
    // own.
    if (app == this) {
        app = nullptr;
    }
}

LoginApp* LoginApp::instance() {
    return app;
}

LoginApp* LoginApp::create(QQmlEngine*, QJSEngine*) {
    QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
    return app;
}

// Throws std::runtime_error when Main.qml yields no root object or the root is no QQuickWindow. It
// must succeed before on_start, which uses login_screen and sm.
QQuickWindow* LoginApp::build() {
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral("res/img/icon.png")));
    // The module's qmldir is compiled in at qrc:/Zelvar, wherever the executable lies.
    engine_->addImportPath(QStringLiteral("qrc:/"));
    engine_->load(QUrl(QStringLiteral("qrc:/Zelvar/Main.qml")));
    if (engine_->rootObjects().isEmpty()) {
        throw std::runtime_error("Das Hauptfenster konnte nicht geladen werden.");
    }
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (window_ == nullptr) {
        throw std::runtime_error("Das Hauptfenster ist kein Fenster.");
    }
    sm = &sharedscreen::shared_sm();
    sm->setWindow(window_);

    // An unreadable config.ini leaves the box unticked; the start's own handler reports it
    // when it reads the remembered name.
    bool remember = false;
    try {
        remember = load_remember_status();
    } catch (const std::exception&) {
    }
    login_screen = new LoginScreen(remember);
    login_screen->setName(QStringLiteral("login_screen"));
    sm->add_widget(login_screen);
    // With an empty manager, add_widget has already made login_screen current and this call
    // changes nothing.
    sm->setCurrent(QStringLiteral("login_screen"));

    window_->installEventFilter(this);
    return window_;
}

void LoginApp::prepare() {
    build();
    window_->showMaximized();
}

int LoginApp::run() {
    prepare();
    // The start checks run after the window is shown and before the event loop; on_start logs
    // their failures instead of throwing.
    on_start();
    return QCoreApplication::exec();
}

bool LoginApp::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses on the main window itself are filtered; a true result stops the event
    // there.
    if (watched == window_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        return _on_keyboard_down(key->key(), key->modifiers());
    }
    return QObject::eventFilter(watched, event);
}

// Returns true to swallow the key and false to pass it on. Ctrl+C and Ctrl+W are swallowed, Ctrl+V
// and Ctrl+A pass on after a console note, and Alt+F4 or Meta+Q open the exit confirmation instead
// of quitting.
bool LoginApp::_on_keyboard_down(int key, Qt::KeyboardModifiers modifiers) {
    try {
        const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
        const bool alt = modifiers.testFlag(Qt::AltModifier);
        const bool cmd = modifiers.testFlag(Qt::MetaModifier);
        if (ctrl && key == Qt::Key_C) {
            core::console(QStringLiteral("STRG + C wurde gedrückt, Text kopieren."));
            return true;
        }
        if (ctrl && key == Qt::Key_V) {
            core::console(QStringLiteral("STRG + V wurde gedrückt, Text einfügen."));
            return false;
        }
        if (ctrl && key == Qt::Key_A) {
            core::console(QStringLiteral("STRG + A wurde gedrückt, alles auswählen."));
            return false;
        }
        if (ctrl && key == Qt::Key_W) {
            core::console(QStringLiteral("STRG + W wurde gedrückt, Fenster schließen verhindern."));
            return true;
        }
        if ((alt && key == Qt::Key_F4) || (cmd && key == Qt::Key_Q)) {
            core::console(QStringLiteral(
                "ALT + F4 oder CMD + Q wurde gedrückt, Anwendung beenden verhindern."));
            show_exit_confirmation();
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler bei der Tastaturbehandlung: %1").arg(errorText(e)));
        // A failure while handling lets the key through as if unhandled.
        return false;
    }
}

// One try covers every step: a throw in the version read, update check or CSV step skips the rest,
// including the focus on a login field.
void LoginApp::on_start() {
    try {
        current_version = read_current_version();
        check_for_updates();
        update_qrcodes_csv_structure();
        // The root has no ids of its own.
        core::console(QStringLiteral("Verfügbare IDs in root: {}"));
        const QString saved_username = login_screen->load_username();
        if (!saved_username.isEmpty()) {
            login_screen->setUsername(saved_username);
            // This is read only when a name was saved; otherwise the box keeps the value build()
            // gave it.
            login_screen->setRemember(load_remember_status());
            login_screen->focusField(QStringLiteral("password_entry"));
        } else {
            login_screen->focusField(QStringLiteral("username_entry"));
        }
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Start der Anwendung: %1").arg(errorText(e)));
        Snackbar::open(QStringLiteral(
            "Ein unerwarteter Fehler ist aufgetreten. Bitte starten Sie die Anwendung erneut."));
    }
}

// A failing screen ends the loop: the screens added before it stay with the manager, later ones
// are not made, and the error is only logged.
void LoginApp::initialize_other_screens() {
    try {
        for (const shell::WorkingScreen& working : working_screens()) {
            Screen* screen = working.create();
            screen->setName(working.name);
            if (working.name == QLatin1String("main_screen")) {
                main_screen = screen;
            } else if (working.name == QLatin1String("statistik_screen")) {
                statistik_screen = screen;
            } else if (working.name == QLatin1String("datensatz_screen")) {
                datensatz_screen = screen;
            }
            sm->add_widget(screen);
        }
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Initialisieren der Bildschirme: %1").arg(errorText(e)));
    }
}

void LoginApp::reload_config() {
    try {
        shell::read_config();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Laden der Konfiguration: %1").arg(errorText(e)));
    }
}

// The request goes through core::runBlocking, so login() returns only with its result. Every
// failure is caught below and shown in the snackbar; success ends in the switch to main_screen.
void LoginApp::login(const QString& username, const QString& password) {
    // Declared outside the try so the NotJson handler can log the body that failed to parse.
    core::HttpResponse response;
    try {
        // reload_config only logs a bad configuration; if the file is still bad, the read just
        // after throws into the general handler.
        reload_config();
        const shell::Config config = shell::read_config();
        const QString url = config.apiUrl + QStringLiteral("/api/auth/local");
        core::RequestOptions options;
        options.proxies = config.proxies;
        options.timeout = sign_in_timeout;
        const QList<QPair<QString, QString>> fields = {{QStringLiteral("identifier"), username},
                                                       {QStringLiteral("password"), password}};
        response = core::runBlocking([&] {
            core::HttpClient client;
            return client.postForm(url, fields, options);
        });

        // Any status but 200 counts as rejected credentials; the body is logged with its token
        // masked, and nothing is stored.
        if (response.status != 200) {
            core::console(QStringLiteral("Error: Received status code %1").arg(response.status));
            core::console(QString::fromUtf8(core::logtext::maskToken(response.body)));
            Snackbar::open(QStringLiteral(
                "Anmeldung fehlgeschlagen. Bitte überprüfen Sie Ihre Anmeldedaten."));
            return;
        }

        const QJsonObject response_data = answerObject(response);
        // The token is written before the user fields are checked, so a later failure still leaves
        // this answer's token, or an empty one, in place.
        save_token_to_file(response_data.value(QStringLiteral("jwt")));

        // An answer without "user" counts as an empty object and gives three empty names; a
        // present value that is no object aborts the sign-in.
        const QJsonValue userValue = response_data.contains(QStringLiteral("user"))
                                         ? response_data.value(QStringLiteral("user"))
                                         : QJsonValue(QJsonObject());
        if (!userValue.isObject()) {
            throw std::runtime_error("Das Feld \"user\" ist kein Objekt.");
        }
        const QJsonObject user = userValue.toObject();
        // A missing key gives an empty string; a present value that is no string throws before
        // config.ini changes.
        auto name = [&user](const QString& key) {
            if (!user.contains(key)) {
                return QString();
            }
            const QJsonValue value = user.value(key);
            if (!value.isString()) {
                throw std::runtime_error(
                    QStringLiteral("Das Feld \"%1\" ist kein Text.").arg(key).toStdString());
            }
            // config.ini cannot hold a lone surrogate, which would end the sign-in here.
            return core::json::wellFormed(value.toString());
        };
        const QString firstname = name(QStringLiteral("firstname"));
        const QString lastname = name(QStringLiteral("lastname"));
        const QString telephone = name(QStringLiteral("telephone"));

        // Written only after all three names are read, so a bad field leaves the USER section as
        // it was.
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        if (!ini.hasSection(QStringLiteral("USER"))) {
            ini.addSection(QStringLiteral("USER"));
        }
        ini.set(QStringLiteral("USER"), QStringLiteral("firstname"), firstname);
        ini.set(QStringLiteral("USER"), QStringLiteral("lastname"), lastname);
        ini.set(QStringLiteral("USER"), QStringLiteral("telephone"), telephone);
        ini.save(core::kConfigFile);

        login_screen->remember_username(login_screen->remember(), username);
        initialize_other_screens();
        // If main_screen was not added, this throws ScreenManagerError into the general handler
        // and the user sees the snackbar.
        sm->setCurrent(QStringLiteral("main_screen"));
    } catch (const core::HttpError& e) {
        if (e.kind() == core::HttpError::Kind::Timeout) {
            core::logError(QStringLiteral("Netzwerk-Timeout aufgetreten"));
            Snackbar::open(
                QStringLiteral("Netzwerk-Timeout. Bitte überprüfen Sie Ihre Internetverbindung."));
        } else if (e.kind() == core::HttpError::Kind::NotJson) {
            core::logError(QStringLiteral("Failed to decode JSON from response."));
            core::logError(QString::fromUtf8(core::logtext::maskToken(response.body)));
            Snackbar::open(
                QStringLiteral("Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut."));
        } else {
            core::logError(QStringLiteral("Fehler bei der Anmeldung: %1").arg(errorText(e)));
            Snackbar::open(QStringLiteral(
                "Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut."));
        }
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler bei der Anmeldung: %1").arg(errorText(e)));
        Snackbar::open(QStringLiteral(
            "Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut."));
    }
}

// A missing USER.remember reads as false; other config.ini problems throw from core::IniFile.
bool LoginApp::load_remember_status() const {
    const core::IniFile config = core::IniFile::load(core::kConfigFile);
    if (!config.hasOption(QStringLiteral("USER"), QStringLiteral("remember"))) {
        return false;
    }
    return config.getBool(QStringLiteral("USER"), QStringLiteral("remember"));
}

// Never throws: a failed write and a token that is no text are only logged, and login() goes on
// with the user fields.
void LoginApp::save_token_to_file(const QJsonValue& token) {
    try {
        // Emptied also by an answer without a usable token: the last user's token must not
        // serve the next user.
        core::token::write(token.isString() ? token.toString() : QString());
        if (!token.isString()) {
            throw std::runtime_error("Das Token ist kein Text.");
        }
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Speichern des Tokens: %1").arg(errorText(e)));
    }
}

// The new dialog is built before the old one is retired, so a failed construction leaves any open
// settings dialog as it is.
void LoginApp::open_settings_popup() {
    std::unique_ptr<SettingsDialog> dialog;
    try {
        dialog = std::make_unique<SettingsDialog>();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Initialisieren des Einstellungsdialogs: %1")
                           .arg(errorText(e)));
        return;
    }
    try {
        retireDialog(settings_dialog);
        settings_dialog = std::move(dialog);
        settings_dialog->open();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Öffnen des Einstellungsdialogs: %1").arg(errorText(e)));
    }
}

void LoginApp::show_exit_confirmation() {
    // A second request while the confirmation is open is ignored, so repeated Alt+F4 never stacks
    // dialogs.
    if (exit_dialog != nullptr && exit_dialog->isOpen()) {
        return;
    }
    retireDialog(exit_dialog);
    exit_dialog = std::make_unique<ExitDialog>();
    exit_dialog->open();
}

// stopped is emitted while the window still exists; then the window closes and the event loop is
// told to end.
void LoginApp::stop() {
    emit stopped();
    if (window_ != nullptr) {
        window_->close();
    }
    QCoreApplication::quit();
}

// The path is resolved against the process's working directory, not the executable's folder, and
// returned as a file URL.
QUrl LoginApp::asset(const QString& path) const {
    return QUrl::fromLocalFile(QDir::current().absoluteFilePath(path));
}
