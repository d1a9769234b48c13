#pragma once

// Where the certificate draws its nine items on a template's first page, and how much room each
// item has there. The certificate draws into these places; the template program
// (tools/certtemplates) keeps the templates' own text out of them.

#include <QChar>
#include <QFontMetricsF>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstddef>

namespace datensatz {

// Which template a certificate is built on; each has its own column of item positions.
enum class Letterhead { Without, With };

// The size of the items' text when it fits its place.
inline constexpr qreal kItemFontSize = 10;

// The nine items, in the order they are drawn.
enum class Item { Salutation, Name, Street, Town, Staff, Date, Uuid, Qr, ValidUntil };
inline constexpr std::size_t kItemCount = 9;

// Points from the page's lower-left corner.
struct ItemPlace {
    QPointF at;   // baseline start (text) or lower-left corner (picture)
    QSizeF room;  // what the item may take: width right of `at`, height above it
    qreal below;  // room under the baseline for descenders
};

using ItemPlaces = std::array<ItemPlace, kItemCount>;

inline const ItemPlace& place(const ItemPlaces& places, Item item) {
    return places[static_cast<std::size_t>(item)];
}

// The widest that a code's UUID can be drawn with `m`: 32 of the widest hexadecimal digit and
// the four hyphens.
inline qreal widestUuid(const QFontMetricsF& m) {
    qreal digit = 0;
    for (const QChar c : QStringLiteral("0123456789abcdef")) {
        digit = qMax(digit, m.horizontalAdvance(c));
    }
    return 32 * digit + 4 * m.horizontalAdvance(QLatin1Char('-'));
}

// The item places on either template (the letterhead one's text 3 points lower, its picture 2
// points higher). The code's place is as wide as the widest code drawn with `item`: the metrics
// of the items' font at kItemFontSize on the page, in points.
inline ItemPlaces itemPlaces(Letterhead letterhead, const QFontMetricsF& item) {
    const bool with = letterhead == Letterhead::With;
    const qreal t = with ? -3 : 0;
    const qreal qr = with ? 325 : 323;
    const qreal code = widestUuid(item);
    return {{
        {{80, 688 + t}, {250, 9}, 3},
        {{80, 673 + t}, {250, 9}, 3},
        {{80, 658 + t}, {250, 9}, 3},
        {{80, 643 + t}, {250, 9}, 3},
        {{425, 656 + t}, {150, 9}, 3},
        {{425, 567 + t}, {90, 9}, 3},
        {{350, 433 + t}, {code, 9}, 3},
        {{400, qr}, {100, 100}, 0},
        {{222, 257 + t}, {70, 9}, 3},
    }};
}

}  // namespace datensatz
