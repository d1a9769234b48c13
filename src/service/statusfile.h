#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace service {

// A pass is due this long after the last completed one.
inline constexpr std::chrono::hours kUpdateInterval{3};

// A "true" mark whose file has not been written for this long is taken as left behind by a
// process that ended mid-pass. A pass rewrites the file when it starts and when it ends, so
// the bound only has to exceed the longest pass by a wide margin (and any clock skew between
// the file server and the workstation).
inline constexpr std::chrono::hours kStaleRunningMark{6};

// The local wall clock of the workstation. Tests install their own; an empty function restores
// the system clock.
QDateTime now();
void set_clock(std::function<QDateTime()> clock);

// (last_update, update_status): the time text of the first line or nothing, and whether the
// second line says "true". Never throws; problems are logged and read as (nothing, false).
std::pair<std::optional<QString>, bool> read_status_file(
    const std::optional<QString>& update_status_file);

// Replaces the file's content with the two lines. Never throws.
void write_status_file(const std::optional<QString>& update_status_file,
                       const std::optional<QString>& last_update, bool update_status);

// True when a pass is due now. Never throws.
bool should_update(const std::optional<QString>& last_update, bool update_status);

// The status file's time form, "%Y-%m-%d %H:%M:%S".
QString format_status_time(const QDateTime& time);

}  // namespace service
