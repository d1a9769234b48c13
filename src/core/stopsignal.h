#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>

namespace core {

// A one-way signal from one thread to the work of another: ends its sleeps and its HTTP requests
// at once (RequestOptions::stop) and keeps it from starting further work.
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const;
    // Sleeps for `period` unless a stop is requested first; true when stopped.
    bool wait_for(std::chrono::milliseconds period) const;

    // Calls `wake` on the requesting thread when a stop is requested during the watch's life;
    // at once when it already was. `wake` must not block.
    class Watch {
    public:
        Watch(const StopSignal& signal, std::function<void()> wake);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

    private:
        const StopSignal& signal_;
        std::list<std::function<void()>>::iterator entry_;
    };

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::list<std::function<void()>> wakes_;
    bool stop_ = false;
};

}  // namespace core
