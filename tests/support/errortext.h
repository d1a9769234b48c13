#pragma once

#include <QString>

#include <exception>

namespace testsupport {

// The text of the `Error` that `call` throws, or an empty text when it returns.
template <typename Error = std::exception, typename F>
QString errorOf(F&& call) {
    try {
        call();
    } catch (const Error& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

}  // namespace testsupport
