#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace testsupport {

// Processes events until `condition` holds; false on time-out.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

}  // namespace testsupport
