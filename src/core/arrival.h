#pragma once

#include <QtGlobal>

#include <functional>

namespace core {

// For work on a buffer that is still being filled: before reading bytes [from, to) of it, the
// work calls this, which returns once they are there (or throws the filling's failure).
using Arrival = std::function<void(qsizetype from, qsizetype to)>;

}  // namespace core
