/*
 * Sends synthetic mouse and key events through QTest to an item's window at scene coordinates, so
 * Qt Quick delivers them as it would a user's input. doubleClickItem rewinds QTest's shared mouse
 * timestamp so that the platform sees two clicks the requested gap apart.
 */
#include "support/input.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace testsupport {

namespace {

QPoint centre(const QQuickItem* item) {
    // The centre is mapped to scene coordinates and rounded to whole pixels.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace

bool laidOut(const QQuickWindow* window) {
    return !QQuickTest::qIsPolishScheduled(window);
}

void clickItem(QQuickItem* item) {
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre(item));
}

void doubleClickItem(QQuickItem* item, QPointF at, std::chrono::milliseconds gap,
                     const std::function<void()>& between) {
    QWindow* window = item->window();
    const QPoint point = item->mapToScene(at).toPoint();
    const int first = QTest::lastMouseTimestamp;
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
    if (between) {
        between();
    }
    QTest::qWait(static_cast<int>(gap.count()));
    // Rewinding QTest's global timestamp to the first click's base plus gap stamps the second
    // click about gap later, instead of QTest's own spacing.
    QTest::lastMouseTimestamp = first + static_cast<int>(gap.count());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
}

void typeText(QWindow* window, const QString& text) {
    for (const QChar c : text) {
        const ushort code = c.toUpper().unicode();
        // Qt's key codes equal upper-case ASCII in this range, so 'a' sends Key_A; other
        // characters send Key_unknown and travel only as text.
        const Qt::Key key = code >= 0x20 && code <= 0x7e ? Qt::Key(code) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}

}  // namespace testsupport
