// Timing helpers shared by the benchmarks' fresh-process modes.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Reads the file through once into one reused buffer, what no load can beat, and prints the
// time as a JSON line.
inline int limit(const QString& path) {
    const Clock::time_point start = Clock::now();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 1;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (qint64 n; (n = file.read(buffer.data(), buffer.size())) > 0;) {
        total += n;
    }
    std::printf("{\"limit_ms\": %.3f, \"bytes\": %lld}\n", msSince(start),
                static_cast<long long>(total));
    return 0;
}

}  // namespace bench
