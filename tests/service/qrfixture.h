#pragma once

#include "core/config.h"
#include "core/ini.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qrfixture {

inline const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer";
inline const QByteArray kOwner = "9b2f4c1e-0000-4000-8000-000000000001";
inline const QByteArray kCreated = "2024-04-01T08:00:00.000Z";
inline const QByteArray kUnused = "kein Aktualisierungsdatum";

// One line of the QR-code file with its line end.
inline QByteArray line(const QByteArray& uuid, const QByteArray& status = "gültig",
                       const QByteArray& useDate = kUnused,
                       const QByteArray& abholer = "Anwohner persönlich",
                       const QByteArray& eol = "\r\n") {
    return uuid + ';' + kOwner + ';' + kCreated + ';' + useDate + ';' + status + ';' + abholer +
           eol;
}

// config.ini with every default, the web API at `apiUrl` and both shared files in the
// working folder.
inline void writeConfig(const QString& apiUrl, const QString& qrcodes = "qrcodes.csv",
                        const QString& status = "update-status.txt") {
    core::IniFile ini = core::defaultConfig();
    ini.set("API", "url", apiUrl);
    ini.set("DATABASE", "path_qrcodes", qrcodes);
    ini.set("UPDATE_STATUS", "update_status_file", status);
    ini.save(core::kConfigFile);
}

inline QByteArray answer(const QByteArray& status, const QByteArray& updatedAt = {}) {
    QByteArray attributes = "\"Status\": \"" + status + '"';
    if (!updatedAt.isNull()) {
        attributes += ", \"updatedAt\": " + updatedAt;
    }
    return "{\"data\": {\"id\": 1, \"attributes\": {" + attributes + "}}}";
}

// A gate that a peer's handler waits at until the test opens it; the test can wait until the
// handler has arrived.
class Gate {
public:
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }
    bool waitForArrival(int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace qrfixture
