/*
 * Gives QML the sidebar's fixed entries and switches screens through the shared screen manager. It
 * checks the name first, so an unknown screen only prints a note.
 */
#include "sidebar/sidebar.h"

#include "core/errorlog.h"
#include "sharedscreen/sharedscreenmanager.h"

#include <QVariantMap>

Sidebar::Sidebar(QObject* /*screenManager*/, QObject* parent) : QObject(parent) {}

QVariantList Sidebar::entries() const {
    auto entry = [](const QString& icon, const QString& text, const QString& screen) {
        return QVariantMap{{QStringLiteral("icon"), icon},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("screen"), screen}};
    };
    // Only two entries: datensatz_screen, although it is created after sign-in, cannot be reached
    // from here.
    return {
        entry(QStringLiteral("home"), QStringLiteral("Übersicht"), QStringLiteral("main_screen")),
        entry(QStringLiteral("chart-bar"), QStringLiteral("Statistik"),
              QStringLiteral("statistik_screen"))};
}

void Sidebar::change_screen(const QString& screen_name) {
    SharedScreenManager& sm = sharedscreen::shared_sm();
    if (!sm.has_screen(screen_name)) {
        core::console(QStringLiteral("Screen %1 nicht gefunden.").arg(screen_name));
        return;
    }
    // setCurrent can throw from the target screen's entry; the error is logged and the current
    // screen is left to the manager.
    try {
        sm.setCurrent(screen_name);
    } catch (const std::exception& e) {
        // The target's own entry failed; QML has no place for the exception.
        core::logError(QStringLiteral("Fehler beim Anzeigen des Bildschirms: %1")
                           .arg(QString::fromUtf8(e.what())));
    }
}

// Falls linearly from the maximum. With 0.2 and three layers, layer 0 gives 0.2, layer 1 about
// 0.133 and layer 2 about 0.067.
double Sidebar::shadowOpacity(int layer) {
    return kShadowMaxOpacity * (1.0 - static_cast<double>(layer) / kShadowLayers);
}
