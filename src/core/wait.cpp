#include "core/wait.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QThread>

#include <utility>
#include <vector>

namespace core::detail {

namespace {

bool onGuiThread() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app != nullptr && QThread::currentThread() == app->thread();
}

// Swallows user input for the whole application while a lock is held.
class InputSwallower final : public QObject {
public:
    // Buttons already down when the lock began: their releases still go through, so that a
    // press which started the wait does not leave an item grabbed as if it were held forever.
    explicit InputSwallower(Qt::MouseButtons pressedAtStart) : pending_(pressedAtStart) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonRelease:
                return !pending_.testFlag(static_cast<QMouseEvent*>(event)->button());
            case QEvent::MouseButtonPress:
                // A new press is swallowed, so its release must be too.
                pending_.setFlag(static_cast<QMouseEvent*>(event)->button(), false);
                return true;
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TouchCancel:
            case QEvent::TabletPress:
            case QEvent::TabletMove:
            case QEvent::TabletRelease:
            case QEvent::NativeGesture:
            case QEvent::ContextMenu:
                return true;
            default:
                return false;
        }
    }

private:
    Qt::MouseButtons pending_;
};

// One press as the watcher remembers it.
struct Press {
    QEvent::Type type = QEvent::None;  // MouseButtonPress or KeyPress
    int code = 0;                      // the mouse button or the key
    quint64 time = 0;                  // the event's time stamp in milliseconds
    QPointF at;                        // where a mouse button went down, on the screen
};

// Whether `now` goes on the double click that `before` began: see core::pressStartsAction().
bool continuesDoubleClick(const Press& before, const Press& now, bool repeat) {
    if (now.type != before.type || now.code != before.code) {
        return false;
    }
    if (repeat) {
        return true;
    }
    const QStyleHints* hints = QGuiApplication::styleHints();
    if (now.time < before.time ||
        now.time - before.time > static_cast<quint64>(hints->mouseDoubleClickInterval())) {
        return false;
    }
    return now.type != QEvent::MouseButtonPress ||
           (now.at - before.at).manhattanLength() <= hints->mouseDoubleClickDistance();
}

// Remembers the last press that reached a window and swallows the rest of a double click whose
// first press started a user action.
class PressWatcher final : public QObject {
public:
    using QObject::QObject;

    void startAction() { startsAction_ = latest_.type != QEvent::None; }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        // Each event once: where the application hands it to a window, before the window passes
        // it on to its items.
        if (!receiver->isWindowType()) {
            return false;
        }
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                const auto* mouse = static_cast<QMouseEvent*>(event);
                return press({event->type(), static_cast<int>(mouse->button()), mouse->timestamp(),
                              mouse->globalPosition()},
                             false);
            }
            case QEvent::KeyPress: {
                const auto* key = static_cast<QKeyEvent*>(event);
                return press({event->type(), key->key(), key->timestamp(), {}},
                             key->isAutoRepeat());
            }
            // What belongs to a swallowed press goes with it.
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseButtonRelease:
                return swallowing_ && latest_.type == QEvent::MouseButtonPress &&
                       static_cast<int>(static_cast<QMouseEvent*>(event)->button()) == latest_.code;
            case QEvent::KeyRelease:
                return swallowing_ && latest_.type == QEvent::KeyPress &&
                       static_cast<QKeyEvent*>(event)->key() == latest_.code;
            default:
                return false;
        }
    }

private:
    bool press(const Press& now, bool repeat) {
        swallowing_ = startsAction_ && continuesDoubleClick(latest_, now, repeat);
        latest_ = now;
        // A swallowed press carries the action's double click on; a delivered one starts nothing
        // until its handler says so.
        startsAction_ = swallowing_;
        return swallowing_;
    }

    Press latest_;
    bool startsAction_ = false;
    bool swallowing_ = false;
};

QPointer<PressWatcher> pressWatcher;

// Locks nest (a wait inside a wait): only the outermost one installs and removes things.
int lockDepth = 0;
InputSwallower* swallower = nullptr;

// Local loops running on the UI thread, and what was retired while one ran.
int loopDepth = 0;
std::vector<QPointer<QObject>> retired;

}  // namespace

UiLock::UiLock() {
    if (!onGuiThread()) {
        return;
    }
    if (lockDepth++ == 0) {
        swallower = new InputSwallower(QGuiApplication::mouseButtons());
        QCoreApplication::instance()->installEventFilter(swallower);
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
}

UiLock::~UiLock() {
    if (!onGuiThread()) {
        return;
    }
    if (--lockDepth == 0) {
        QGuiApplication::restoreOverrideCursor();
        QCoreApplication::instance()->removeEventFilter(swallower);
        delete swallower;
        swallower = nullptr;
    }
}

void waitForFinished(const QFuture<void>& done) {
    QFuture<void> future = done;  // waiting is non-const in Qt 6.4
    // Off the UI thread there is no window to keep painting: block plainly.
    if (QCoreApplication::instance() == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        future.waitForFinished();
        return;
    }
    const NestedLoop nested;
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    // A future that finished before this point still reports `finished` through the watcher's
    // queued notification, so the loop cannot miss it.
    watcher.setFuture(future);
    if (!future.isFinished()) {
        loop.exec();
    }
    future.waitForFinished();
}

}  // namespace core::detail

namespace core {

NestedLoop::NestedLoop() {
    if (detail::onGuiThread()) {
        ++detail::loopDepth;
    }
}

NestedLoop::~NestedLoop() {
    if (!detail::onGuiThread() || --detail::loopDepth > 0) {
        return;
    }
    // Posted from the code that started the loop, so the deletion waits for the event loop
    // that code runs in: its handler returns first.
    for (const QPointer<QObject>& object : std::exchange(detail::retired, {})) {
        if (object != nullptr) {
            object->deleteLater();
        }
    }
}

void watchPresses() {
    if (detail::onGuiThread() && detail::pressWatcher == nullptr) {
        auto* app = QCoreApplication::instance();
        detail::pressWatcher = new detail::PressWatcher(app);
        app->installEventFilter(detail::pressWatcher);
    }
}

void pressStartsAction() {
    if (detail::pressWatcher != nullptr) {
        detail::pressWatcher->startAction();
    }
}

void deleteWhenIdle(QObject* object) {
    if (object == nullptr) {
        return;
    }
    if (detail::loopDepth > 0 && QThread::currentThread() == object->thread()) {
        detail::retired.emplace_back(object);
    } else {
        object->deleteLater();
    }
}

}  // namespace core
