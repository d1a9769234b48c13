#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace datensatz {

class QRRecycleView;

// One status lookup of the manual refresh; a web API that accepts the connection and never
// answers holds the window this long per code.
inline constexpr std::chrono::milliseconds kRefreshLookupTimeout = std::chrono::seconds(15);

// What the manual refresh shows besides its console lines.
struct RefreshDialogs {
    // A dialog "Fehler" with the text and one "OK"; several stand on top of each other.
    std::function<void(const QString& text)> show_error;
    // The QR list's lock dialog "Datei gesperrt".
    std::function<void()> show_lock;
};

// The refresh itself: looks up every code of the QR-code file (all residents), one after
// another while the window keeps drawing, and writes the use time and status of every code
// reported "verwendet" by UUID under one exclusive lock, so that lines added meanwhile stay.
// A lookup with an answer that is an error opens one "Fehler" dialog and the refresh goes on;
// one without any answer opens one and ends the lookups, the changes found so far still written.
// Every other failure ends it with one "Fehler" dialog and writes nothing. Throws nothing.
void manual_update_qrcodes(const RefreshDialogs& dialogs);

// "QR-Code aktualisieren": the refresh unless this process's synchronisation pass runs, then
// the list's reload either way.
void refresh_qr_status(QRRecycleView& qr_rv, const RefreshDialogs& dialogs);

}  // namespace datensatz
