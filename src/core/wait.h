#pragma once

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

class QObject;

#include <exception>
#include <optional>
#include <type_traits>

namespace core {

namespace detail {
// Shows the wait cursor and swallows user input until destroyed; a no-op without a GUI.
class UiLock {
public:
    UiLock();
    ~UiLock();
    UiLock(const UiLock&) = delete;
    UiLock& operator=(const UiLock&) = delete;
};
// Spins a local event loop until the future has finished.
void waitForFinished(const QFuture<void>& future);
}  // namespace detail

// Marks a local event loop on the UI thread (a wait, a modal file dialog) for as long as it
// lives. Such a loop delivers every queued event, a view's close included, while the handler
// that started it is still on the stack; objects handed to deleteWhenIdle meanwhile are kept
// until the outermost of these loops has returned.
class NestedLoop {
public:
    NestedLoop();
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;
};

// The presses (mouse buttons and keys) that reach the application's windows, so that a press the
// user means can be told from the rest of a double click. watchPresses() starts watching once a
// GUI application runs (it stays for the application's life; a second call does nothing).
// pressStartsAction(), called while a press or its release is handled, marks that press as one
// that started a user action (a dialog's "Speichern", Enter in its field). The rest of its double
// click is then not delivered to any window: each following press of the same mouse button at the
// same place, or of the same key, within the platform's double-click interval of the press before
// it, with no other press between, and the repeats of a held key. The events' own time stamps
// decide, so a press that was queued while the action ran counts as well. Like the swallowing
// during a wait, this keeps a second press 80 ms after the first from running the action again,
// or from closing what the first one opened, when the action was over at once.
void watchPresses();
void pressStartsAction();

// Deletes `object` once the UI thread is back in its own event loop, with no local loop running:
// a dialog or view that closes while one of its handlers waits goes only after that handler has
// returned. Use it instead of deleteLater() for everything a user-interface handler may retire.
void deleteWhenIdle(QObject* object);

// Runs a blocking call (HTTP request, file lock) on a worker thread while the UI thread keeps
// painting with a wait cursor and takes no input. Returns the call's result; an exception of the
// call is rethrown here.
template <typename F>
auto runBlocking(F&& f) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    detail::UiLock lock;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        auto future = QtConcurrent::run([&]() {
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
        });
        detail::waitForFinished(future);
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<R> result;
        auto future = QtConcurrent::run([&]() {
            try {
                result.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
        });
        detail::waitForFinished(future);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace core
