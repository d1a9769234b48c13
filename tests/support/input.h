#pragma once

#include <QString>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace testsupport {

// True when no item of the window waits for its layout (the polish before the next frame).
bool laidOut(const QQuickWindow* window);
// A left click on the item's centre, through its window, where the item stands now.
void clickItem(QQuickItem* item);
// Key presses for each character, to the item with the active focus in `window`.
void typeText(QWindow* window, const QString& text);

}  // namespace testsupport
