#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFont>
#include <QObject>
#include <QString>

// The size at which a wrapped text shows each of its words whole in a column and all of its lines
// within the column's height; QML sees it as the singleton `TextFit` (WordWrapLabel uses it).
class TextFit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The largest pixel size from `font`'s own down to `smallest` at which no piece of `text`
    // that word wrap keeps together is wider than `room` and the wrapped lines take no more than
    // `roomHeight`: `font`'s size when everything fits (or when there is no room at all),
    // `smallest` when not even that size does. Laid out as Qt Quick's Text lays it out, with
    // design metrics unless the text is rendered natively.
    Q_INVOKABLE static int pixelSize(const QString& text, const QFont& font, int smallest,
                                     qreal room, qreal roomHeight, bool designMetrics);
};
