/*
 * A stop flag under one mutex. request sets it, runs each registered wake and wakes every sleeper
 * in wait_for; a Watch keeps its wake in the list only for its lifetime.
 */
#include "core/stopsignal.h"

namespace core {

void StopSignal::request() {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // Under the lock, so that no watch ends while its wake runs.
    for (const auto& wake : wakes_) {
        wake();
    }
    changed_.notify_all();
}

bool StopSignal::requested() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool StopSignal::wait_for(std::chrono::milliseconds period) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, period, [this] { return stop_; });
}

StopSignal::Watch::Watch(const StopSignal& signal, std::function<void()> wake) : signal_(signal) {
    std::lock_guard lock(signal_.mutex_);
    // The wake runs while mutex_ is held, so it must not call back into this signal.
    if (signal_.stop_) {
        wake();
    }
    entry_ = signal_.wakes_.insert(signal_.wakes_.end(), std::move(wake));
}

StopSignal::Watch::~Watch() {
    std::lock_guard lock(signal_.mutex_);
    signal_.wakes_.erase(entry_);
}

}  // namespace core
