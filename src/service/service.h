#pragma once

#include "core/http.h"
#include "core/stopsignal.h"
#include "service/statusfile.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace service {

// Sleep of the job while no pass is due (another workstation's pass runs, or the last pass is
// recent), and after each of its own passes.
inline constexpr std::chrono::milliseconds kIdleWait = std::chrono::seconds(900);
inline constexpr std::chrono::milliseconds kPassPause = std::chrono::seconds(10800);
// One status lookup; a server that never answers costs a pass this much per open code.
inline constexpr std::chrono::milliseconds kLookupTimeout = std::chrono::seconds(30);

// True while a pass of this process runs; the record screen's manual refresh skips itself then.
inline std::atomic<bool> is_updating{false};

// The values of config.ini that the job reads once at its start.
struct Config {
    QString api_url;
    core::ProxyMap proxies;
    QString path_database;
    QString path_qrcodes;
    QString update_status_file;
};

// config.ini of the working folder, never created here. Nothing (and the error logged) when it
// is missing or incomplete.
std::optional<Config> read_config();

// token.txt of the working folder, trimmed. Nothing (and the error logged) when it cannot be read.
std::optional<QString> read_token();

// Ends the job's sleeps and its lookup in flight at once, and keeps it from starting further
// lookups.
using StopSignal = core::StopSignal;

// The signal of the process's job (start_update_thread / stop_update_thread).
StopSignal& process_stop();

struct JobTiming {
    std::chrono::milliseconds idle = kIdleWait;
    std::chrono::milliseconds pause = kPassPause;
    std::chrono::milliseconds lookup_timeout = kLookupTimeout;
};

// The synchronisation job: returns at once without a token, otherwise when `stop` is requested
// (for the process's job: at its end).
void update_qrcodes();
void update_qrcodes(const JobTiming& timing, StopSignal& stop);

// Everything one pass needs; `path_qrcodes` is nothing when config.ini could not be read.
struct PassContext {
    QString api_url;
    core::ProxyMap proxies;
    std::optional<QString> path_qrcodes;
    QString token;
    std::chrono::milliseconds lookup_timeout = kLookupTimeout;
    const StopSignal* stop = nullptr;
};

struct PassStats {
    int lookups = 0;
    int changes = 0;
    // How long the exclusive lock was held by the first read and by the write phase.
    std::chrono::nanoseconds read_lock{0};
    std::chrono::nanoseconds write_lock{0};
    // False when a stop cut the lookups short; the changes found so far were written.
    bool complete = true;
};

// The first read, the lookups and the write phase of one pass. Throws when a read or the write
// fails; a failing lookup is logged and the pass goes on.
PassStats run_pass(const PassContext& context);

// Starts update_qrcodes() on a thread of its own, once per process; later calls start nothing.
// Returns whether the job's thread was started. Throws std::system_error when no thread can be
// made. The process's end (QCoreApplication's destruction) stops the job by itself.
bool start_update_thread();

// Wakes the job, ends its lookup in flight and waits up to `grace` for it to write what it has
// and clear the running mark (a lock held by another workstation may take longer; the thread is
// then left to end with the process).
void stop_update_thread(std::chrono::milliseconds grace = std::chrono::seconds(3));

}  // namespace service
