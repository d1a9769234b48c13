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
