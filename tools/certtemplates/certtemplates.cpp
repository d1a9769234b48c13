// Draws the two certificate templates: the plain page for paper that already carries the office's
// letterhead, and the same page with the letterhead for certificates that leave as files. The
// certificate draws its nine items over the first page into the places that
// datensatz/certificateplaces.h gives; every label here sits beside or above its item's place,
// and the program refuses to write a template in which any text or picture would reach into an
// item's place, or in which an item's place would run past the text column's right edge.

#include "datensatz/certificateplaces.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>

namespace {

// Body text colour; kLabel is used for captions and footer lines, and kTeal for the title and the
// letterhead's rules.
const QColor kInk(0x21, 0x21, 0x21);
const QColor kLabel(0x75, 0x75, 0x75);
const QColor kTeal(0x00, 0x79, 0x6b);

// The text column: the letterhead's rules span it. Its right edge leaves room for the widest
// code the certificate can draw at x 350.
constexpr qreal kColumnLeft = 80;
// The Page constructor checks every item place against this edge, so narrowing the column can make
// a run fail.
constexpr qreal kColumnRight = 580;

// Page uses y measured upward from the page's lower edge and flips it with height_ for QPainter.
// Before drawing, each method passes its rectangle to claim, which clears ok_ on any overlap with
// an item place. Errors go to stderr and drawing goes on, so one run reports every collision.
class Page {
public:
    // The item places depend on the letterhead choice and on the item font's metrics measured on
    // the painter's device, so they match the PDF the places will be drawn into.
    Page(QPainter& painter, qreal height, bool letterhead)
        : p_(painter),
          height_(height),
          places_(datensatz::itemPlaces(
              letterhead ? datensatz::Letterhead::With : datensatz::Letterhead::Without,
              QFontMetricsF(font(datensatz::kItemFontSize), painter.device()))) {
        for (const datensatz::ItemPlace& place : places_) {
            // For example, a place at x 350 with a room 240 wide ends at 590, past 580, and marks
            // the template as failed.
            if (place.at.x() + place.room.width() > kColumnRight) {
                std::fprintf(stderr, "the item place at %g, %g runs past the text column\n",
                             place.at.x(), place.at.y());
                ok_ = false;
            }
        }
    }

    // main registers the font files before any Page is built; hinting is turned off so glyph
    // positions follow the outlines rather than a pixel grid.
    QFont font(qreal size, bool bold = false, bool italic = false) const {
        QFont f(QStringLiteral("Expletus Sans"));
        f.setPointSizeF(size);
        f.setBold(bold);
        f.setItalic(italic);
        f.setHintingPreference(QFont::PreferNoHinting);
        return f;
    }

    // Text whose baseline starts at (x, y) from the bottom.
    void text(qreal x, qreal y, const QString& s, const QFont& f, const QColor& c = kInk) {
        const QFontMetricsF m(f);
        // The claimed box runs from descent below the baseline to ascent above it. With descent 2
        // and ascent 7 at y 703, it spans 701 to 710.
        claim(QRectF(x, y - m.descent(), m.horizontalAdvance(s), m.ascent() + m.descent()), s);
        p_.setFont(f);
        p_.setPen(c);
        // On A4, whose full height is about 842 points, a baseline at y 703 lands about 139 points
        // below the top edge.
        p_.drawText(QPointF(x, height_ - y), s);
    }

    // Lines of a paragraph, `leading` apart, broken at blanks to fit `width`.
    qreal paragraph(qreal x, qreal y, qreal width, qreal leading, const QString& s,
                    const QFont& f) {
        const QFontMetricsF m(f);
        QString line;
        for (const QString& word : s.split(QLatin1Char(' '))) {
            const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // The !line.isEmpty() test places a single word wider than width on a line of its own
            // instead of emitting an empty line first.
            if (!line.isEmpty() && m.horizontalAdvance(longer) > width) {
                text(x, y, line, f);
                y -= leading;
                line = word;
            } else {
                line = longer;
            }
        }
        text(x, y, line, f);
        // Returns the baseline one leading below the last line drawn; the callers here ignore it.
        return y - leading;
    }

    void rule(qreal x1, qreal x2, qreal y, qreal weight, const QColor& c) {
        // The rule claims a band of its weight centred on y. A rule at 738 with weight 1.2 claims
        // 737.4 to 738.6.
        claim(QRectF(x1, y - weight / 2, x2 - x1, weight), QStringLiteral("rule"));
        p_.fillRect(QRectF(x1, height_ - y - weight / 2, x2 - x1, weight), c);
    }

    void picture(const QRectF& fromBottom, const QImage& image) {
        claim(fromBottom, QStringLiteral("picture"));
        // fromBottom.bottom() is the upper edge in this system, so height_ minus it gives the top
        // in painter coordinates. The logo at (80, 752, 150, 50) has its top at height − 802.
        p_.drawImage(QRectF(fromBottom.x(), height_ - fromBottom.bottom(), fromBottom.width(),
                            fromBottom.height()),
                     image);
    }

    bool ok() const { return ok_; }

private:
    // Rectangles here have y growing upwards: y() is the lower edge, bottom() the upper one.
    void claim(const QRectF& r, const QString& what) {
        for (const datensatz::ItemPlace& place : places_) {
            // The claimed area of a place reaches `below` under place.at as well as its room
            // above. A place at y 400 with below 3 and height 20 covers 397 to 420.
            const QRectF item(place.at.x(), place.at.y() - place.below, place.room.width(),
                              place.room.height() + place.below);
            // QRectF::intersects needs a non-empty overlap, so a label whose edge only touches an
            // item place passes.
            if (r.intersects(item)) {
                std::fprintf(stderr, "\"%s\" reaches into the item place at %g, %g\n",
                             qPrintable(what), place.at.x(), place.at.y());
                ok_ = false;
            }
        }
    }

    QPainter& p_;
    qreal height_;
    datensatz::ItemPlaces places_;
    bool ok_ = true;
};

// Writes one template to path and returns false when any text, rule or picture reached into an
// item place or a place overran the column. The file is still written in that case.
bool draw(const QString& path, bool letterhead, const QImage& logo) {
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    // At 72 dpi one device unit is one point, so with zero margins all coordinates here are PDF
    // points.
    writer.setResolution(72);
    writer.setTitle(letterhead ? QStringLiteral("Bescheinigung QR-Code (mit Kopfbogen)")
                               : QStringLiteral("Bescheinigung QR-Code (ohne Kopfbogen)"));
    writer.setCreator(QStringLiteral("Dashboard Zelvar"));
    const qreal height = writer.pageLayout().fullRectPoints().height();
    QPainter painter(&writer);
    painter.setRenderHint(QPainter::LosslessImageRendering);
    Page page(painter, height, letterhead);
    // Every label below the letterhead sits 3 points lower on the letterhead page than on the
    // plain one. The letterhead itself and its footer are not shifted.
    const qreal t = letterhead ? -3 : 0;
    const QFont label = page.font(7.5);
    const QFont body = page.font(10);

    if (letterhead) {
        page.picture(QRectF(80, 752, 150, 50), logo);
        const QFont contact = page.font(8);
        // The contact lines are 11 points apart, with baselines at 796, 785, 774, 763 and 752.
        qreal y = 796;
        for (const char* line :
             {"Gemeinde Zelvar", "Bürgerbüro – Ausgabestelle", "Rathausplatz 1, 12345 Zelvar",
              "Telefon 01234 5678-0", "buergerbuero@zelvar.de"}) {
            page.text(425, y, QString::fromUtf8(line), contact, kInk);
            y -= 11;
        }
        page.rule(kColumnLeft, kColumnRight, 738, 1.2, kTeal);
        page.text(80, 703 + t, QStringLiteral("Gemeinde Zelvar · Rathausplatz 1 · 12345 Zelvar"),
                  page.font(6.5), kLabel);
        page.rule(kColumnLeft, kColumnRight, 64, 0.6, kTeal);
        const QFont foot = page.font(7);
        page.text(80, 52, QStringLiteral("Gemeinde Zelvar · Bürgerbüro"), foot, kLabel);
        page.text(80, 43, QStringLiteral("Rathausplatz 1 · 12345 Zelvar"), foot, kLabel);
        page.text(250, 52, QStringLiteral("Sprechzeiten: Mo–Fr 8–12 Uhr"), foot, kLabel);
        page.text(250, 43, QStringLiteral("Do zusätzlich 14–18 Uhr"), foot, kLabel);
        page.text(425, 52, QStringLiteral("Telefon 01234 5678-0"), foot, kLabel);
        page.text(425, 43, QStringLiteral("www.zelvar.de"), foot, kLabel);
    } else {
        page.text(80, 703 + t, QStringLiteral("Anschrift"), label, kLabel);
    }

    page.text(425, 669 + t, QStringLiteral("Ihre Ansprechperson"), label, kLabel);
    page.text(425, 580 + t, QStringLiteral("Ausgestellt am"), label, kLabel);

    page.text(80, 520 + t, QStringLiteral("Bescheinigung über die Ausgabe eines QR-Codes"),
              page.font(15, true), kTeal);
    page.paragraph(80, 494 + t, 452, 14,
                   QStringLiteral("Hiermit bestätigen wir, dass der oben genannten Person der "
                                  "folgende persönliche QR-Code ausgegeben wurde. Der QR-Code "
                                  "berechtigt zur Abholung an der Ausgabestelle und ist nicht "
                                  "übertragbar."),
                   body);
    page.text(80, 433 + t, QStringLiteral("Kennung des QR-Codes:"), body);
    page.text(80, 380 + t, QStringLiteral("QR-Code:"), body);
    page.paragraph(80, 365 + t, 290, 12,
                   QStringLiteral("Bitte zeigen Sie den QR-Code bei jeder Abholung vor, "
                                  "ausgedruckt oder auf dem Mobiltelefon."),
                   page.font(8.5, false, true));
    page.text(80, 257 + t, QStringLiteral("Gültig bis:"), page.font(10, true));
    page.paragraph(80, 225 + t, 452, 12,
                   QStringLiteral("Bei Verlust des QR-Codes wenden Sie sich bitte an das "
                                  "Bürgerbüro; der verlorene QR-Code wird dann gesperrt und "
                                  "ein neuer ausgegeben."),
                   page.font(8.5));
    page.text(80, 150 + t,
              QStringLiteral("Diese Bescheinigung wurde maschinell erstellt und ist ohne "
                             "Unterschrift gültig."),
              page.font(7.5, false, true), kLabel);
    // Ending the painter finishes the PDF before the result is reported.
    painter.end();
    return page.ok();
}

}  // namespace

int main(int argc, char** argv) {
    // QGuiApplication must exist before fonts are registered or QPdfWriter and QPainter are used.
    QGuiApplication app(argc, argv);
    // Exit code 2 means wrong usage. Code 1 means a font or the logo failed to load, or a template
    // collided.
    if (argc != 3) {
        std::fprintf(stderr, "usage: certtemplates <res folder> <output folder>\n");
        return 2;
    }
    const QString res = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    // All four faces are loaded because Page::font asks for bold and italic variants.
    for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
        const QString file =
            res + QStringLiteral("/fonts/Expletus_Sans/ExpletusSans-%1.ttf").arg(face);
        if (QFontDatabase::addApplicationFont(file) < 0) {
            std::fprintf(stderr, "cannot load %s\n", qPrintable(file));
            return 1;
        }
    }
    const QImage logo(res + QStringLiteral("/img/logo.png"));
    if (logo.isNull()) {
        std::fprintf(stderr, "cannot load the logo\n");
        return 1;
    }
    // Both templates are drawn before the results are combined, so a collision in the first still
    // writes and checks the second.
    const bool plain = draw(out + QStringLiteral("/pdf_ohne_kopfbogen.pdf"), false, logo);
    const bool letterhead = draw(out + QStringLiteral("/pdf_mit_kopfbogen.pdf"), true, logo);
    return plain && letterhead ? 0 : 1;
}
