#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QQuickItem;

namespace testsupport {

// Answers the next save-as dialog of the real platform layer with mouse clicks and key presses,
// as a user would, while the dialog's own event loop runs: clicks the entries named in
// `entries` one after another (a folder opens, a file puts its name into the name field), types
// `typed` key by key, calls `beforeSave` when given and clicks "Speichern". With `cancel` it
// clicks "Abbrechen" instead of saving. Start it before the call that opens the dialog.
class SaveDialogUser : public QObject {
    Q_OBJECT

public:
    struct Answer {
        QStringList entries;
        QString typed;
        bool cancel = false;
        std::function<void()> beforeSave = {};
    };

    explicit SaveDialogUser(Answer answer);

    // What the user saw: "Speichern" usable before anything was typed or picked, and right after
    // the last key (before any Enter).
    bool acceptEnabledAtStart = false;
    bool acceptEnabledAfterTyping = false;
    // The entries of the folder that the dialog opened in, as far as the list shows them.
    QStringList listed;
    // The file type that the dialog named.
    QString fileType;
    // True once the dialog was answered as told; false when something never showed or never
    // became usable, and the dialog was then cancelled.
    bool done = false;

    // Any visible item with this objectName in any Qt Quick window.
    static QQuickItem* find(const QString& objectName);

private:
    void step();

    QTimer poll_;
    QList<std::function<bool()>> steps_;
    int ticks_ = 0;
};

}  // namespace testsupport
