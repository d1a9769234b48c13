/*
 * Tests building certificates with datensatz::build_certificate and delivering them with
 * run_action, against both the plain and the letterhead template. Each test creates a
 * CertificateDir, builds or delivers a PDF, then inspects it through the pdfprobe helpers: words
 * with their boxes, the font list, and QR codes found in a page region or an image. Positions are
 * PDF points from the lower-left corner; since word boxes start at the font's descent below the
 * baseline, baselines are recovered by adding the face's descent back. Delivery tests set the
 * FakePlatform's answers beforehand and read its recorded calls; the POSIX-only tests check the
 * private temporary folder's owner, mode and handling of links.
 */
#include "fixture.h"

#include "core/platform.h"
#include "datensatz/certificate.h"
#include "support/pdfprobe.h"

#include <QFileInfo>
#include <QImage>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using datensatz::Delivery;
using datensatz::Item;
using datensatz::Letterhead;
using testsupport::FakePlatform;
using testsupport::PdfPage;

// Lets the two enums serve as QTest data columns.
Q_DECLARE_METATYPE(datensatz::Letterhead)
Q_DECLARE_METATYPE(datensatz::Delivery)

namespace {

struct Expected {
    QString text;
    // For example the salutation on the plain template is expected at (80, 688).
    QPointF at;  // baseline start, points from the lower-left corner
};

// pdftotext reports a word's box from the font's descent below the baseline; the same face
// always gives the same distance, so the baseline follows from the box.
double descentAt10pt() {
    // Read once and kept for the whole run; the relative path is resolved against the current
    // directory at the first call.
    static const double descent =
        QRawFont(QStringLiteral("res/fonts/Expletus_Sans/ExpletusSans-Regular.ttf"), 10).descent();
    return descent;
}

// The words of `page` on the baseline `y` (from the bottom) starting at `x`, joined with blanks.
// pdftotext reports positions to a hundredth of a point; a word off by more than a tenth is
// reported with its actual place.
QString textAt(const PdfPage& page, QPointF at) {
    // Within the 2-point search window a word must still lie within a tenth of a point of the
    // expected baseline and start, or the mismatch is reported in place of the text.
    constexpr double kExact = 0.1;
    QList<testsupport::PdfWord> line;
    for (const auto& word : page.words) {
        // pdftotext counts y from the top, so yMax − descent is the baseline from the top and the
        // page height turns it into a height from the bottom: on an 842-point page, yMax 156.5 and
        // descent 2.5 give 154 from the top, 688 from the bottom. The 10 pt descent makes this
        // exact only for words drawn at 10 pt.
        const double baseline = page.height - (word.yMax - descentAt10pt());
        // Collects the words whose baseline is within 2 points and whose start lies from 2 points
        // left to 260 points right of the expected start.
        if (qAbs(baseline - at.y()) < 2 && word.xMin > at.x() - 2 && word.xMin < at.x() + 260) {
            line.append(word);
        }
    }
    std::sort(line.begin(), line.end(),
              [](const auto& a, const auto& b) { return a.xMin < b.xMin; });
    // A descriptive string instead of an empty one, so a failing QCOMPARE shows where nothing was
    // found.
    if (line.isEmpty()) {
        return QStringLiteral("<nothing at %1, %2>").arg(at.x()).arg(at.y());
    }
    QStringList texts;
    for (const auto& word : line) {
        const double baseline = page.height - (word.yMax - descentAt10pt());
        if (qAbs(baseline - at.y()) > kExact) {
            return QStringLiteral("<%1 on baseline %2>").arg(word.text).arg(baseline);
        }
        texts.append(word.text);
    }
    if (qAbs(line.first().xMin - at.x()) > kExact) {
        return QStringLiteral("<%1 at x %2>").arg(line.first().text).arg(line.first().xMin);
    }
    // Words are joined with single blanks, so a two-word item reads, for example, "Jördis
    // Übelacker-Strauß".
    return texts.join(QLatin1Char(' '));
}

// How a text item is expected on the page.
enum class Fit {
    Whole,   // the whole text at the item size
    Shrunk,  // the whole text, smaller, down to the floor size
    Cut,     // at the floor size, cut at the end with "…"
};

// Values of one certificate page and how each text item fits; items not named are whole.
struct PageCase {
    // Defaults to the fixture's values and first code, one certificate page per case.
    datensatz::CertificateValues values = CertificateDir::values();
    QString uuid = CertificateDir::uuids(1).constFirst();
    // Items missing from the map count as Fit::Whole in textsStayInTheirPlaces.
    QMap<Item, Fit> fits;
};

// The size of a word of the items' face from the height of its box.
double sizeOf(const testsupport::PdfWord& word) {
    static const QRawFont face(QStringLiteral("res/fonts/Expletus_Sans/ExpletusSans-Regular.ttf"),
                               10);
    // Box height over the face's ascent plus descent at 10 pt, scaled to 10: if that sum is 12
    // points, a 12-point box means 10 pt and a 9.6-point box means 8 pt.
    return 10 * (word.yMax - word.yMin) / (face.ascent() + face.descent());
}

double baselineOf(const PdfPage& page, const testsupport::PdfWord& word) {
    // Scales the descent with the word's own size, so unlike textAt it also finds the baseline of
    // shrunk text.
    return page.height - (word.yMax - descentAt10pt() * sizeOf(word) / 10);
}

// What the certificate drew on `page`: the words that the template's page `blank` does not have.
QList<testsupport::PdfWord> drawnWords(const PdfPage& page, const PdfPage& blank) {
    QList<testsupport::PdfWord> drawn;
    for (const auto& word : page.words) {
        // A word counts as the template's only with the same text at the same place to within 0.01
        // point on both axes; the same text elsewhere counts as drawn.
        const bool inTemplate =
            std::any_of(blank.words.begin(), blank.words.end(), [&](const auto& t) {
                return t.text == word.text && qAbs(t.xMin - word.xMin) < 0.01 &&
                       qAbs(t.yMin - word.yMin) < 0.01;
            });
        if (!inTemplate) {
            drawn.append(word);
        }
    }
    return drawn;
}

// The text of each text item as `values` give it.
QString itemText(Item item, const datensatz::CertificateValues& values, const QString& uuid) {
    const auto field = [&](const char* key) {
        // A key missing from the details gives an empty string.
        return values.details.value(QString::fromLatin1(key)).value_or(QString());
    };
    // Always inserts a blank, so an empty part leaves a leading or trailing blank.
    const auto joined = [](const QString& a, const QString& b) { return a + u' ' + b; };
    switch (item) {
        case Item::Salutation:
            return field("Anrede");
        case Item::Name:
            return joined(field("Vorname"), field("Nachname"));
        case Item::Street:
            return joined(field("Strasse"), field("Hausnummer"));
        case Item::Town:
            return joined(field("Postleitzahl"), field("Ort"));
        case Item::Staff:
            return joined(values.firstname, values.lastname);
        case Item::Date:
            return values.date_today.toString(QStringLiteral("dd.MM.yyyy"));
        case Item::Uuid:
            return uuid;
        case Item::ValidUntil:
            // Valid to 31 December of the year of date_today.
            return QStringLiteral("31.12.%1").arg(values.date_today.year());
        case Item::Qr:
            // The QR item has no text; the tests skip it.
            break;
    }
    return {};
}

// The baselines of the eight text items in Item order, the code at index 6; the letterhead
// template moves every item 3 points down.
QList<Expected> expectedItems(Letterhead letterhead, const QString& uuid) {
    const double t = letterhead == Letterhead::With ? -3 : 0;
    return {{QStringLiteral("Frau"), {80, 688 + t}},
            {QStringLiteral("Jördis Übelacker-Strauß"), {80, 673 + t}},
            {QStringLiteral("Lindenallee 17a"), {80, 658 + t}},
            {QStringLiteral("12345 Zelvar"), {80, 643 + t}},
            {QStringLiteral("Mark Bender"), {425, 656 + t}},
            {QStringLiteral("05.03.2025"), {425, 567 + t}},
            {uuid, {350, 433 + t}},
            {QStringLiteral("31.12.2025"), {222, 257 + t}}};
}

QString templateFile(Letterhead letterhead) {
    return datensatz::templates_path + (letterhead == Letterhead::With
                                            ? datensatz::kLetterheadTemplate
                                            : datensatz::kPlainTemplate);
}

// An empty array when the file cannot be opened, so comparing a missing file compares against
// empty content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One row per template, for the tests that run once for each.
void addLetterheadRows() {
    QTest::addColumn<Letterhead>("letterhead");
    QTest::newRow("ohne Kopfbogen") << Letterhead::Without;
    QTest::newRow("mit Kopfbogen") << Letterhead::With;
}

}  // namespace

Q_DECLARE_METATYPE(PageCase)

class TestCertificate : public QObject {
    Q_OBJECT

private slots:
    void onePagePerCodeInTickOrder_data();
    void onePagePerCodeInTickOrder();
    void itemsAtTheirPlaces_data();
    void itemsAtTheirPlaces();
    void fontIsEmbedded();
    void textsStayInTheirPlaces_data();
    void textsStayInTheirPlaces();
    void qrImageDecodesAtItsPlace_data();
    void qrImageDecodesAtItsPlace();
    void qrPngIsSmallestVersionAtLevelM();
    void dateRules_data();
    void dateRules();
    void emptyStaffNamesDrawNothingVisible();
    void laterBuildRewritesOnlyItsImages();
    void failedBuildKeepsEarlierCertificate();
    void deliveries_data();
    void deliveries();
    void failures_data();
    void failures();
    void saveCancelledMovesNothing();
    void saveNeverReplaces();
    void saveToAnotherDrive();
    void privateFolderIsOwnerOnly();
    void privateFolderOfAnotherUserIsRefused();
    void privateFolderAsSymlinkIsRefused();
    void linksInThePrivateFolderAreNotFollowed();
};

void TestCertificate::onePagePerCodeInTickOrder_data() {
    addLetterheadRows();
}

// Three codes give three pages of the template's size, in the order of the list: page n carries
// uuids[n] at the code's place, and each page has its image qr_n.png beside the PDF.
void TestCertificate::onePagePerCodeInTickOrder() {
    QFETCH(Letterhead, letterhead);
    CertificateDir fixture;
    const QStringList uuids = CertificateDir::uuids(3);
    const QString pdf = datensatz::build_certificate(letterhead, CertificateDir::values(), uuids);

    // The returned path is the certificate file inside the private folder.
    QCOMPARE(pdf, fixture.tempFile(datensatz::kCertificateFile));
    const auto pages = testsupport::pdfPages(pdf);
    const auto templatePages = testsupport::pdfPages(templateFile(letterhead));
    QCOMPARE(pages.size(), 3);
    QVERIFY(!templatePages.isEmpty());
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(pages[n].width, templatePages[0].width);
        QCOMPARE(pages[n].height, templatePages[0].height);
        const Expected uuid = expectedItems(letterhead, uuids[n])[6];
        QCOMPARE(textAt(pages[n], uuid.at), uuid.text);
        QVERIFY(QFileInfo::exists(fixture.tempFile(QStringLiteral("qr_%1.png").arg(n))));
    }
}

void TestCertificate::itemsAtTheirPlaces_data() {
    addLetterheadRows();
}

// Every text item of a one-page certificate lies at its expected baseline start with its expected
// text.
void TestCertificate::itemsAtTheirPlaces() {
    QFETCH(Letterhead, letterhead);
    CertificateDir fixture;
    const QString uuid = CertificateDir::uuids(1).constFirst();
    const auto pages = testsupport::pdfPages(
        datensatz::build_certificate(letterhead, CertificateDir::values(), {uuid}));
    QCOMPARE(pages.size(), 1);
    for (const Expected& item : expectedItems(letterhead, uuid)) {
        QCOMPARE(textAt(pages[0], item.at), item.text);
    }
}

void TestCertificate::fontIsEmbedded() {
    CertificateDir fixture;
    const QString pdf = datensatz::build_certificate(Letterhead::Without, CertificateDir::values(),
                                                     CertificateDir::uuids(1));
    const QStringList fonts = testsupport::pdfFonts(pdf);
    // At least one font of the PDF has the certificate face in its name, and every font listed
    // must be embedded.
    QVERIFY(!fonts.filter(QStringLiteral("ExpletusSans")).isEmpty());
    for (const QString& font : fonts) {
        // name, type, encoding, emb, sub, uni, object ID (two numbers): "emb" is fifth from the
        // end.
        const QStringList fields = font.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines with fewer than seven fields fail as well.
        QVERIFY2(fields.size() >= 7 && fields[fields.size() - 5] == QLatin1String("yes"),
                 qPrintable(font));
    }
}

void TestCertificate::textsStayInTheirPlaces_data() {
    QTest::addColumn<PageCase>("page");
    // Replaces the named detail fields of a default PageCase; a key that is not among the fields
    // is ignored.
    const auto with = [](std::initializer_list<std::pair<const char*, QString>> fields,
                         QMap<Item, Fit> fits) {
        PageCase c;
        for (const auto& [key, value] : fields) {
            for (auto& [name, old] : c.values.details.fields) {
                if (name == QLatin1String(key)) {
                    old = value;
                }
            }
        }
        c.fits = std::move(fits);
        return c;
    };
    // The register keeps a field of any length; its lists show up to core::kDisplayChars.
    const QString longest =
        QStringLiteral("Wolfeschlegelsteinhausenbergerdorff").repeated(9).left(300);
    QCOMPARE(longest.size(), 300);

    // Default values: every item fits whole.
    QTest::newRow("kurze Werte") << PageCase{};
    QTest::newRow("Nachname mit 300 Zeichen")
        << with({{"Nachname", longest}}, {{Item::Name, Fit::Cut}});
    QTest::newRow("Doppelname, kleiner")
        << with({{"Vorname", QStringLiteral("Anna-Lena Marie-Luise Henriette")},
                 {"Nachname", QStringLiteral("von Hohenstein-Wittgenberg")}},
                {{Item::Name, Fit::Shrunk}});
    QTest::newRow("Doppelname, gekürzt")
        << with({{"Vorname", QStringLiteral("Maximiliane Friederike Henriette Charlotte")},
                 {"Nachname", QStringLiteral("Gräfin von Hohenzollern-Sigmaringen-Schaumburg")}},
                {{Item::Name, Fit::Cut}});
    // Street and town join two fields, so each of those items starts with 300 characters as well.
    QTest::newRow("jedes Feld mit 300 Zeichen") << with({{"Anrede", longest},
                                                         {"Vorname", longest},
                                                         {"Nachname", longest},
                                                         {"Strasse", longest},
                                                         {"Hausnummer", longest},
                                                         {"Postleitzahl", longest},
                                                         {"Ort", longest}},
                                                        {{Item::Salutation, Fit::Cut},
                                                         {Item::Name, Fit::Cut},
                                                         {Item::Street, Fit::Cut},
                                                         {Item::Town, Fit::Cut}});
    // 6 × 20 000 = 120 000 characters in the town field.
    QTest::newRow("Feld mit 100 000 Zeichen")
        << with({{"Ort", QStringLiteral("Zelvar").repeated(20000)}}, {{Item::Town, Fit::Cut}});

    // One PageCase reused: each row takes a copy when streamed, so changing the names and fits
    // afterwards sets up the second row.
    PageCase staff;
    staff.values.firstname = QStringLiteral("Marie-Luise");
    staff.values.lastname = QStringLiteral("Schmidt-Hohenberg-Lenz");
    staff.fits = {{Item::Staff, Fit::Shrunk}};
    QTest::newRow("Ansprechperson, kleiner") << staff;
    staff.values.firstname = QStringLiteral("Marie-Luise Annegret");
    staff.values.lastname = QStringLiteral("Schmidt-Hohenberg-Wiesenthal");
    staff.fits = {{Item::Staff, Fit::Cut}};
    QTest::newRow("Ansprechperson, gekürzt") << staff;

    // A code taken from a QR-code file edited by hand.
    PageCase code;
    // Two codes joined by a blank: 36 + 1 + 36 = 73 characters, expected cut.
    code.uuid =
        QStringLiteral("3f2b0c4e-8a1d-4c2e-9b7a-5d6e7f809a1b 0b9a6c1e-2f3d-4e5a-8b7c-9d0e1f2a3b4c");
    code.fits = {{Item::Uuid, Fit::Cut}};
    QTest::newRow("Code länger als eine UUID") << code;
}

// Every text item lies inside its place on both templates: unchanged when it fits, else smaller
// down to the floor size, else cut with "…". Nothing the certificate draws lies elsewhere.
void TestCertificate::textsStayInTheirPlaces() {
    // Both templates are built with the same fixture, the second build writing over the first
    // one's files.
    QFETCH(PageCase, page);
    CertificateDir fixture;
    for (const Letterhead letterhead : {Letterhead::Without, Letterhead::With}) {
        const QString templateName = letterhead == Letterhead::With ? "mit" : "ohne";
        // Each item's place: the baseline start `at` and the `room` whose width bounds the text.
        const datensatz::ItemPlaces places = datensatz::item_places(letterhead);
        const auto pages = testsupport::pdfPages(
            datensatz::build_certificate(letterhead, page.values, {page.uuid}));
        const auto blank = testsupport::pdfPages(templateFile(letterhead));
        QCOMPARE(pages.size(), 1);
        QCOMPARE(blank.size(), 1);
        // Starts as all drawn words; each item removes its own, so whatever remains at the end was
        // drawn outside every place.
        QList<testsupport::PdfWord> stray = drawnWords(pages[0], blank[0]);

        // Items are walked by numeric value, which also indexes `places`.
        for (std::size_t i = 0; i < datensatz::kItemCount; ++i) {
            const Item item = static_cast<Item>(i);
            if (item == Item::Qr) {
                continue;
            }
            const datensatz::ItemPlace& place = places[i];
            const QString what = QStringLiteral("%1 (%2 Kopfbogen)").arg(i + 1).arg(templateName);
            QList<testsupport::PdfWord> words;
            for (auto it = stray.begin(); it != stray.end();) {
                // A word belongs to the item if its baseline is within half a point and it starts
                // no more than 0.1 left of the place; there is no right bound here, so overlong
                // text is claimed and then fails the right-edge check.
                if (qAbs(baselineOf(pages[0], *it) - place.at.y()) < 0.5 &&
                    it->xMin > place.at.x() - 0.1) {
                    words.append(*it);
                    it = stray.erase(it);
                } else {
                    ++it;
                }
            }
            std::sort(words.begin(), words.end(),
                      [](const auto& a, const auto& b) { return a.xMin < b.xMin; });
            QVERIFY2(!words.isEmpty(), qPrintable(what));
            QStringList texts;
            for (const auto& word : words) {
                texts.append(word.text);
                // All words of one item share one size, to 0.01 point.
                QVERIFY2(qAbs(sizeOf(word) - sizeOf(words[0])) < 0.01, qPrintable(what));
            }
            const QString drawn = texts.join(u' ');
            const double size = sizeOf(words[0]);
            const double right = place.at.x() + place.room.width();
            QVERIFY2(qAbs(words[0].xMin - place.at.x()) < 0.1, qPrintable(what));
            QVERIFY2(
                words.last().xMax <= right + 0.01,
                qPrintable(QStringLiteral("%1 reicht bis %2").arg(what).arg(words.last().xMax)));

            const QString full = itemText(item, page.values, page.uuid);
            switch (page.fits.value(item, Fit::Whole)) {
                case Fit::Whole:
                    QCOMPARE(drawn, full);
                    // Unchanged text at the item size, to 0.05 pt.
                    QVERIFY2(qAbs(size - datensatz::kItemFontSize) < 0.05,
                             qPrintable(QStringLiteral("%1 in %2 pt").arg(what).arg(size)));
                    break;
                case Fit::Shrunk:
                    // The largest size that fits: the text fills the place.
                    QCOMPARE(drawn, full);
                    // Strictly between floor and item size, and ending within 0.1 of the right
                    // edge, which shows the largest size that fits was chosen.
                    QVERIFY2(size < datensatz::kItemFontSize - 0.05 &&
                                 size > datensatz::kItemFloorSize - 0.05,
                             qPrintable(QStringLiteral("%1 in %2 pt").arg(what).arg(size)));
                    QVERIFY2(words.last().xMax > right - 0.1,
                             qPrintable(QStringLiteral("%1 in %2 pt endet bei %3")
                                            .arg(what)
                                            .arg(size)
                                            .arg(words.last().xMax)));
                    break;
                case Fit::Cut:
                    QVERIFY2(drawn.endsWith(QStringLiteral("…")), qPrintable(what + drawn));
                    // What stands before "…" must begin the full text, and more than two
                    // characters are required, so at least two remain before the ellipsis.
                    QVERIFY2(full.startsWith(drawn.chopped(1)), qPrintable(what + drawn));
                    QVERIFY2(drawn.size() > 2, qPrintable(what + drawn));
                    QVERIFY2(qAbs(size - datensatz::kItemFloorSize) < 0.05,
                             qPrintable(QStringLiteral("%1 in %2 pt").arg(what).arg(size)));
                    // Cut where the next character would no longer fit.
                    QVERIFY2(words.last().xMax > right - datensatz::kItemFloorSize,
                             qPrintable(QStringLiteral("%1 in %2 pt endet bei %3")
                                            .arg(what)
                                            .arg(size)
                                            .arg(words.last().xMax)));
                    break;
            }
        }
        QStringList strayTexts;
        for (const auto& word : stray) {
            strayTexts.append(word.text);
        }
        // Words left over lie in no item's place; they are listed in the failure message.
        QVERIFY2(stray.isEmpty(), qPrintable(strayTexts.join(u' ')));
    }
}

void TestCertificate::qrImageDecodesAtItsPlace_data() {
    addLetterheadRows();
}

void TestCertificate::qrImageDecodesAtItsPlace() {
    QFETCH(Letterhead, letterhead);
    CertificateDir fixture;
    const QStringList uuids = CertificateDir::uuids(2);
    const QString pdf = datensatz::build_certificate(letterhead, CertificateDir::values(), uuids);
    // The image is 100 points square at (400, y); the symbol lies inside its 4-module border.
    // The region looked at stops short of the code's UUID text just above the image.
    const double bottom = letterhead == Letterhead::With ? 325 : 323;
    for (int n = 0; n < 2; ++n) {
        const auto codes =
            testsupport::qrCodesOnPage(pdf, n + 1, QRectF(390, bottom - 8, 120, 110));
        QCOMPARE(codes.size(), 1);
        QCOMPARE(codes[0].data, uuids[n]);
        // 29 modules plus 4 each side make 37, so the border is 400/37 ≈ 10.81 points: the symbol
        // is expected from 410.81 to 489.19 across, within 1.5 points.
        const double border = 4 * 100.0 / 37;  // version 3: 29 modules and the border
        QVERIFY2(qAbs(codes[0].left - (400 + border)) < 1.5,
                 qPrintable(QString::number(codes[0].left)));
        QVERIFY2(qAbs(codes[0].right - (500 - border)) < 1.5,
                 qPrintable(QString::number(codes[0].right)));
        QVERIFY2(qAbs(codes[0].bottom - (bottom + border)) < 1.5,
                 qPrintable(QString::number(codes[0].bottom)));
        QVERIFY2(qAbs(codes[0].top - (bottom + 100 - border)) < 1.5,
                 qPrintable(QString::number(codes[0].top)));
    }
}

void TestCertificate::qrPngIsSmallestVersionAtLevelM() {
    CertificateDir fixture;
    const QString uuid = CertificateDir::uuids(1).constFirst();
    datensatz::build_certificate(Letterhead::Without, CertificateDir::values(), {uuid});
    const QString png = fixture.tempFile(QStringLiteral("qr_0.png"));
    // 36 bytes need version 3 at level M (42 bytes); level Q or H would need version 4 or 5.
    // 29 modules plus 4 on each side, 10 pixels each.
    QCOMPARE(QImage(png).size(), QSize(370, 370));
    QCOMPARE(testsupport::qrCodesInImage(png), QStringList{uuid});
}

void TestCertificate::dateRules_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("today");
    QTest::addColumn<QString>("validUntil");
    QTest::newRow("day and month get two digits") << QDate(2025, 3, 5) << "05.03.2025"
                                                  << "31.12.2025";
    // On 31 December the certificate is valid to that same day; on 1 January to the end of the new
    // year.
    QTest::newRow("new year's eve") << QDate(2024, 12, 31) << "31.12.2024"
                                    << "31.12.2024";
    QTest::newRow("new year's day") << QDate(2026, 1, 1) << "01.01.2026"
                                    << "31.12.2026";
}

void TestCertificate::dateRules() {
    QFETCH(QDate, date);
    QFETCH(QString, today);
    QFETCH(QString, validUntil);
    CertificateDir fixture;
    const auto pages = testsupport::pdfPages(datensatz::build_certificate(
        Letterhead::Without, CertificateDir::values(date), CertificateDir::uuids(1)));
    // The plain template's places, so no letterhead offset.
    QCOMPARE(textAt(pages.value(0), {425, 567}), today);
    QCOMPARE(textAt(pages.value(0), {222, 257}), validUntil);
}

// With both staff names empty the staff place shows no word, and the date below it is still drawn.
void TestCertificate::emptyStaffNamesDrawNothingVisible() {
    CertificateDir fixture;
    datensatz::CertificateValues values = CertificateDir::values();
    values.firstname.clear();
    values.lastname.clear();
    const auto pages = testsupport::pdfPages(
        datensatz::build_certificate(Letterhead::Without, values, CertificateDir::uuids(1)));
    QVERIFY(textAt(pages.value(0), {425, 656}).startsWith(QLatin1String("<nothing")));
    QCOMPARE(textAt(pages.value(0), {425, 567}), QStringLiteral("05.03.2025"));
}

// A second build with one code rewrites qr_0.png and the PDF only: qr_1.png and qr_2.png stay byte
// for byte, and the PDF now has one page.
void TestCertificate::laterBuildRewritesOnlyItsImages() {
    CertificateDir fixture;
    const QStringList three = CertificateDir::uuids(3);
    datensatz::build_certificate(Letterhead::Without, CertificateDir::values(), three);
    const QByteArray second = readAll(fixture.tempFile(QStringLiteral("qr_1.png")));
    const QByteArray third = readAll(fixture.tempFile(QStringLiteral("qr_2.png")));

    datensatz::build_certificate(Letterhead::Without, CertificateDir::values(), {three[2]});
    QCOMPARE(testsupport::qrCodesInImage(fixture.tempFile(QStringLiteral("qr_0.png"))),
             QStringList{three[2]});
    QCOMPARE(readAll(fixture.tempFile(QStringLiteral("qr_1.png"))), second);
    QCOMPARE(readAll(fixture.tempFile(QStringLiteral("qr_2.png"))), third);
    QCOMPARE(testsupport::pdfPages(fixture.tempFile(datensatz::kCertificateFile)).size(), 1);
}

void TestCertificate::failedBuildKeepsEarlierCertificate() {
    CertificateDir fixture;
    const QString pdf = datensatz::build_certificate(Letterhead::Without, CertificateDir::values(),
                                                     CertificateDir::uuids(2));
    const QByteArray before = readAll(pdf);
    datensatz::CertificateValues broken = CertificateDir::values();
    broken.details = {};
    // Empty details make the build throw; any std::exception passes, and the earlier PDF must stay
    // byte for byte.
    QVERIFY_THROWS_EXCEPTION(
        std::exception,
        datensatz::build_certificate(Letterhead::Without, broken, CertificateDir::uuids(1)));
    QCOMPARE(readAll(pdf), before);
}

void TestCertificate::deliveries_data() {
    QTest::addColumn<Delivery>("delivery");
    // The expected word tells which template each delivery used: print the plain one, e-mail and
    // save the letterhead.
    QTest::addColumn<QString>("pageText");  // only the letterhead template carries the address
    QTest::newRow("Drucken") << Delivery::Print << "Anschrift";
    QTest::newRow("E-Mail senden") << Delivery::Email << "Rathausplatz";
    QTest::newRow("Speichern") << Delivery::Save << "Rathausplatz";
}

void TestCertificate::deliveries() {
    QFETCH(Delivery, delivery);
    QFETCH(QString, pageText);
    CertificateDir fixture;
    FakePlatform& platform = fixture.platform();
    const QString pdf = fixture.tempFile(datensatz::kCertificateFile);
    const QString target = fixture.dir().file(QStringLiteral("gespeichert.pdf"));
    // Set before the call: Save takes this path as the dialog's answer.
    platform.saveDialogAnswer = target;

    // Codes come from a callback; two give a two-page PDF.
    const auto result = datensatz::run_action(delivery, CertificateDir::values(),
                                              [] { return CertificateDir::uuids(2); });
    QVERIFY(result.delivered);
    QCOMPARE(result.alert, QString());
    QCOMPARE(fixture.errors(), QStringList());

    QString delivered = pdf;
    switch (delivery) {
        case Delivery::Print:
            QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenFile).size(), 1);
            QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenFile)[0].path, pdf);
            break;
        case Delivery::Email:
            QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenText).size(), 1);
            QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenText)[0].text,
                     QStringLiteral("mailto:?attach=") + pdf);
            break;
        case Delivery::Save: {
            const auto dialogs = platform.callsOf(FakePlatform::Kind::SaveFileDialog);
            QCOMPARE(dialogs.size(), 1);
            QCOMPARE(dialogs[0].title, QString());
            QCOMPARE(dialogs[0].suggestedName, QString());
            QCOMPARE(dialogs[0].nameFilters, QStringList{QStringLiteral("PDF files (*.pdf)")});
            // Saving moves the PDF, so the temporary copy is gone.
            QVERIFY(!QFileInfo::exists(pdf));
            delivered = target;
            break;
        }
    }
    QVERIFY(QFileInfo(pdf).isAbsolute());
    const auto pages = testsupport::pdfPages(delivered);
    QCOMPARE(pages.size(), 2);
    bool found = false;
    for (const auto& word : pages[0].words) {
        found = found || word.text.contains(pageText);
    }
    QVERIFY2(found, qPrintable(pageText));
}

void TestCertificate::failures_data() {
    QTest::addColumn<Delivery>("delivery");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logPrefix");
    QTest::addColumn<bool>("certificateWritten");
    const QString print = QStringLiteral("Fehler beim Erstellen und Drucken der PDF: ");
    const QString email = QStringLiteral("Fehler beim Erstellen der PDF für die E-Mail: ");
    const QString save = QStringLiteral("Fehler beim Erstellen und Speichern der PDF: ");
    // The plain template is removed, so this fault is paired with printing, which uses that
    // template.
    QTest::newRow("Drucken, Vorlage fehlt") << Delivery::Print << "no template" << print << false;
    QTest::newRow("Drucken, leerer Datensatz") << Delivery::Print << "empty map" << print << false;
    QTest::newRow("E-Mail, leerer Datensatz") << Delivery::Email << "empty map" << email << false;
    QTest::newRow("Speichern, leerer Datensatz") << Delivery::Save << "empty map" << save << false;
    QTest::newRow("Drucken, kein PDF-Programm") << Delivery::Print << "no program" << print << true;
    QTest::newRow("E-Mail, kein Mailprogramm") << Delivery::Email << "no program" << email << true;
    QTest::newRow("Speichern, Umbenennen scheitert") << Delivery::Save << "rename" << save << true;
    QTest::newRow("E-Mail, fremder Ordner")
        << Delivery::Email << "foreign folder" << email << false;
    // A directory stands where the certificate is written ("true": it stays there).
    QTest::newRow("Speichern, PDF nicht schreibbar")
        << Delivery::Save << "unwritable" << save << true;
}

void TestCertificate::failures() {
    QFETCH(Delivery, delivery);
    QFETCH(QString, fault);
    QFETCH(QString, logPrefix);
    QFETCH(bool, certificateWritten);
    CertificateDir fixture;
    FakePlatform& platform = fixture.platform();
    datensatz::CertificateValues values = CertificateDir::values();
    if (fault == QLatin1String("no template")) {
        QVERIFY(QFile::remove(templateFile(Letterhead::Without)));
    } else if (fault == QLatin1String("empty map")) {
        values.details = {};
    } else if (fault == QLatin1String("no program")) {
        platform.openResult = false;
    } else if (fault == QLatin1String("rename")) {
        platform.saveDialogAnswer = fixture.dir().file(QStringLiteral("ziel.pdf"));
        platform.renameResult = false;
    } else if (fault == QLatin1String("unwritable")) {
        // A directory made at the PDF's path, which the build then cannot write.
        QVERIFY(QDir().mkpath(fixture.tempFile(datensatz::kCertificateFile)));
    } else if (fault == QLatin1String("foreign folder")) {
        // Something else already sits where the user's folder belongs.
        QFile file(
            QDir(platform.tempFolder()).filePath(QStringLiteral("zelvar-%1").arg(::getuid())));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    const auto result =
        datensatz::run_action(delivery, values, [] { return CertificateDir::uuids(1); });
    QVERIFY(!result.delivered);
    // The alert's prefix is 31 characters long; what follows is the error itself, which the log
    // must hold exactly once after the delivery's own prefix, with no other message.
    QVERIFY2(result.alert.startsWith(QLatin1String("Fehler beim Erstellen der PDF: ")) &&
                 result.alert.size() > 31,
             qPrintable(result.alert));
    const QString error = result.alert.mid(31);
    QCOMPARE(fixture.errors(), QStringList{logPrefix + error});
    // tempFile() asks certificate_folder() for the folder this fault occupies, so the file check
    // is left out for it.
    if (fault != QLatin1String("foreign folder")) {
        QCOMPARE(QFileInfo::exists(fixture.tempFile(datensatz::kCertificateFile)),
                 certificateWritten);
    }
}

// An empty dialog answer means cancelled: nothing delivered, no alert, no logged error, no rename
// attempted, and the certificate stays in the private folder.
void TestCertificate::saveCancelledMovesNothing() {
    CertificateDir fixture;
    fixture.platform().saveDialogAnswer.clear();
    const auto result = datensatz::run_action(Delivery::Save, CertificateDir::values(),
                                              [] { return CertificateDir::uuids(1); });
    QVERIFY(!result.delivered);
    QCOMPARE(result.alert, QString());
    QCOMPARE(fixture.errors(), QStringList());
    QVERIFY(fixture.platform().callsOf(FakePlatform::Kind::RenameNoReplace).isEmpty());
    QVERIFY(QFileInfo::exists(fixture.tempFile(datensatz::kCertificateFile)));
}

// A target that already exists fails with an alert; its content stays, and the one-page
// certificate stays in the private folder.
void TestCertificate::saveNeverReplaces() {
    CertificateDir fixture;
    fixture.dir().write(QStringLiteral("vorhanden.pdf"), "earlier content");
    fixture.platform().saveDialogAnswer = fixture.dir().file(QStringLiteral("vorhanden.pdf"));

    const auto result = datensatz::run_action(Delivery::Save, CertificateDir::values(),
                                              [] { return CertificateDir::uuids(1); });
    QVERIFY(!result.delivered);
    QVERIFY(result.alert.startsWith(QLatin1String("Fehler beim Erstellen der PDF: ")));
    QCOMPARE(fixture.dir().read(QStringLiteral("vorhanden.pdf")), QByteArray("earlier content"));
    QCOMPARE(testsupport::pdfPages(fixture.tempFile(datensatz::kCertificateFile)).size(), 1);
}

void TestCertificate::saveToAnotherDrive() {
#ifdef Q_OS_UNIX
    // /dev/shm is a file system of its own on Linux.
    CertificateDir fixture;
    struct stat temp {
    }, shm{};
    // Skipped unless /dev/shm is on a different device than the temporary folder, compared by
    // st_dev.
    if (::stat(QFile::encodeName(fixture.platform().tempFolder()).constData(), &temp) != 0 ||
        ::stat("/dev/shm", &shm) != 0 || temp.st_dev == shm.st_dev) {
        QSKIP("no second file system at /dev/shm");
    }
    QTemporaryDir other(QStringLiteral("/dev/shm/zelvar-test-XXXXXX"));
    QVERIFY(other.isValid());
    const QString taken = other.filePath(QStringLiteral("vorhanden.pdf"));
    QFile existing(taken);
    QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("earlier content") > 0);
    existing.close();

    // An existing file on the other drive is left alone...
    fixture.platform().saveDialogAnswer = taken;
    auto result = datensatz::run_action(Delivery::Save, CertificateDir::values(),
                                        [] { return CertificateDir::uuids(1); });
    QVERIFY(!result.delivered);
    QVERIFY(!result.alert.isEmpty());
    QCOMPARE(readAll(taken), QByteArray("earlier content"));
    QVERIFY(QFileInfo::exists(fixture.tempFile(datensatz::kCertificateFile)));

    // ...and a new name there receives the certificate, which leaves the temporary folder.
    const QString target = other.filePath(QStringLiteral("bescheinigung-neu.pdf"));
    fixture.platform().saveDialogAnswer = target;
    result = datensatz::run_action(Delivery::Save, CertificateDir::values(),
                                   [] { return CertificateDir::uuids(2); });
    QVERIFY(result.delivered);
    QCOMPARE(result.alert, QString());
    QCOMPARE(testsupport::pdfPages(target).size(), 2);
    QVERIFY(!QFileInfo::exists(fixture.tempFile(datensatz::kCertificateFile)));
#else
    QSKIP("needs a second file system");
#endif
}

// The private folder lies directly in the fake temporary folder, owned by the user with mode 0700;
// after it is opened to 0755, the next call returns the same path and mode 0700 again.
void TestCertificate::privateFolderIsOwnerOnly() {
    CertificateDir fixture;
    const QString folder = datensatz::certificate_folder();
    QCOMPARE(QFileInfo(folder).dir().path(), fixture.platform().tempFolder());
#ifdef Q_OS_UNIX
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QCOMPARE(info.st_uid, ::getuid());
    // A folder of ours that others can enter is closed again.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QCOMPARE(datensatz::certificate_folder(), folder);
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
#endif
}

void TestCertificate::privateFolderOfAnotherUserIsRefused() {
#ifdef Q_OS_UNIX
    if (::getuid() != 0) {
        QSKIP("only root can make a folder that belongs to another user");
    }
    CertificateDir fixture;
    const QString folder = datensatz::certificate_folder();
    // Handing the folder to uid 4242 makes the next lookup throw CertificateError.
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
    QVERIFY_THROWS_EXCEPTION(datensatz::CertificateError, datensatz::certificate_folder());
#else
    QSKIP("POSIX ownership");
#endif
}

void TestCertificate::privateFolderAsSymlinkIsRefused() {
#ifdef Q_OS_UNIX
    CertificateDir fixture;
    QTemporaryDir elsewhere;
    const QString name =
        QDir(fixture.platform().tempFolder()).filePath(QStringLiteral("zelvar-%1").arg(::getuid()));
    // A link at the private folder's name pointing to another directory: the lookup throws, a
    // print reports an alert, and nothing lands in the link's target.
    QVERIFY(QFile::link(elsewhere.path(), name));
    QVERIFY_THROWS_EXCEPTION(datensatz::CertificateError, datensatz::certificate_folder());
    const auto result = datensatz::run_action(Delivery::Print, CertificateDir::values(),
                                              [] { return CertificateDir::uuids(1); });
    QVERIFY(!result.alert.isEmpty());
    QVERIFY(QDir(elsewhere.path()).isEmpty());
#else
    QSKIP("POSIX symlinks");
#endif
}

// Links left at the fixed names (planted while the folder was open to others) are replaced, not
// written through.
void TestCertificate::linksInThePrivateFolderAreNotFollowed() {
#ifdef Q_OS_UNIX
    CertificateDir fixture;
    QTemporaryDir home;
    const QString profile = home.filePath(QStringLiteral(".profile"));
    const QString absent = home.filePath(QStringLiteral(".bashrc"));
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("export PATH=/bin\n") > 0);
    }
    // Two links to an existing file and one to a file that does not exist, at the fixed output
    // names.
    QVERIFY(QFile::link(profile, fixture.tempFile(QStringLiteral("qr_0.png"))));
    QVERIFY(QFile::link(absent, fixture.tempFile(QStringLiteral("qr_1.png"))));
    QVERIFY(QFile::link(profile, fixture.tempFile(datensatz::kCertificateFile)));

    const QString pdf = datensatz::build_certificate(Letterhead::Without, CertificateDir::values(),
                                                     CertificateDir::uuids(2));

    // The build neither changed the linked file nor created the missing one; each name now holds a
    // plain file, the image loads and the PDF has both pages.
    QCOMPARE(readAll(profile), QByteArray("export PATH=/bin\n"));
    QVERIFY(!QFileInfo::exists(absent));
    for (const QString& name : {QStringLiteral("qr_0.png"), QStringLiteral("qr_1.png"),
                                QString(datensatz::kCertificateFile)}) {
        QVERIFY2(!QFileInfo(fixture.tempFile(name)).isSymLink(), qPrintable(name));
    }
    QVERIFY(!QImage(fixture.tempFile(QStringLiteral("qr_0.png"))).isNull());
    QCOMPARE(testsupport::pdfPages(pdf).size(), 2);
#else
    QSKIP("POSIX symlinks");
#endif
}

QTEST_MAIN(TestCertificate)
#include "tst_certificate.moc"
