#pragma once

#include "datensatz/datensatzscreen.h"
#include "register/fixture.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"

// The register's working folder, with the QR-code file's side as well.
class RecordDir : public RegisterDir {
public:
    static inline const QByteArray kResidentHeader = RegisterDir::kHeader;
    static inline const QByteArray kQrHeader =
        "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";

    QString residentPath() { return dir().file(kFile); }
    QString qrPath() { return dir().file(QStringLiteral("qrcodes.csv")); }
    void writeQrCodes(const QByteArray& content) { dir().write("qrcodes.csv", content); }
};

// Signs in and shows the record screen with `resident` handed over. The window is made wide
// enough for both button groups of the bar side by side (the maximised window fills the
// offscreen screen of 800 pixels).
inline datensatz::DatensatzScreen* showRecord(testsupport::GuiApp& gui,
                                              const residents::ResidentMap& resident) {
    gui.signInScreens();
    auto* screen = qobject_cast<datensatz::DatensatzScreen*>(
        sharedscreen::shared_sm().get_screen(QStringLiteral("datensatz_screen")));
    gui.window()->showNormal();
    gui.window()->resize(1440, 900);
    screen->update_details(resident);
    sharedscreen::shared_sm().setCurrent(QStringLiteral("datensatz_screen"));
    gui.waitFor([&gui] { return !gui.window()->property("sliding").toBool(); });
    return screen;
}
