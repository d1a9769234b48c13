#pragma once

#include "sharedscreen/screen.h"

// Base of the working screens: on entry, while WINDOW.size_set in config.ini is false, it gives
// the window the configured size once and records that in the file.
class ResizableScreen : public Screen {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using Screen::Screen;

    // Reads config.ini anew on every entry. Throws core::IniError (missing file, section or key,
    // a malformed value) before anything changes; a failed rewrite throws after the resize.
    void on_enter() override;
};
