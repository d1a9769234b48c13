#include "support/input.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

namespace testsupport {

bool laidOut(const QQuickWindow* window) {
    return !QQuickTest::qIsPolishScheduled(window);
}

void clickItem(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void typeText(QWindow* window, const QString& text) {
    for (const QChar c : text) {
        const ushort code = c.toUpper().unicode();
        const Qt::Key key = code >= 0x20 && code <= 0x7e ? Qt::Key(code) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, window, key, QString(c), Qt::NoModifier);
    }
}

}  // namespace testsupport
