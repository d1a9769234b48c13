#include "core/sidebyside.h"

#include <QByteArray>
#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <vector>

namespace core {

void sideBySide(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            try {
                work(k);
            } catch (...) {
                failures[k] = std::current_exception();
            }
        }
    };
    QThreadPool* const pool = QThreadPool::globalInstance();
    const auto helpers = static_cast<std::size_t>(
        std::clamp<qsizetype>(static_cast<qsizetype>(count) - 1, 0, pool->maxThreadCount() - 1));
    QSemaphore finished;
    std::vector<std::unique_ptr<QRunnable>> started;
    started.reserve(helpers);
    for (std::size_t i = 0; i < helpers; ++i) {
        started.emplace_back(QRunnable::create([&] {
            drain();
            finished.release();
        }));
        started.back()->setAutoDelete(false);
        pool->start(started.back().get());
    }
    drain();
    // A helper still queued (all threads busy, say with work that came here) is taken back:
    // there is nothing left for it to do.
    int running = 0;
    for (const std::unique_ptr<QRunnable>& helper : started) {
        if (!pool->tryTake(helper.get())) {
            ++running;
        }
    }
    finished.acquire(running);
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

void startThreads() {
    QThreadPool* const pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    const int count = pool->maxThreadCount();
    // Each task holds its thread until all have started, so that each gets a thread of its own.
    auto arrived = std::make_shared<QSemaphore>();
    auto go = std::make_shared<QSemaphore>();
    for (int i = 0; i < count; ++i) {
        pool->start([arrived, go] {
            // The thread's first allocation sets up its heap, now rather than in the first work.
            const QByteArray first(64, '\0');
            arrived->release();
            go->tryAcquire(1, 1000);
        });
    }
    arrived->tryAcquire(count, 1000);
    go->release(count);
}

}  // namespace core
