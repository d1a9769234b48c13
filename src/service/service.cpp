/*
 * Runs the background job that keeps qrcodes.csv in step with the web API. update_qrcodes reads
 * config.ini and the token once and then loops until its stop signal. Each round it reads the
 * shared status file and sleeps while should_update finds no pass due; otherwise it marks the file
 * as running, runs one pass and records a new time only for a complete pass. start_update_thread
 * and stop_update_thread share one thread, its completion future and the process-wide stop signal
 * under threadMutex. A Qt post routine stops the job when the QCoreApplication is destroyed.
 */
#include "service/service.h"
#include "core/token.h"

#include "core/config.h"
#include "core/errorlog.h"
#include "core/ini.h"
#include "service/logging.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace service {

namespace {

// Clears is_updating whichever way a pass ends.
struct UpdatingFlag {
    UpdatingFlag() { is_updating = true; }
    ~UpdatingFlag() { is_updating = false; }
};

// Guards jobThread and jobDone between start_update_thread and stop_update_thread.
std::mutex threadMutex;
std::thread jobThread;
std::future<void> jobDone;
// Keeps the post routine from being registered a second time.
bool postRoutineAdded = false;

void stopAtExit() {
    stop_update_thread();
}

}  // namespace

std::optional<Config> read_config() {
    // Anything thrown while loading or reading the file is logged and gives nothing.
    try {
        const core::IniFile ini = core::IniFile::load(core::kConfigFile);
        Config config;
        config.api_url = ini.get(QStringLiteral("API"), QStringLiteral("url"));
        config.proxies = core::proxyMap(ini);
        config.path_database = ini.get(QStringLiteral("DATABASE"), QStringLiteral("path_database"));
        config.path_qrcodes = ini.get(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"));
        config.update_status_file =
            ini.get(QStringLiteral("UPDATE_STATUS"), QStringLiteral("update_status_file"));
        return config;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Lesen der Konfigurationsdatei: %1")
                           .arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

std::optional<QString> read_token() {
    try {
        // Only the two token exceptions are caught; anything else thrown by core::token::read
        // reaches the caller.
        return core::token::read();
    } catch (const core::token::TokenMissing&) {
        core::logError(QStringLiteral("Token-Datei nicht gefunden."));
    } catch (const core::token::TokenError& e) {
        core::logError(QStringLiteral("Fehler beim Lesen der Token-Datei: %1")
                           .arg(QString::fromStdString(e.what())));
    }
    return std::nullopt;
}

StopSignal& process_stop() {
    // Built on first use and initialised only once, even when two threads make the first call at
    // the same time.
    static StopSignal signal;
    return signal;
}

void update_qrcodes() {
    update_qrcodes(JobTiming{}, process_stop());
}

void update_qrcodes(const JobTiming& timing, StopSignal& stop) {
    const std::optional<Config> config = read_config();
    const std::optional<QString> token = read_token();
    // Without a token the job returns before its loop, so no status file is touched.
    if (!token || token->isEmpty()) {
        core::logError(
            QStringLiteral("Kein Token vorhanden, kann keine API-Anfragen durchführen."));
        return;
    }

    // The job keeps the paths of its start, whatever the process's working folder is later.
    const auto absolute = [](const QString& path) {
        // An empty path stays empty rather than becoming the working folder.
        return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
    };
    PassContext context;
    // Without a config, path_qrcodes stays empty, so each due pass throws in run_pass and the
    // error is logged.
    if (config) {
        context.api_url = config->api_url;
        context.proxies = config->proxies;
        context.path_qrcodes = absolute(config->path_qrcodes);
    }
    context.token = *token;
    context.lookup_timeout = timing.lookup_timeout;
    context.stop = &stop;
    const std::optional<QString> statusFile =
        config ? std::optional(absolute(config->update_status_file)) : std::nullopt;

    while (!stop.requested()) {
        const auto [lastUpdate, running] = read_status_file(statusFile);
        if (!should_update(lastUpdate, running)) {
            // Not due: sleep for timing.idle, which a stop ends at once, then look again.
            stop.wait_for(timing.idle);
            continue;
        }
        qCInfo(lcService) << "Aktualisiere qrcodes.csv...";
        {
            UpdatingFlag flag;
            // Marks a pass as running while keeping the previous time, so should_update can see
            // the running mark.
            write_status_file(statusFile, lastUpdate, true);
            try {
                const PassStats stats = run_pass(context);
                // A pass cut short by the process's end wrote what it had, but was no complete
                // pass: the others keep finding one due.
                write_status_file(
                    statusFile,
                    stats.complete ? std::optional(format_status_time(now())) : lastUpdate, false);
            } catch (const std::exception& e) {
                core::logError(QStringLiteral("Fehler beim Lesen/Schreiben der qrcodes.csv: %1")
                                   .arg(QString::fromUtf8(e.what())));
                // A failed pass keeps the previous time, so a later round finds a pass due again.
                write_status_file(statusFile, lastUpdate, false);
            }
            qCInfo(lcService)
                << "Aktualisierung abgeschlossen. Nächste Aktualisierung in 3 Stunden.";
        }
        // The pause also ends early on a stop.
        stop.wait_for(timing.pause);
    }
}

bool start_update_thread() {
    std::lock_guard lock(threadMutex);
    if (jobThread.joinable()) {
        // A thread that already exists is kept, and the call still returns true.
        return true;
    }
    // Shared with the thread, which sets it however the job ends; jobDone lets stop_update_thread
    // wait with a timeout, which join cannot do.
    auto done = std::make_shared<std::promise<void>>();
    jobDone = done->get_future();
    jobThread = std::thread([done] {
        try {
            update_qrcodes();
        } catch (...) {
            // Nothing the job calls lets an error through; should one escape all the same, the
            // job ends rather than the program.
        }
        done->set_value();
    });
    // Registered only when an application object exists, and only once per process.
    if (!postRoutineAdded && QCoreApplication::instance() != nullptr) {
        qAddPostRoutine(stopAtExit);
        postRoutineAdded = true;
    }
    return true;
}

void stop_update_thread(std::chrono::milliseconds grace) {
    // Requested before the lock is taken, so the job starts to end while the caller waits for the
    // mutex.
    process_stop().request();
    std::lock_guard lock(threadMutex);
    if (!jobThread.joinable()) {
        return;
    }
    // Joined when the job ended within grace, detached otherwise; either way jobThread is no
    // longer joinable.
    if (jobDone.wait_for(grace) == std::future_status::ready) {
        jobThread.join();
    } else {
        jobThread.detach();
    }
}

}  // namespace service
