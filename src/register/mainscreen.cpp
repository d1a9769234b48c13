/*
 * Builds the register main screen and does its work on each entry. The constructor creates the
 * sidebar, bound to the shared screen manager, and the list, both owned by the screen; built_
 * turns true only if all of that succeeded. Each on_enter sets the title, starts the
 * synchronisation job once per process, and reloads the list from the resident file on every entry
 * but the first. open_popup replaces any earlier add dialog with a new one bound to the list.
 */
#include "register/mainscreen.h"

#include "core/errorlog.h"
#include "service/service.h"
#include "sharedscreen/sharedscreenmanager.h"

#include <QSysInfo>

#include <stdexcept>
#include <utility>

namespace residents {

namespace {

QString errorText(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

}  // namespace

MainScreen::MainScreen(QObject* parent)
    : ResizableScreen(QUrl(QStringLiteral("qrc:/Zelvar/register/MainScreen.qml")), parent) {
    try {
        setName(QStringLiteral("main_screen"));
        sidebar_ = new Sidebar(&sharedscreen::shared_sm(), this);
        rv_ = new RV(this);
        listFresh_ = true;
        // macOS needs room for its taller text fields.
        searchBarHeight_ = QSysInfo::kernelType() == QStringLiteral("darwin") ? 110 : 60;
        built_ = true;
    } catch (const std::exception& e) {
        core::logError(QStringLiteral("Fehler beim Initialisieren des Hauptbildschirms: %1")
                           .arg(errorText(e)));
    }
}

MainScreen::~MainScreen() = default;

void MainScreen::on_enter() {
    // The list read the file as it was made, just before the first entry after sign-in;
    // reading it again would make the user wait twice.
    const bool listFresh = std::exchange(listFresh_, false);
    try {
        ResizableScreen::on_enter();
        core::console(QStringLiteral("Entering MainScreen"));
        title_ = QStringLiteral("Dashboard Zelvar - Übersicht");
        emit titleChanged();
        start_update_thread();
        if (!listFresh) {
            lade_datenbank_daten();
        }
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Betreten des Hauptbildschirms: %1").arg(errorText(e)));
    }
}

void MainScreen::start_update_thread() {
    try {
        // The flag is static, so a second MainScreen never starts the job again.
        if (update_thread_started) {
            core::console(
                QStringLiteral("Update-Thread läuft bereits, kein Neustart erforderlich."));
            return;
        }
        core::console(QStringLiteral("Starte Thread..."));
        const bool running = service::start_update_thread();
        // Set even when the service reports false, so a start that did not run is not tried again.
        update_thread_started = true;
        core::console(running ? QStringLiteral("True") : QStringLiteral("False"));
        core::console(QStringLiteral("Thread gestartet."));
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Starten des Update-Threads: %1").arg(errorText(e)));
    }
}

void MainScreen::lade_datenbank_daten() {
    try {
        // Null only when the constructor threw before creating the list.
        if (rv_ == nullptr) {
            throw std::runtime_error("die Liste fehlt");
        }
        rv_->load_csv_data();
    } catch (const std::exception& e) {
        core::logError(
            QStringLiteral("Fehler beim Laden der Datenbankdaten: %1").arg(errorText(e)));
    }
}

void MainScreen::open_popup() {
    // The earlier popup is retired before its owner is replaced.
    retireDialog(add_popup);
    add_popup = std::make_unique<AddEntryPopup>(rv_);
    add_popup->open();
}

}  // namespace residents
