#pragma once

#include <QPointF>
#include <QString>

#include <chrono>
#include <functional>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace testsupport {

// True when no item of the window waits for its layout (the polish before the next frame).
bool laidOut(const QQuickWindow* window);
// A left click on the item's centre, through its window, where the item stands now.
void clickItem(QQuickItem* item);
// Two left clicks at `at` (in the item's coordinates) `gap` apart, time-stamped as the platform
// stamps a double click (the test library keeps its clicks further apart). `between` runs after
// the first click, whose handler has run by then.
void doubleClickItem(QQuickItem* item, QPointF at, std::chrono::milliseconds gap,
                     const std::function<void()>& between = {});
// Key presses for each character, to the item with the active focus in `window`.
void typeText(QWindow* window, const QString& text);

}  // namespace testsupport
