/*
 * Backs the sign-in screen: it holds the user name and the remember flag as QML properties, sets
 * the window caption on entry, and reads and writes the remembered name in the USER section of
 * config.ini. remember_username and load_username each load the file anew, so each sees whatever
 * the other last saved.
 */
#include "shell/loginscreen.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/ini.h"
#include "sharedscreen/sharedscreenmanager.h"

LoginScreen::LoginScreen(bool remember, QObject* parent)
    : Screen(QUrl(QStringLiteral("qrc:/Zelvar/shell/LoginScreen.qml")), parent),
      remember_(remember) {}

void LoginScreen::on_enter() {
    core::console(QStringLiteral("Entered LoginScreen"));
    // Before shared_sm has a window, entering changes nothing.
    if (QQuickWindow* window = sharedscreen::shared_sm().window()) {
        window->setTitle(QStringLiteral("Dashboard Zelvar - Anmeldung"));
    }
}

void LoginScreen::remember_username(bool remember, const QString& username) {
    core::IniFile config = core::IniFile::load(core::kConfigFile);
    // The section is created first, so a file without USER still receives both keys.
    if (!config.hasSection(QStringLiteral("USER"))) {
        config.addSection(QStringLiteral("USER"));
    }
    config.set(QStringLiteral("USER"), QStringLiteral("remember"),
               remember ? QStringLiteral("True") : QStringLiteral("False"));
    // Turning remember off writes an empty name, so a name stored earlier is cleared rather than
    // left behind.
    config.set(QStringLiteral("USER"), QStringLiteral("username"), remember ? username : QString());
    config.save(core::kConfigFile);
}

QString LoginScreen::load_username() const {
    const core::IniFile config = core::IniFile::load(core::kConfigFile);
    // A file without the remember key counts as not remembered and gives the empty name without
    // reaching getBool.
    const bool remembered = config.hasOption(QStringLiteral("USER"), QStringLiteral("remember")) &&
                            config.getBool(QStringLiteral("USER"), QStringLiteral("remember"));
    if (!remembered) {
        return QString();
    }
    return config.value(QStringLiteral("USER"), QStringLiteral("username"));
}

void LoginScreen::setUsername(const QString& username) {
    // Notifies only on a real change, so writing back the same value sends no further signal.
    if (username != username_) {
        username_ = username;
        emit usernameChanged();
    }
}

void LoginScreen::setRemember(bool remember) {
    if (remember != remember_) {
        remember_ = remember;
        emit rememberChanged();
    }
}
