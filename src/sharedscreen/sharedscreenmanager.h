#pragma once

#include "sharedscreen/screen.h"

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include <stdexcept>

class QQmlEngine;
class QJSEngine;

// An unknown screen name, or a screen that cannot be added.
class ScreenManagerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one screen manager of the application (shared_sm). Screens reach one another only through
// it, by name. QML sees it as the singleton `ScreenManager`.
class SharedScreenManager : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ScreenManager)
    QML_SINGLETON
    Q_PROPERTY(QString current READ current WRITE setCurrentFromQml NOTIFY currentChanged)
    Q_PROPERTY(Screen* currentScreen READ currentScreen NOTIFY currentChanged)
    Q_PROPERTY(QList<Screen*> screens READ screens NOTIFY screensChanged)
    Q_PROPERTY(QString transitionDirection READ transitionDirection WRITE setTransitionDirection
                   NOTIFY transitionDirectionChanged)
    Q_PROPERTY(QObject* slideHost READ slideHost WRITE setSlideHost NOTIFY slideHostChanged)
    Q_PROPERTY(bool entering READ entering NOTIFY enteringChanged)

public:
    static SharedScreenManager& instance();
    // The QML singleton is the C++ one; the engine never owns it.
    static SharedScreenManager* create(QQmlEngine*, QJSEngine*);

    // Takes ownership. The first screen added becomes current and is entered at once.
    // Throws ScreenManagerError for a screen without a name or with a name already in use.
    void add_widget(Screen* screen);

    QString current() const;
    Screen* currentScreen() const { return current_; }
    // Makes the screen current and slides it in with the transition in force. Its on_enter runs
    // when the slide has ended (slideFinished); a failure there is logged. Without a slide host,
    // or for the very first screen, there is no slide: on_enter runs at once and its exceptions
    // reach the caller. A slide still running is cut short and its screen entered first. The
    // current screen again changes nothing. Throws ScreenManagerError for an unknown name.
    void setCurrent(const QString& name);

    // The view that draws the slides and reports their ends; cleared when it is destroyed.
    QObject* slideHost() const { return slideHost_; }
    void setSlideHost(QObject* host);
    // The slide host's report that `screen` has slid in. The entry runs from the event loop, not
    // inside the animation's own handler.
    Q_INVOKABLE void slideFinished(Screen* screen);
    // True from a switch until the new screen's on_enter has run.
    bool entering() const { return pending_ != nullptr; }

    // Throws ScreenManagerError for a name that was never added.
    Screen* get_screen(const QString& name) const;
    bool has_screen(const QString& name) const;
    QList<Screen*> screens() const { return screens_; }

    // "left" (the default: the new screen comes in from the right) or "right".
    QString transitionDirection() const { return direction_; }
    void setTransitionDirection(const QString& direction);

    // The application window, for the screens that change its size or caption.
    QQuickWindow* window() const { return window_; }
    void setWindow(QQuickWindow* window) { window_ = window; }

    // Deletes every screen and forgets the window: a fresh manager for the next test case.
    void reset();

signals:
    void screenAdded(Screen* screen);
    // Emitted when the current screen changes; `direction` is the transition to draw.
    void switched(Screen* from, Screen* to, const QString& direction);
    void currentChanged();
    void screensChanged();
    void transitionDirectionChanged();
    void slideHostChanged();
    void enteringChanged();

private:
    SharedScreenManager() = default;
    // QML has no place for an exception: a failure is logged instead.
    void setCurrentFromQml(const QString& name);
    // Runs the on_enter that waits for its slide, if any, and logs its failure.
    void enterPending();

    QList<Screen*> screens_;
    Screen* current_ = nullptr;
    QString direction_ = QStringLiteral("left");
    QPointer<QQuickWindow> window_;
    QPointer<QObject> slideHost_;
    QPointer<Screen> pending_;
};

namespace sharedscreen {

// The one SharedScreenManager.
inline SharedScreenManager& shared_sm() {
    return SharedScreenManager::instance();
}

}  // namespace sharedscreen
