#include "sharedscreen/textfit.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

// What `text` word-wrapped into `room` at `size` pixels takes: its widest line, wider than
// `room` where a piece between break opportunities does not fit, and the height of its lines
// stacked as Qt Quick's Text stacks them (each with its leading).
QSizeF laidOutSize(const QString& text, QFont font, int size, qreal room, bool designMetrics) {
    font.setPixelSize(size);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(designMetrics);
    layout.setTextOption(option);
    qreal widest = 0;
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        line.setLeadingIncluded(true);
        widest = std::max(widest, line.naturalTextWidth());
        height += line.height();
    }
    layout.endLayout();
    return {widest, height};
}

}  // namespace

int TextFit::pixelSize(const QString& text, const QFont& font, int smallest, qreal room,
                       qreal roomHeight, bool designMetrics) {
    const int full = font.pixelSize();
    if (room <= 0 || roomHeight <= 0 || full <= smallest) {
        return full;
    }
    // Text breaks its lines at line separators, as Qt Quick's Text does with "\n".
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const auto fitsIn = [&](const QSizeF& size) {
        return size.width() <= room && size.height() <= roomHeight;
    };
    const auto fits = [&](int size) {
        return fitsIn(laidOutSize(laid, font, size, room, designMetrics));
    };
    const QSizeF atFull = laidOutSize(laid, font, full, room, designMetrics);
    if (fitsIn(atFull)) {
        return full;
    }
    // Widths grow nearly in proportion to the size: where a piece is too wide, start there;
    // where only the lines are too many, one size down. Then step to the largest size that fits.
    int size = std::clamp(static_cast<int>(full * room / std::max(room, atFull.width())), smallest,
                          full - 1);
    if (fits(size)) {
        while (size + 1 < full && fits(size + 1)) {
            ++size;
        }
        return size;
    }
    while (size > smallest) {
        --size;
        if (fits(size)) {
            break;
        }
    }
    return size;
}
