#pragma once

#include <cstddef>
#include <functional>

namespace core {

// work(k) for k in [0, count), side by side on the calling thread and the thread pool, each
// thread taking the next k as it gets free; the first exception by k that any of them threw
// comes out here once all have ended. Work may itself call sideBySide.
void sideBySide(std::size_t count, const std::function<void(std::size_t)>& work);

// Starts the thread pool's threads and keeps them for the program's life, so that the first
// work side by side (the register's load after sign-in) does not wait for threads to start.
// Called once at start-up; takes a few milliseconds.
void startThreads();

}  // namespace core
