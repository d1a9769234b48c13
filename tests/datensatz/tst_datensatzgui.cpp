// The record screen through its real QML, offscreen: the register's double click, the details in
// view and edit mode, the way back, the QR list with its cards and its lock dialog.
#include "fixture.h"

#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "datensatz/datensatzscreen.h"
#include "datensatz/qrcard.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/input.h"
#include "support/stdoutcapture.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTextLayout>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::GuiApp;

namespace {

const QString kMax = QStringLiteral("0f9c7a2e-1b3d-4c5e-8f60-718293a4b5c6");
const QString kEva = QStringLiteral("1a2b3c4d-5e6f-4a1b-8c2d-3e4f5a6b7c8d");

QByteArray residentRows() {
    return RecordDir::kResidentHeader + kMax.toUtf8() +
           ";Herr;Max;Müller;Hauptstraße;1;Morlenbrück;05318\r\n" + kEva.toUtf8() +
           ";Frau;Eva;Schmidt;Strandweg;2;Kiel;24103\r\n";
}

QString code(int i) {
    return QStringLiteral("c0de%1-0000-4000-8000-000000000000").arg(i, 4, 10, QLatin1Char('0'));
}

// `count` codes for Max, one for Eva after the first of them.
QByteArray qrRows(int count = 3) {
    QByteArray out = RecordDir::kQrHeader;
    for (int i = 0; i < count; ++i) {
        const QByteArray used =
            i % 2 == 1 ? "2024-04-02T08:15:00.250Z;verwendet" : "kein Aktualisierungsdatum;gültig";
        out += code(i).toUtf8() + ";" + kMax.toUtf8() + ";2024-03-0" +
               QByteArray::number(1 + i % 9) + "T14:07:09.123Z;" + used +
               (i == 2 ? ";Maria Lehmann\r\n" : ";Anwohner persönlich\r\n");
        if (i == 0) {
            out += "e0000000-0000-4000-8000-000000000000;" + kEva.toUtf8() +
                   ";2024-05-06T07:08:09.1Z;kein Aktualisierungsdatum;gültig;Anwohner "
                   "persönlich\n";
        }
    }
    return out;
}

}  // namespace

// Max and Eva in the register and `codes` QR codes of Max (no QR-code file for -1).
struct RecordFiles : RecordDir {
    explicit RecordFiles(int codes) {
        writeResidents(residentRows());
        if (codes >= 0) {
            writeQrCodes(qrRows(codes));
        }
    }
};

bool openCollectorDialog(GuiApp& gui, int entry);

datensatz::DatensatzScreen* signIn(RecordDir& dir, GuiApp& gui) {
    dir.mark();
    gui.signInScreens();
    gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); });
    return qobject_cast<datensatz::DatensatzScreen*>(
        sharedscreen::shared_sm().get_screen(QStringLiteral("datensatz_screen")));
}

// The application signed in over those files.
struct SignedIn {
    explicit SignedIn(int codes = 3) : dir(codes), screen(signIn(dir, gui)) {}
    RecordFiles dir;
    GuiApp gui;
    datensatz::DatensatzScreen* screen;
};

class TestDatensatzGui : public QObject {
    Q_OBJECT

private slots:
    void init() { app_ = std::make_unique<SignedIn>(); }
    void cleanup() { app_.reset(); }
    void doubleClick_showsResidentAndOnlyTheirCodes();
    void secondResident_replacesFirst();
    void emptyResidentMap_showsNothing();
    void edit_saveWritesFileAndShowsView();
    void edit_cancelShowsMapValues();
    void edit_leftWithBackShowsViewOnReturn();
    void edit_pressedAgain_savesWhatFieldsShow_data();
    void edit_pressedAgain_savesWhatFieldsShow();
    void longFields_areCutWithEllipsis();
    void cardTexts_showEveryCharacter_data();
    void cardTexts_showEveryCharacter();
    void wordWrapLabel_shrinksBeforeBreakingInsideAWord_data();
    void wordWrapLabel_shrinksBeforeBreakingInsideAWord();
    void qrFileEndingInOpenQuote_opensRecordWithWholeCodes();
    void alert_longWordStaysInsideDialogAndWindow_data();
    void alert_longWordStaysInsideDialogAndWindow();
    void narrowWindow_barKeepsGroupsApartAndUsable_data();
    void narrowWindow_barKeepsGroupsApartAndUsable();
    void goBack_slidesRightThenLeftAgain();
    void entryFailure_isLoggedAndScreenStays();
    void lockDialog_retryLoadsAndStaysOpen();
    void missingQrFileAtSignIn_keepsScreen();
    void failedReload_staysOnRegister();
    void ticks_surviveScrolling();
    void pencil_savesCollectorAndRebuildsCard();
    void collectorCancel_writesNothing();
    void refresh_failedLookupShowsFehlerAndAppliesOthers();

private:
    // A fresh application for a test that needs other files than the usual ones.
    SignedIn& restart(int codes) {
        app_.reset();
        app_ = std::make_unique<SignedIn>(codes);
        return *app_;
    }
    std::unique_ptr<SignedIn> app_;
    // Double-clicks the register row of this resident (rows are newest first).
    void open(GuiApp& gui, int registerRow, const std::function<void()>& beforeClick = {});
    QStringList shownDetails(GuiApp& gui);
};

void TestDatensatzGui::open(GuiApp& gui, int registerRow,
                            const std::function<void()>& beforeClick) {
    // The register reloads its rows when its entry runs after the slide: find the row after that.
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    QQuickItem* row = nullptr;
    QVERIFY(gui.waitFor([&] {
        row = gui.item(QStringLiteral("card_%1").arg(registerRow));
        return row != nullptr && row->isVisible();
    }));
    const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
    if (beforeClick) {
        beforeClick();
    }
    QTest::mouseDClick(gui.window(), Qt::LeftButton, Qt::NoModifier, at);
    gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); });
}

// The errors since mark(), without those of the status synchronisation, which the register
// starts and which finds no token in a test.
QStringList recordErrors(const RecordDir& dir) {
    QStringList errors = dir.newErrors();
    errors.removeIf(
        [](const QString& e) { return e.startsWith("Token-Datei") || e.startsWith("Kein Token"); });
    return errors;
}

// The lock dialogs shown now.
int lockDialogs(GuiApp& gui) {
    int shown = 0;
    for (QObject* o : gui.window()->contentItem()->findChildren<QObject*>("locked_retry")) {
        auto* item = qobject_cast<QQuickItem*>(o);
        shown += item != nullptr && item->isVisible() ? 1 : 0;
    }
    return shown;
}

QStringList TestDatensatzGui::shownDetails(GuiApp& gui) {
    QStringList shown;
    for (int i = 0;; ++i) {
        QQuickItem* key = gui.item(QStringLiteral("key_label_%1").arg(i));
        if (key == nullptr || !key->isVisible()) {
            break;
        }
        QQuickItem* value = gui.item(QStringLiteral("value_input_%1").arg(i));
        if (value == nullptr || !value->isVisible()) {
            value = gui.item(QStringLiteral("value_label_%1").arg(i));
        }
        shown << key->property("text").toString() + QLatin1Char(' ') +
                     (value ? value->property("text").toString() : QStringLiteral("?"));
    }
    return shown;
}

void TestDatensatzGui::doubleClick_showsResidentAndOnlyTheirCodes() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    QVERIFY(screen);
    QCOMPARE(screen->get_selected_owner_uuid(), std::nullopt);
    open(gui, 1);  // Max
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    QCOMPARE(shownDetails(gui), (QStringList{"Anrede: Herr", "Vorname: Max", "Nachname: Müller",
                                             "Strasse: Hauptstraße", "Hausnummer: 1",
                                             "Ort: Morlenbrück", "Postleitzahl: 05318"}));
    QCOMPARE(screen->get_selected_owner_uuid(), std::optional(kMax));
    QCOMPARE(screen->qrRv()->count(), 3);
    QQuickItem* first = nullptr;
    QVERIFY(gui.waitFor([&] { return (first = gui.item("qrcard_0")) != nullptr; }));
    auto* card = qobject_cast<datensatz::QRCard*>(first);
    QVERIFY(card);
    QCOMPARE(card->get_uuid(), std::optional(code(0)));
    QCOMPARE(card->labels().front(), QStringLiteral("Datum: 2024-03-01 Uhrzeit: 14:07:09"));
    QCOMPARE(gui.item("qrcard_2")->property("labels").toStringList().last(),
             QStringLiteral("Maria Lehmann"));
    QCOMPARE(recordErrors(dir), QStringList());
}

void TestDatensatzGui::secondResident_replacesFirst() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("back_button"));
    open(gui, 0);  // Eva
    QCOMPARE(shownDetails(gui).at(1), QStringLiteral("Vorname: Eva"));
    QCOMPARE(shownDetails(gui).size(), 7);
    QCOMPARE(screen->qrRv()->count(), 1);
    QCOMPARE(screen->qrRv()->entry_text(0).section(", ", 0, 0),
             QStringLiteral("e0000000-0000-4000-8000-000000000000"));
}

void TestDatensatzGui::emptyResidentMap_showsNothing() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("back_button"));
    // Max is gone from the file by the time of the next double click.
    open(gui, 1, [&dir = dir] { dir.writeResidents(RecordDir::kResidentHeader); });
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    QCOMPARE(shownDetails(gui), QStringList());
    QCOMPARE(screen->get_selected_owner_uuid(), std::nullopt);
    QCOMPARE(screen->qrRv()->count(), 0);
    QCOMPARE(recordErrors(dir), QStringList());
}

void TestDatensatzGui::edit_saveWritesFileAndShowsView() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.waitFor([&] { return gui.item("value_input_3") != nullptr; }));
    QVERIFY(gui.item("save_button")->isVisible());
    QVERIFY(gui.click("value_input_3"));
    gui.key(Qt::Key_End);
    gui.typeText(QStringLiteral("; Hof \"2\""));
    QVERIFY(gui.click("save_button"));
    QVERIFY(gui.waitFor([&] { return !screen->editMode(); }));
    QCOMPARE(shownDetails(gui).at(3), QStringLiteral("Strasse: Hauptstraße; Hof \"2\""));
    QCOMPARE(dir.residents(),
             RecordDir::kResidentHeader + kMax.toUtf8() +
                 ";Herr;Max;Müller;\"Hauptstraße; Hof \"\"2\"\"\";1;Morlenbrück;05318\r\n" +
                 kEva.toUtf8() + ";Frau;Eva;Schmidt;Strandweg;2;Kiel;24103\r\n");
    QCOMPARE(recordErrors(dir), QStringList());
}

void TestDatensatzGui::edit_cancelShowsMapValues() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.click("value_input_1"));
    gui.typeText(QStringLiteral("xyz"));
    QVERIFY(gui.click("cancel_button"));
    QVERIFY(gui.waitFor([&] { return !screen->editMode(); }));
    QCOMPARE(shownDetails(gui).at(1), QStringLiteral("Vorname: Max"));
    QCOMPARE(dir.residents(), residentRows());
}

void TestDatensatzGui::edit_leftWithBackShowsViewOnReturn() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.click("value_input_1"));
    gui.typeText(QStringLiteral("xyz"));
    QVERIFY(gui.click("back_button"));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("main_screen"));
    open(gui, 1);
    QVERIFY(!screen->editMode());
    QCOMPARE(shownDetails(gui).at(1), QStringLiteral("Vorname: Max"));
    QCOMPARE(dir.residents(), residentRows());
}

void TestDatensatzGui::edit_pressedAgain_savesWhatFieldsShow_data() {
    QTest::addColumn<QString>("typedAfter");  // into the rebuilt field; empty: nothing
    QTest::addColumn<QString>("vorname");
    QTest::newRow("nothing typed after") << QString() << "Max";
    QTest::newRow("typed after") << "Moritz"
                                 << "Moritz";
}

// A second "Datensatz bearbeiten" rebuilds the fields from the map: what they show then is what
// "Speichern" writes.
void TestDatensatzGui::edit_pressedAgain_savesWhatFieldsShow() {
    QFETCH(QString, typedAfter);
    QFETCH(QString, vorname);
    RecordFiles& dir = app_->dir;
    GuiApp& gui = app_->gui;
    const datensatz::DatensatzScreen* screen = app_->screen;
    open(gui, 1);
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.click("value_input_1"));
    gui.typeText(QStringLiteral("xyz"));
    QVERIFY(gui.item("value_input_1")->property("text").toString().contains("xyz"));
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.waitFor(
        [&] { return gui.item("value_input_1")->property("text").toString() == "Max"; }));
    if (!typedAfter.isEmpty()) {
        QVERIFY(gui.click("value_input_1"));
        gui.key(Qt::Key_A, Qt::ControlModifier);
        gui.typeText(typedAfter);
    }
    QVERIFY(gui.click("save_button"));
    QVERIFY(gui.waitFor([&] { return !screen->editMode(); }));
    QCOMPARE(shownDetails(gui).at(1), "Vorname: " + vorname);
    QCOMPARE(dir.residents(), residentRows().replace(";Max;", (';' + vorname + ';').toUtf8()));
    QCOMPARE(recordErrors(dir), QStringList());
}

// A field of any length is stored whole; the record's label draws 300 characters and "…", and
// the card is handed the same to fit into its column.
void TestDatensatzGui::longFields_areCutWithEllipsis() {
    RecordFiles& dir = app_->dir;
    GuiApp& gui = app_->gui;
    const QString street = QStringLiteral("Lange Straße ").repeated(40);
    const QString collector = QStringLiteral("Abholerin-").repeated(40);
    const QString cut = QStringLiteral("…");
    dir.writeResidents(RecordDir::kResidentHeader + kMax.toUtf8() + ";Herr;Max;Müller;" +
                       street.toUtf8() + ";1;Morlenbrück;05318\r\n");
    dir.writeQrCodes(RecordDir::kQrHeader + code(0).toUtf8() + ";" + kMax.toUtf8() +
                     ";2024-03-01T14:07:09.123Z;kein Aktualisierungsdatum;gültig;" +
                     collector.toUtf8() + "\r\n");
    open(gui, 1);
    QCOMPARE(gui.item("value_label_3")->property("text").toString(), street.left(300) + cut);
    QQuickItem* label = nullptr;  // the collector on the one card
    QVERIFY(gui.waitFor([&] { return (label = gui.item("qrcard_label_3")) != nullptr; }));
    QCOMPARE(gui.item("qrcard_0")->property("shown_labels").toStringList().value(3),
             collector.left(300) + cut);
    QVERIFY(label->property("text").toString().endsWith(cut));
    // Editing starts from the whole text.
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.waitFor([&] { return gui.item("value_input_3") != nullptr; }));
    QCOMPARE(gui.item("value_input_3")->property("text").toString(), street);
}

namespace {

const QChar kBreak(0x200b);   // a zero-width space: a line may break here
const QChar kJoiner(0x2060);  // a word joiner: no line breaks here

// The width of `text` on one line in the label's font at `pixelSize`, as the label lays it out.
qreal widthAt(const QQuickItem* label, const QString& text, int pixelSize) {
    QFont font = label->property("font").value<QFont>();
    font.setPixelSize(pixelSize);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Text.NativeRendering is 1; Qt's own rendering lays out with design metrics.
    option.setUseDesignMetrics(label->property("renderType").toInt() != 1);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    return line.naturalTextWidth();
}

// Whether Qt Quick's Text cuts the label's text with "…" in the label's column and height at
// `pixelSize`: its lines then outgrow the height.
bool cutAt(const QQuickItem* label, int pixelSize) {
    QFont font = label->property("font").value<QFont>();
    font.setPixelSize(pixelSize);
    QQmlComponent component(qmlEngine(label));
    component.setData(
        "import QtQuick\nText { wrapMode: Text.Wrap; elide: Text.ElideRight; "
        "textFormat: Text.PlainText }",
        QUrl());
    const std::unique_ptr<QObject> text(component.createWithInitialProperties({
        {QStringLiteral("font"), font},
        {QStringLiteral("renderType"), label->property("renderType")},
        {QStringLiteral("width"), label->width() - label->property("leftPadding").toReal() -
                                      label->property("rightPadding").toReal()},
        {QStringLiteral("height"), label->height() - label->property("topPadding").toReal() -
                                       label->property("bottomPadding").toReal()},
        {QStringLiteral("text"), label->property("text")},
    }));
    if (text == nullptr) {
        qWarning("%s", qPrintable(component.errorString()));
        return false;
    }
    return text->property("truncated").toBool();
}

// A line may break at a blank (a no-break space is none), after a hyphen (the label puts a
// zero-width space there) and at a line break of the text itself.
bool breaksHere(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QChar::LineSeparator || c == kBreak;
}

// The label's text cut where a line may break between words.
QStringList pieces(const QString& text) {
    QStringList out(1);
    for (const QChar c : text) {
        if (breaksHere(c)) {
            if (!out.back().isEmpty()) {
                out.append(QString());
            }
        } else if (c != kJoiner) {
            out.back().append(c);
        }
    }
    return out;
}

// A WordWrapLabel that shows `value`: no line runs into the next column; its font is at least
// 70 % of its full size and no smaller than needed to show each piece between break points
// whole and all lines within the label's height; a line breaks inside such a piece only where
// the piece is wider than the column at the smallest size. With `whole`, every character is laid
// out and none is cut with "…"; otherwise text is cut only where its lines outgrow the label's
// height at the smallest size.
void checkWordWrapLabel(const QQuickItem* label, const QString& value, bool whole) {
    const QStringList lines = testsupport::laidOutLines(label);
    const QString context = label->objectName() + QStringLiteral(": ") +
                            lines.join(QLatin1Char('|')) + QStringLiteral(" at ") +
                            label->property("font").value<QFont>().toString();
    const qreal room = label->width() - label->property("leftPadding").toReal() -
                       label->property("rightPadding").toReal();
    if (room <= 0) {
        QVERIFY2(label->clip(), qPrintable(context));
        return;
    }
    const int size = label->property("font").value<QFont>().pixelSize();
    const int full = label->property("fullPixelSize").toInt();
    const int smallest = label->property("smallestPixelSize").toInt();
    QVERIFY2(size <= full && size >= qRound(full * 0.7), qPrintable(context));
    QVERIFY2(label->property("contentWidth").toReal() <= room + 0.5, qPrintable(context));
    const QString text = label->property("text").toString();
    const QStringList kept = pieces(text);
    if (size < full) {
        // One size up, some piece would be too wide or the lines too many.
        QVERIFY2(std::any_of(kept.begin(), kept.end(),
                             [&](const QString& piece) {
                                 return widthAt(label, piece, size + 1) > room;
                             }) ||
                     cutAt(label, size + 1),
                 qPrintable(context));
    }
    // A hyphen offers a break only inside a word too wide for the column at the full size: a
    // date that fits stays on one line.
    QString word;
    for (const QChar c : text + QLatin1Char(' ')) {
        if (!breaksHere(c) || c == kBreak) {
            word.append(c);
            continue;
        }
        if (word.contains(kBreak)) {
            word.remove(kBreak).remove(kJoiner);
            QVERIFY2(widthAt(label, word, full) > room,
                     qPrintable(context + QStringLiteral(": ") + word));
        }
        word.clear();
    }
    qsizetype at = 0;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        at += lines[i].size();
        // Qt's own word wrap also breaks after a hyphen before a letter ("Übelacker-" /
        // "Strauß"), as print does.
        if (breaksHere(text[at - 1]) || breaksHere(text[at]) || text[at - 1] == QLatin1Char('-')) {
            continue;
        }
        // Inside a piece: it does not fit even at the smallest size.
        qsizetype from = at;
        while (from > 0 && !breaksHere(text[from - 1])) {
            --from;
        }
        qsizetype to = at;
        while (to < text.size() && !breaksHere(text[to])) {
            ++to;
        }
        const QString piece = text.mid(from, to - from).remove(kJoiner);
        QVERIFY2(size == smallest && widthAt(label, piece, smallest) > room, qPrintable(context));
    }
    if (label->property("truncated").toBool()) {
        QVERIFY2(!whole && size == smallest, qPrintable(context));
        QVERIFY2(label->property("lineCount").toInt() < lines.size(), qPrintable(context));
        return;
    }
    QString shown = lines.join(QString());
    shown.remove(kBreak);
    shown.remove(kJoiner);
    QCOMPARE(shown, value);
    QVERIFY2(lines.size() == label->property("lineCount").toInt(), qPrintable(context));
}

}  // namespace

void TestDatensatzGui::cardTexts_showEveryCharacter_data() {
    QTest::addColumn<int>("width");  // of the window; 0: the narrowest it allows
    QTest::addColumn<QString>("collector");
    QTest::newRow("maximised") << 1920 << QStringLiteral("Anwohner persönlich");
    QTest::newRow("1600") << 1600 << QStringLiteral("Maria Übelacker-Strauß");
    QTest::newRow("1366") << 1366 << QStringLiteral("Anwohner persönlich");
    QTest::newRow("the window's own size") << 1280 << QStringLiteral("Maria Übelacker-Strauß");
    QTest::newRow("a word too wide at 70 %")
        << 1280 << QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitänin");
    // More lines than the card holds at the full size.
    const QString name66 =
        QStringLiteral("Maria Magdalena Wilhelmine Friederike zu Hohenstein Johann Schmidt");
    const QString name80 = QStringLiteral(
        "Anna-Katharina Luise Margarethe Friederike Wilhelmine von Hohenberg Jens Schmidt");
    QTest::newRow("66 characters, 1366") << 1366 << name66;
    QTest::newRow("66 characters, 1280") << 1280 << name66;
    QTest::newRow("80 characters, 1366") << 1366 << name80;
    QTest::newRow("80 characters, 1280") << 1280 << name80;
    QTest::newRow("1000") << 1000 << QStringLiteral("Anwohner persönlich");
    QTest::newRow("800") << 800 << QStringLiteral("Maria Übelacker-Strauß");
    // The card's fixed parts take all of its width: the texts have none left.
    QTest::newRow("narrowest") << 0 << QStringLiteral("Anwohner persönlich");
}

// At window widths from 1280 pixels every character of a card's texts is shown: a word too
// wide for its column makes the text smaller first, then breaks inside itself; a name of up to
// 80 characters that needs more lines than the card holds is drawn smaller until they fit.
// Narrower windows keep the same rules, but a text may outgrow its card's height there.
void TestDatensatzGui::cardTexts_showEveryCharacter() {
    QFETCH(int, width);
    QFETCH(QString, collector);
    RecordFiles& dir = app_->dir;
    GuiApp& gui = app_->gui;
    dir.writeQrCodes(RecordDir::kQrHeader + code(0).toUtf8() + ";" + kMax.toUtf8() +
                     ";2024-03-01T14:07:09.123Z;kein Aktualisierungsdatum;gültig;" +
                     collector.toUtf8() + "\r\n");
    open(gui, 1);
    gui.window()->setWindowStates(Qt::WindowNoState);  // it starts maximised
    const int windowWidth = width > 0 ? width : gui.window()->minimumWidth();
    gui.window()->resize(windowWidth, 800);
    QQuickItem* card = nullptr;
    QVERIFY(gui.waitFor([&] {
        card = gui.item("qrcard_0");
        return card != nullptr && gui.item("float_layout")->width() == windowWidth &&
               testsupport::laidOut(gui.window());
    }));
    gui.shot(QStringLiteral("qrcard_width_%1").arg(windowWidth));

    // The texts that the card hands its labels, code first.
    const QStringList values = QStringList{card->property("shown_code").toString()} +
                               card->property("shown_labels").toStringList();
    QCOMPARE(values.size(), 5);
    for (qsizetype column = 0; column < values.size(); ++column) {
        const QString name = column == 0 ? QStringLiteral("qrcard_code")
                                         : QStringLiteral("qrcard_label_%1").arg(column - 1);
        const QQuickItem* label = gui.item(name);  // the one card's
        QVERIFY2(label != nullptr, qPrintable(name));
        checkWordWrapLabel(label, values[column], windowWidth >= 1280);
        if (QTest::currentTestFailed()) {
            return;
        }
    }
}

void TestDatensatzGui::wordWrapLabel_shrinksBeforeBreakingInsideAWord_data() {
    QTest::addColumn<qreal>("scale");  // the column's width for "Aktualisierungsdatum" at this
                                       // part of the full size
    QTest::addColumn<bool>("smaller");
    QTest::addColumn<bool>("brokenInside");
    QTest::newRow("fits") << 1.0 << false << false;
    QTest::newRow("fits at 85 %") << 0.85 << true << false;
    QTest::newRow("too wide at 70 %") << 0.55 << true << true;
}

// A narrow column: the word is drawn smaller before it is broken, and broken only when it does
// not fit at the smallest size.
void TestDatensatzGui::wordWrapLabel_shrinksBeforeBreakingInsideAWord() {
    QFETCH(qreal, scale);
    QFETCH(bool, smaller);
    QFETCH(bool, brokenInside);
    GuiApp& gui = app_->gui;
    QQmlComponent component(qmlEngine(gui.window()));
    component.setData("import QtQuick\nimport Zelvar\nWordWrapLabel { fullPixelSize: 13 }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto* label = qobject_cast<QQuickItem*>(object.get());
    label->setParentItem(gui.window()->contentItem());
    const QString value = QStringLiteral("kein Aktualisierungsdatum");
    label->setProperty("value", value);
    label->setHeight(100);
    label->setWidth(std::ceil(widthAt(label, QStringLiteral("Aktualisierungsdatum"), 13) * scale));
    QVERIFY(gui.waitFor([&] { return testsupport::laidOut(gui.window()); }));

    checkWordWrapLabel(label, value, true);
    if (QTest::currentTestFailed()) {
        return;
    }
    const int size = label->property("font").value<QFont>().pixelSize();
    QCOMPARE(size < 13, smaller);
    QCOMPARE(size == label->property("smallestPixelSize").toInt(), brokenInside);
    // Unbroken, the word is one of the lines.
    QCOMPARE(testsupport::laidOutLines(label).contains(QStringLiteral("Aktualisierungsdatum")),
             !brokenInside);
}

// A file cut off inside a quoted field still opens the record with the codes written whole
// before it; the collector edit, a writer, refuses it and writes nothing.
void TestDatensatzGui::qrFileEndingInOpenQuote_opensRecordWithWholeCodes() {
    RecordFiles& dir = app_->dir;
    GuiApp& gui = app_->gui;
    const datensatz::DatensatzScreen* screen = app_->screen;
    const QByteArray content = qrRows() + code(9).toUtf8() + ";" + kMax.toUtf8() +
                               ";2024-03-09T14:07:09.123Z;kein Aktualisierungsdatum;gültig;\"Leh";
    dir.writeQrCodes(content);
    dir.mark();
    open(gui, 1);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    QCOMPARE(screen->qrRv()->count(), 3);
    const QStringList errors = recordErrors(dir);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Laden der QR-Code-Daten: unclosed quote"),
             qPrintable(errors.front()));

    QVERIFY(openCollectorDialog(gui, 2));
    QCOMPARE(gui.item("collector_field")->property("text").toString(),
             QStringLiteral("Maria Lehmann"));
    QVERIFY(gui.click("collector_save"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") != nullptr; }));
    QVERIFY(gui.item("missing_data_text")
                ->property("text")
                .toString()
                .startsWith("Der Abholer konnte nicht gespeichert werden: "));
    QCOMPARE(dir.dir().read("qrcodes.csv"), content);
    QVERIFY(gui.click("alert_ok"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") == nullptr; }));
    QCOMPARE(screen->qrRv()->count(), 3);
}

namespace {

// Where the item lies in the window.
QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// An error page of a proxy, without a blank, as the creation's alert shows a body.
QString errorPageAlert() {
    return QStringLiteral(
               "Fehler beim Senden an die API: b'<!DOCTYPE html><html><head><title>502"
               "BadGateway</title></head><body>") +
           QStringLiteral("<p>Upstream-Server-nicht-erreichbar.</p>").repeated(40) +
           QStringLiteral("</body></html>'");
}

}  // namespace

void TestDatensatzGui::alert_longWordStaysInsideDialogAndWindow_data() {
    QTest::addColumn<int>("width");  // 0: the narrowest the window allows
    QTest::newRow("the offscreen screen's width") << 800;
    QTest::newRow("narrowest window") << 0;
}

void TestDatensatzGui::alert_longWordStaysInsideDialogAndWindow() {
    QFETCH(int, width);
    GuiApp& gui = app_->gui;
    datensatz::DatensatzScreen* screen = app_->screen;
    open(gui, 1);
    gui.window()->setWindowStates(Qt::WindowNoState);  // it starts maximised
    gui.window()->resize(width > 0 ? width : gui.window()->minimumWidth(), 700);
    screen->show_alert_dialog(errorPageAlert());
    QVERIFY(gui.waitFor([&] {
        QQuickItem* ok = gui.item("alert_ok");
        return ok != nullptr && ok->isVisible() && ok->height() > 0;
    }));
    QTest::qWait(300);  // the dialog's opening transition
    const QRectF window(0, 0, gui.window()->width(), gui.window()->height());
    QQuickItem* text = gui.item("missing_data_text");
    QCOMPARE(text->property("text").toString(), errorPageAlert());
    QVERIFY2(text->property("contentWidth").toReal() <= text->width() + 0.5,
             qPrintable(QStringLiteral("%1 > %2")
                            .arg(text->property("contentWidth").toReal())
                            .arg(text->width())));
    QObject* dialog = gui.object("missing_data_alert");
    const QRectF box(dialog->property("x").toReal(), dialog->property("y").toReal(),
                     dialog->property("width").toReal(), dialog->property("height").toReal());
    QVERIFY2(window.contains(box), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                  .arg(box.x())
                                                  .arg(box.y())
                                                  .arg(box.width())
                                                  .arg(box.height())));
    QVERIFY(window.contains(sceneRect(gui.item("alert_ok"))));
    QVERIFY(gui.click("alert_ok"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") == nullptr; }));
}

void TestDatensatzGui::narrowWindow_barKeepsGroupsApartAndUsable_data() {
    QTest::addColumn<int>("width");        // 0: the narrowest the window allows
    QTest::addColumn<bool>("wholeTexts");  // wide enough for every text
    QTest::newRow("1100") << 1100 << true;
    QTest::newRow("780") << 780 << false;
    QTest::newRow("600") << 600 << false;
    QTest::newRow("narrowest") << 0 << false;
}

// The bar's groups never cover each other: in a narrow window their buttons shorten their texts
// down to the icons, and every button takes its own clicks.
void TestDatensatzGui::narrowWindow_barKeepsGroupsApartAndUsable() {
    QFETCH(int, width);
    QFETCH(bool, wholeTexts);
    GuiApp& gui = app_->gui;
    const int minimum = gui.window()->minimumWidth();
    QVERIFY2(minimum >= 360 && minimum <= 480, qPrintable(QString::number(minimum)));
    open(gui, 1);
    gui.window()->setWindowStates(Qt::WindowNoState);  // it starts maximised
    gui.window()->resize(width > 0 ? width : minimum, 700);
    QVERIFY(gui.waitFor(
        [&] { return gui.item("float_layout")->width() == (width > 0 ? width : minimum); }));
    const QRectF window(0, 0, gui.window()->width(), gui.window()->height());
    qreal right = -10;  // 10 from the edge, 20 between buttons
    for (const QString name : {"back_button", "edit_data_button", "generate_pdf_button",
                               "create_qr_button", "refresh_qr_button"}) {
        const QRectF at = sceneRect(gui.item(name));
        QVERIFY2(
            window.contains(at) && at.left() >= right + 20 && at.height() == 40 && at.top() == 10,
            qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 after %6")
                           .arg(name)
                           .arg(at.x())
                           .arg(at.y())
                           .arg(at.width())
                           .arg(at.height())
                           .arg(right)));
        right = at.right();
        if (wholeTexts) {
            const QQuickItem* caption = gui.item(name + QStringLiteral("_text"));
            QVERIFY2(caption->isVisible() && !caption->property("truncated").toBool(),
                     qPrintable(name));
        }
    }
    QVERIFY(gui.click("generate_pdf_button"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") != nullptr; }));
    QCOMPARE(gui.item("missing_data_text")->property("text").toString(),
             QStringLiteral("Bitte wählen Sie mindestens einen QR-Code aus."));
    QVERIFY(gui.click("alert_ok"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") == nullptr; }));
    QVERIFY(gui.click("edit_data_button"));
    QVERIFY(gui.waitFor([&] { return app_->screen->editMode(); }));
}

void TestDatensatzGui::goBack_slidesRightThenLeftAgain() {
    GuiApp& gui = app_->gui;
    QSignalSpy switched(&sharedscreen::shared_sm(), &SharedScreenManager::switched);
    open(gui, 1);
    QVERIFY(gui.click("back_button"));
    open(gui, 0);
    QCOMPARE(switched.size(), 3);
    QCOMPARE(switched.at(0).at(2).toString(), QStringLiteral("left"));
    QCOMPARE(switched.at(1).at(2).toString(), QStringLiteral("right"));
    QCOMPARE(switched.at(2).at(2).toString(), QStringLiteral("left"));
    QCOMPARE(sharedscreen::shared_sm().transitionDirection(), QStringLiteral("left"));
}

void TestDatensatzGui::entryFailure_isLoggedAndScreenStays() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    // The base's window sizing finds no WINDOW section.
    dir.dir().write("config.ini",
                    "[API]\nurl = https://a\n[PROXY]\nhttp = \nhttps = \n"
                    "[DATABASE]\npath_database = " +
                        dir.residentPath().toUtf8() + "\npath_qrcodes = " + dir.qrPath().toUtf8() +
                        "\n[USER]\n");
    dir.mark();
    testsupport::StdoutCapture out;
    open(gui, 1);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    const QStringList errors = recordErrors(dir);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Betreten des DatensatzScreens: "),
             qPrintable(errors.front()));
    QVERIFY(!out.lines().contains("Entering DatensatzScreen"));
    QCOMPARE(screen->qrRv()->count(), 3);
    QVERIFY(gui.click("back_button"));
}

void TestDatensatzGui::lockDialog_retryLoadsAndStaysOpen() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    const QString qrPath = dir.qrPath();
    bool locked = true;
    core::FileLock::setFailureHook(
        [&](const QString& path) { return locked && QFileInfo(path) == QFileInfo(qrPath); });
    open(gui, 1);
    // The hand-over completes: the record shows, its list waits behind the dialog.
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    QCOMPARE(screen->qrRv()->count(), 0);
    QVERIFY(gui.waitFor([&] { return gui.object("file_locked_dialog") != nullptr; }));
    QCOMPARE(gui.object("file_locked_dialog")->property("title").toString(),
             QStringLiteral("Datei gesperrt"));
    // A second failure puts a second dialog above the first.
    QVERIFY(gui.click("locked_retry"));
    QVERIFY(gui.waitFor([&] { return lockDialogs(gui) == 2; }));
    gui.shot(QStringLiteral("datensatz_locked"));
    locked = false;
    QVERIFY(gui.click("locked_retry"));
    QVERIFY(gui.waitFor([&] { return screen->qrRv()->count() == 3; }));
    QTest::qWait(300);
    QCOMPARE(lockDialogs(gui), 2);
    QVERIFY(gui.click("locked_cancel"));
    QVERIFY(gui.waitFor([&] { return lockDialogs(gui) == 1; }));
    QVERIFY(gui.click("locked_cancel"));
    QVERIFY(gui.waitFor([&] { return lockDialogs(gui) == 0; }));
}

void TestDatensatzGui::missingQrFileAtSignIn_keepsScreen() {
    SignedIn& app = restart(-1);
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    QVERIFY(screen);
    QCOMPARE(screen->qrRv()->count(), 0);
    QVERIFY(dir.newErrors().contains(QStringLiteral("Fehler beim Laden der QR-Code-Daten: ") +
                                     dir.qrPath() + QStringLiteral(": No such file or directory")));
    dir.writeQrCodes(qrRows());
    open(gui, 1);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    QCOMPARE(screen->qrRv()->count(), 3);
}

void TestDatensatzGui::failedReload_staysOnRegister() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(gui.click("back_button"));
    dir.writeQrCodes("");
    dir.mark();
    open(gui, 0);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("main_screen"));
    const QStringList errors = recordErrors(dir);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.front().startsWith("Fehler bei on_touch_down in Card: "));
    // Eva's fields and owner are in place; the list still shows Max's codes.
    QCOMPARE(screen->get_selected_owner_uuid(), std::optional(kEva));
    QCOMPARE(screen->qrRv()->count(), 3);
}

void TestDatensatzGui::ticks_surviveScrolling() {
    SignedIn& app = restart(3000);
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    {
        testsupport::StdoutCapture quiet;
        open(gui, 1);
    }
    QCOMPARE(screen->qrRv()->count(), 3000);
    QVERIFY(gui.click("qrcard_check"));
    QVERIFY(screen->qrRv()->is_ticked(0));
    auto* list = gui.item("qr_rv");
    QVERIFY(list);
    // Only the cards in sight exist.
    const auto cards = [&] { return list->findChildren<datensatz::QRCard*>().size(); };
    QVERIFY2(cards() < 40, qPrintable(QString::number(cards())));
    // Down in jumps as a dragged scroll bar moves, to the end, and back to the top.
    const qreal bottom = list->property("contentHeight").toReal() - list->height();
    QElapsedTimer timer;
    timer.start();
    {
        testsupport::StdoutCapture quiet;
        for (qreal y = 0; y < bottom; y += 25000) {
            list->setProperty("contentY", y);
            QCoreApplication::processEvents();
        }
        list->setProperty("contentY", bottom);
        QCoreApplication::processEvents();
        list->setProperty("contentY", 0);
        QCoreApplication::processEvents();
    }
    qInfo("scrolled through 3000 codes in %lld ms", timer.elapsed());
    QVERIFY(timer.elapsed() < 5000);
    QVERIFY2(cards() < 40, qPrintable(QString::number(cards())));
    QQuickItem* first = gui.item("qrcard_0");
    QVERIFY(first);
    QVERIFY(first->property("checked").toBool());
    QVERIFY(!gui.item("qrcard_1")->property("checked").toBool());
}

// Clicks the pencil of the card that shows entry `entry` and waits for the collector dialog.
bool openCollectorDialog(GuiApp& gui, int entry) {
    QQuickItem* card = nullptr;
    if (!gui.waitFor([&] { return (card = gui.item(QStringLiteral("qrcard_%1").arg(entry))); })) {
        return false;
    }
    auto* pencil = card->findChild<QQuickItem*>(QStringLiteral("qrcard_pencil"));
    if (pencil == nullptr) {
        return false;
    }
    gui.click(pencil);
    return gui.waitFor([&] {
        QQuickItem* field = gui.item(QStringLiteral("collector_field"));
        return field != nullptr && field->isVisible();
    });
}

void TestDatensatzGui::pencil_savesCollectorAndRebuildsCard() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(openCollectorDialog(gui, 2));
    QCOMPARE(gui.object("collector_dialog")->property("title").toString(),
             QStringLiteral("Abholer bearbeiten"));
    QCOMPARE(gui.item("collector_field")->property("text").toString(),
             QStringLiteral("Maria Lehmann"));
    QVERIFY(gui.click("collector_field"));
    gui.key(Qt::Key_A, Qt::ControlModifier);
    gui.typeText(QStringLiteral("Lehmann; \"Mia\""));
    QVERIFY(gui.click("collector_save"));
    QVERIFY(gui.waitFor([&] { return gui.object("collector_dialog") == nullptr; }));
    QVERIFY(gui.waitFor([&] {
        QQuickItem* card = gui.item("qrcard_2");
        return card != nullptr &&
               card->property("labels").toStringList().last() == QStringLiteral("Lehmann; \"Mia\"");
    }));
    QCOMPARE(core::qrcodes::collectorOf(dir.qrPath(), code(2)), QStringLiteral("Lehmann; \"Mia\""));
    QVERIFY(dir.dir().read("qrcodes.csv").contains(";\"Lehmann; \"\"Mia\"\"\"\n"));
    QCOMPARE(recordErrors(dir), QStringList());
}

void TestDatensatzGui::collectorCancel_writesNothing() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    open(gui, 1);
    QVERIFY(openCollectorDialog(gui, 0));
    QVERIFY(gui.click("collector_field"));
    gui.typeText(QStringLiteral("xyz"));
    // A tap outside leaves it open.
    QTest::mouseClick(gui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 300));
    QTest::qWait(200);
    QVERIFY(gui.item("collector_field")->isVisible());
    QVERIFY(gui.click("collector_cancel"));
    QVERIFY(gui.waitFor([&] { return gui.object("collector_dialog") == nullptr; }));
    QCOMPARE(dir.dir().read("qrcodes.csv"), qrRows());
}

void TestDatensatzGui::refresh_failedLookupShowsFehlerAndAppliesOthers() {
    SignedIn& app = *app_;
    [[maybe_unused]] RecordFiles& dir = app.dir;
    [[maybe_unused]] GuiApp& gui = app.gui;
    [[maybe_unused]] datensatz::DatensatzScreen*& screen = app.screen;
    testsupport::HttpPeer peer;
    peer.on("GET", "/api/qr-codes/find-by-qrcode/.+",
            testsupport::Reply::json("{\"data\": {\"attributes\": {\"Status\": \"verwendet\", "
                                     "\"updatedAt\": \"2024-07-08T09:10:11.000Z\"}}}"));
    peer.on("GET", "/api/qr-codes/find-by-qrcode/" + code(1), testsupport::Reply::json("{}", 404));
    open(gui, 1);
    // The token only now, after the register has started its synchronisation without one.
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    ini.set(QStringLiteral("API"), QStringLiteral("url"), peer.url());
    ini.save(core::kConfigFile);
    dir.dir().write(QStringLiteral("token.txt"), "tok");
    QVERIFY(gui.click("refresh_qr_button"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") != nullptr; }));
    QObject* alert = gui.object("missing_data_alert");
    QCOMPARE(alert->property("title").toString(), QStringLiteral("Fehler"));
    QCOMPARE(gui.item("missing_data_text")->property("text").toString(),
             QStringLiteral("Fehler beim Abrufen der aktualisierten Daten für %1: 404 Client Error "
                            "for url: %2")
                 .arg(code(1), peer.url("/api/qr-codes/find-by-qrcode/" + code(1))));
    QCOMPARE(peer.requestCount(), 4);  // Eva's code too
    QVERIFY(gui.waitFor([&] {
        return screen->qrRv()->entry_text(0).contains(QStringLiteral("2024-07-08T09:10:11.000Z"));
    }));
    QVERIFY(screen->qrRv()->entry_text(1).contains(QStringLiteral("2024-04-02T08:15:00.250Z")));
    QVERIFY(gui.click("alert_ok"));
    QVERIFY(gui.waitFor([&] { return gui.object("missing_data_alert") == nullptr; }));
}

QTEST_MAIN(TestDatensatzGui)
#include "tst_datensatzgui.moc"
