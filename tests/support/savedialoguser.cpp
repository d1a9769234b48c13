#include "support/savedialoguser.h"

#include "support/input.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace testsupport {

namespace {

QQuickItem* findBelow(QQuickItem* item, const QString& objectName) {
    if (!item->isVisible()) {
        return nullptr;
    }
    if (item->objectName() == objectName) {
        return item;
    }
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findBelow(child, objectName)) {
            return found;
        }
    }
    return nullptr;
}

const QString kEntry = QStringLiteral("save_file_entry_");

// The names of the entries shown below `item`.
void collectEntries(QQuickItem* item, QStringList& names) {
    if (!item->isVisible()) {
        return;
    }
    if (item->objectName().startsWith(kEntry)) {
        names.append(item->objectName().mid(kEntry.size()));
    }
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        collectEntries(child, names);
    }
}

// Clicks the control once it is there and enabled; false while it is not.
bool clickWhenReady(const QString& objectName) {
    QQuickItem* item = SaveDialogUser::find(objectName);
    if (item == nullptr || !item->isEnabled() || item->width() <= 0) {
        return false;
    }
    clickItem(item);
    return true;
}

}  // namespace

SaveDialogUser::SaveDialogUser(Answer answer) {
    // The dialog is up once its name field has the focus, so that keys reach it, and it shows
    // the folder's entries (tests open it in folders with a few of them).
    steps_.append([this] {
        QQuickItem* field = find(QStringLiteral("save_file_name"));
        QQuickItem* accept = find(QStringLiteral("save_file_accept"));
        QQuickItem* list = find(QStringLiteral("save_file_list"));
        if (field == nullptr || accept == nullptr || list == nullptr || !field->hasActiveFocus()) {
            return false;
        }
        QStringList shown;
        collectEntries(list, shown);
        if (shown.isEmpty() || shown.size() < list->property("count").toInt()) {
            return false;
        }
        acceptEnabledAtStart = accept->isEnabled();
        listed = shown;
        if (QQuickItem* type = find(QStringLiteral("save_file_type"))) {
            fileType = type->property("text").toString();
        }
        return true;
    });
    for (const QString& entry : answer.entries) {
        steps_.append(
            [entry] { return clickWhenReady(QStringLiteral("save_file_entry_") + entry); });
    }
    if (answer.cancel) {
        steps_.append([] { return clickWhenReady(QStringLiteral("save_file_cancel")); });
    } else {
        steps_.append([this, typed = answer.typed] {
            QQuickItem* field = find(QStringLiteral("save_file_name"));
            if (!typed.isEmpty()) {
                // A picked entry takes the focus; a click on the field gives it back.
                clickItem(field);
                typeText(field->window(), typed);
            }
            acceptEnabledAfterTyping = find(QStringLiteral("save_file_accept"))->isEnabled();
            return true;
        });
        if (answer.beforeSave) {
            steps_.append([before = answer.beforeSave] {
                before();
                return true;
            });
        }
        steps_.append([] { return clickWhenReady(QStringLiteral("save_file_accept")); });
    }
    connect(&poll_, &QTimer::timeout, this, &SaveDialogUser::step);
    poll_.start(20);
}

// One action per tick, so that a folder opened by a click has its entries listed before the
// next entry is looked for.
void SaveDialogUser::step() {
    // A step may wait in an event loop of its own; the poll must not run it again meanwhile.
    poll_.stop();
    if (++ticks_ > 500) {
        // Ten seconds: something never showed or never became usable. Cancelling lets the
        // call return, so that the test fails instead of hanging.
        clickWhenReady(QStringLiteral("save_file_cancel"));
        return;
    }
    if (!steps_.isEmpty() && steps_.constFirst()()) {
        steps_.removeFirst();
    }
    if (steps_.isEmpty()) {
        done = true;
        return;
    }
    poll_.start();
}

QQuickItem* SaveDialogUser::find(const QString& objectName) {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick == nullptr || !quick->isVisible()) {
            continue;
        }
        if (QQuickItem* found = findBelow(quick->contentItem(), objectName)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace testsupport
