#pragma once

#include <cstddef>
#include <functional>

namespace core {

// work(k) for k in [0, count) on the thread pool, side by side (the caller's thread does a
// single item itself); the first exception by k that any of them threw comes out here once all
// have ended.
void sideBySide(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace core
