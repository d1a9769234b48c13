/*
 * Keeps the screens in insertion order, the current one, and the one whose on_enter still waits
 * for its slide. setCurrent either enters the new screen at once or, when there is a slide host
 * and a previous screen, parks it in pending_ until slideFinished queues enterPending. Every
 * switch first enters a screen still pending, and reset drops all references before deleting the
 * screens.
 */
#include "sharedscreen/sharedscreenmanager.h"

#include "core/errorlog.h"

#include <QJSEngine>
#include <QQmlEngine>

SharedScreenManager& SharedScreenManager::instance() {
    static SharedScreenManager* manager = new SharedScreenManager;
    return *manager;
}

SharedScreenManager* SharedScreenManager::create(QQmlEngine*, QJSEngine*) {
    auto* manager = &instance();
    QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
    return manager;
}

void SharedScreenManager::add_widget(Screen* screen) {
    if (screen == nullptr || screen->name().isEmpty()) {
        // A rejected screen is deleted all the same, so the manager takes ownership on every call;
        // deleting a null pointer does nothing.
        delete screen;
        throw ScreenManagerError("Ein Bildschirm ohne Namen kann nicht hinzugefügt werden.");
    }
    if (has_screen(screen->name())) {
        const QString name = screen->name();
        delete screen;
        throw ScreenManagerError(
            QStringLiteral("Name bereits vergeben: %1").arg(name).toStdString());
    }
    screen->setParent(this);
    QJSEngine::setObjectOwnership(screen, QJSEngine::CppOwnership);
    screens_.append(screen);
    emit screenAdded(screen);
    emit screensChanged();
    // Only the first screen added becomes current here. It has no previous screen to slide from,
    // so its on_enter runs inside add_widget and its exceptions leave add_widget.
    if (current_ == nullptr) {
        setCurrent(screen->name());
    }
}

QString SharedScreenManager::current() const {
    return current_ != nullptr ? current_->name() : QString();
}

void SharedScreenManager::setCurrent(const QString& name) {
    Screen* next = get_screen(name);
    if (next == current_) {
        return;
    }
    // Cuts short a slide still running. For a quick A to B to C, B's on_enter runs here before
    // current_ moves to C.
    enterPending();
    Screen* previous = current_;
    current_ = next;
    const bool slides = previous != nullptr && slideHost_ != nullptr;
    if (slides) {
        pending_ = next;
        emit enteringChanged();
    }
    emit switched(previous, next, direction_);
    emit currentChanged();
    if (!slides) {
        next->on_enter();
    }
}

void SharedScreenManager::setSlideHost(QObject* host) {
    if (host != slideHost_) {
        slideHost_ = host;
        emit slideHostChanged();
    }
}

void SharedScreenManager::slideFinished(Screen* screen) {
    // The call is queued so the entry runs from the event loop. The QPointer reads null if the
    // screen was deleted meanwhile, and a report for a screen no longer pending (already entered
    // by a later switch) is ignored.
    QMetaObject::invokeMethod(
        this,
        [this, screen = QPointer<Screen>(screen)] {
            if (screen != nullptr && screen == pending_) {
                enterPending();
            }
        },
        Qt::QueuedConnection);
}

void SharedScreenManager::enterPending() {
    // pending_ is cleared before on_enter, so entering is false inside it and a switch made from
    // there cannot enter this screen twice.
    const QPointer<Screen> screen = pending_;
    if (screen == nullptr) {
        return;
    }
    pending_.clear();
    emit enteringChanged();
    try {
        screen->on_enter();
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Anzeigen des Bildschirms: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

void SharedScreenManager::setCurrentFromQml(const QString& name) {
    try {
        setCurrent(name);
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Anzeigen des Bildschirms: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

Screen* SharedScreenManager::get_screen(const QString& name) const {
    for (Screen* screen : screens_) {
        if (screen->name() == name) {
            return screen;
        }
    }
    throw ScreenManagerError(
        QStringLiteral("Kein Bildschirm mit dem Namen \"%1\".").arg(name).toStdString());
}

bool SharedScreenManager::has_screen(const QString& name) const {
    for (const Screen* screen : screens_) {
        if (screen->name() == name) {
            return true;
        }
    }
    return false;
}

void SharedScreenManager::setTransitionDirection(const QString& direction) {
    if (direction != direction_) {
        direction_ = direction;
        emit transitionDirectionChanged();
    }
}

void SharedScreenManager::reset() {
    // The list is copied and cleared first, so the currentChanged and screensChanged receivers
    // never see a screen about to be deleted.
    const QList<Screen*> old = screens_;
    screens_.clear();
    current_ = nullptr;
    pending_.clear();
    window_.clear();
    slideHost_.clear();
    setTransitionDirection(QStringLiteral("left"));
    emit currentChanged();
    emit screensChanged();
    qDeleteAll(old);
}
