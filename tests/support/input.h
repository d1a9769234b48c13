#pragma once

#include <QString>

class QQuickItem;
class QWindow;

namespace testsupport {

// A left click on the item's centre, through its window.
void clickItem(QQuickItem* item);
// Key presses for each character, to the item with the active focus in `window`.
void typeText(QWindow* window, const QString& text);

}  // namespace testsupport
