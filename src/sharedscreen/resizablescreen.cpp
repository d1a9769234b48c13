/*
 * On each entry, after the base entry, sizes the window from config.ini's WINDOW width and height
 * unless size_set already says so, then records size_set as True.
 */
#include "sharedscreen/resizablescreen.h"

#include "core/config.h"
#include "core/ini.h"
#include "sharedscreen/sharedscreenmanager.h"

void ResizableScreen::on_enter() {
    Screen::on_enter();
    core::IniFile config = core::IniFile::load(core::kConfigFile);
    if (config.getBool(QStringLiteral("WINDOW"), QStringLiteral("size_set"))) {
        return;
    }
    const int width = config.getInt(QStringLiteral("WINDOW"), QStringLiteral("width"));
    const int height = config.getInt(QStringLiteral("WINDOW"), QStringLiteral("height"));
    if (QQuickWindow* window = sharedscreen::shared_sm().window()) {
        // A maximised window ignores a new size.
        window->setWindowStates(Qt::WindowNoState);
        window->resize(width, height);
    }
    // This is recorded even when the manager has no window yet, so the configured size is then
    // never applied on a later entry.
    config.set(QStringLiteral("WINDOW"), QStringLiteral("size_set"), QStringLiteral("True"));
    config.save(core::kConfigFile);
}
