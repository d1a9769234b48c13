#pragma once

#include "register/popups.h"
#include "register/rv.h"
#include "sharedscreen/resizablescreen.h"
#include "sidebar/sidebar.h"

#include <memory>

namespace residents {

// The register screen "main_screen": the sidebar, the search bar with the list's seven search
// fields and the add button, and the list. Every entry reloads the resident file; the first
// entry in the process starts the synchronisation job.
class MainScreen : public ResizableScreen {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)
    Q_PROPERTY(residents::RV* rv READ rv CONSTANT)
    Q_PROPERTY(int search_bar_height READ search_bar_height CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    // False when the constructor failed: the screen then stays empty.
    Q_PROPERTY(bool built READ built CONSTANT)

public:
    explicit MainScreen(QObject* parent = nullptr);
    ~MainScreen() override;

    QObject* sidebar() const { return sidebar_; }
    RV* rv() const { return rv_; }
    int search_bar_height() const { return searchBarHeight_; }
    QString title() const { return title_; }
    bool built() const { return built_; }

    void on_enter() override;
    void start_update_thread();
    void lade_datenbank_daten();
    // The add button.
    Q_INVOKABLE void open_popup();

    // One flag per process, whichever screen object set it.
    static inline bool update_thread_started = false;

    std::unique_ptr<AddEntryPopup> add_popup;

signals:
    void titleChanged();

private:
    Sidebar* sidebar_ = nullptr;
    RV* rv_ = nullptr;
    int searchBarHeight_ = 60;
    QString title_;
    bool built_ = false;
    bool listFresh_ = false;
};

}  // namespace residents
