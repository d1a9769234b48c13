#pragma once

#include "sharedscreen/screen.h"

#include <QString>

// The sign-in screen: user name, masked password, the remember box and the settings button.
// A plain screen, so entering it never changes the window size.
class LoginScreen : public Screen {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(bool remember READ remember WRITE setRemember NOTIFY rememberChanged)

public:
    // `remember` is the box's state when the screen is built.
    explicit LoginScreen(bool remember, QObject* parent = nullptr);

    void on_enter() override;

    // Stores the remember choice and the name (empty unless remembered) in config.ini.
    // Throws core::IniError.
    void remember_username(bool remember, const QString& username);
    // The remembered user name, or the empty text. Throws core::IniError.
    QString load_username() const;

    QString username() const { return username_; }
    void setUsername(const QString& username);
    bool remember() const { return remember_; }
    void setRemember(bool remember);

    // Gives the keyboard focus to the field with this id ("username_entry", "password_entry").
    void focusField(const QString& id) { emit focusRequested(id); }

signals:
    void usernameChanged();
    void rememberChanged();
    void focusRequested(const QString& id);

private:
    QString username_;
    bool remember_ = false;
};
