#include "core/wait.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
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
