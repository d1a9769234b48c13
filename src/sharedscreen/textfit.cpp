#include "sharedscreen/textfit.h"

#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace {

// The widest line of `text` word-wrapped into `room` at `size` pixels: wider than `room` where a
// piece between break opportunities does not fit.
qreal widestLine(const QString& text, QFont font, int size, qreal room, bool designMetrics) {
    font.setPixelSize(size);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    option.setUseDesignMetrics(designMetrics);
    layout.setTextOption(option);
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return widest;
}

}  // namespace

int TextFit::pixelSize(const QString& text, const QFont& font, int smallest, qreal room,
                       bool designMetrics) {
    const int full = font.pixelSize();
    if (room <= 0 || full <= smallest) {
        return full;
    }
    // Text breaks its lines at line separators, as Qt Quick's Text does with "\n".
    QString laid = text;
    laid.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const auto fits = [&](int size) {
        return widestLine(laid, font, size, room, designMetrics) <= room;
    };
    const qreal widest = widestLine(laid, font, full, room, designMetrics);
    if (widest <= room) {
        return full;
    }
    // Widths grow nearly in proportion to the size: start there, then step to the largest size
    // that fits.
    int size = std::clamp(static_cast<int>(full * room / widest), smallest, full - 1);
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
