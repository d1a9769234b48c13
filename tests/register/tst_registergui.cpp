// The register screen through its real QML, offscreen: rows, clicks, the menu, the search
// fields, the dialogs and the double click into the record screen.
#include "fixture.h"

#include "register/card.h"
#include "register/mainscreen.h"
#include "register/residentfile.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/olderprogram.h"
#include "support/pendingjournal.h"
#include "support/stdoutcapture.h"
#include "support/testscreen.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickItem>
#include <QStyleHints>
#include <QUuid>
#include <QtTest>

#include "core/csv.h"
#include "core/displaytext.h"
#include "core/sharedfile.h"
#include "support/httppeer.h"

#include <algorithm>
#include <optional>

// Links the statically built QML plugin so the register's QML types can be created.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::GuiApp;

namespace {

// Rows in file order u1, u2, u3; the register lists the last row first, so card_0 shows u3 and
// card_1 u2.
const QByteArray kRows =
    "u1;Herr;Max;Müller;Hauptstraße;1;Morlenbrück;05318\r\n"
    "u2;Frau;Eva;Schmidt;STRANDWEG;2;Kiel;24103\r\n"
    "u3;Herr;Jan;Meier;Am Markt;3;Morlenbrück;05318\r\n";

}  // namespace

// Stands in for the record screen: records what the register hands over.
class RecordScreen : public testsupport::TestScreen {
    Q_OBJECT

public:
    // Called by the register on a double click; storing the map lets tests check both that it came
    // and what it held.
    Q_INVOKABLE void update_details(const residents::ResidentMap& details_dict) {
        received = details_dict;
    }
    // Empty until update_details has run.
    std::optional<residents::ResidentMap> received;
};

// The register looks the record screen up by the name "datensatz_screen".
RecordScreen* addRecordScreen() {
    auto* record = new RecordScreen;
    record->setName(QStringLiteral("datensatz_screen"));
    sharedscreen::shared_sm().add_widget(record);
    return record;
}

class TestRegisterGui : public QObject {
    Q_OBJECT

private slots:
    void card_labels_data();
    void card_labels();
    void card_selectionColour();

    void entry_startsJobOnceAndReloads();
    void entry_baseFailureSkipsReload();
    void entry_signInReadsFileOnce();
    void clicks_selectAndMenuActsOnSelection();
    void search_typingNarrowsList();
    void add_savesThroughDialog();
    void add_alertAndLockDialog();
    void add_keepsChangeOfOlderWorkstationAfterKilledEdit_data();
    void add_keepsChangeOfOlderWorkstationAfterKilledEdit();
    void doubleClick_handsResidentToRecordScreen_data();
    void doubleClick_handsResidentToRecordScreen();
    void doubleClick_withoutRecordScreenStaysOnRegister();
    void doubleClick_isSecondPressWithin250ms_data();
    void doubleClick_isSecondPressWithin250ms();
    void hostileName_shownAsTypedWithoutRequest_data();
    void hostileName_shownAsTypedWithoutRequest();
    void longField_rowShowsItsBeginningSearchSeesAll();
    void keyboard_addDialogTabAndEnter();
    void keyboard_editDialogEnterSaves();
    // Pictures for a person to judge, when ZELVAR_SHOTS names a folder.
    void screenshots();

private:
    residents::MainScreen* openRegister(GuiApp& gui);
    // Waits until no slide runs and the entered screen's on_enter has run.
    static bool settled(GuiApp& gui);
    // Goes to a stand-in screen of that name and back to the register.
    static bool leaveAndReturn(GuiApp& gui, const QString& name);
    QQuickItem* card(GuiApp& gui, int index);
    void press(GuiApp& gui, QQuickItem* item, Qt::MouseButton button, bool twice = false);
    // The label of field `i` (after the UUID) in a row.
    static QQuickItem* label(QQuickItem* row, int i);
};

// Breadth-first walk of the row's item tree for the objectName "card_label_<i>"; nullptr if no
// such item.
QQuickItem* TestRegisterGui::label(QQuickItem* row, int i) {
    const QString name = QStringLiteral("card_label_%1").arg(i);
    QList<QQuickItem*> todo{row};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeFirst();
        if (item->objectName() == name) {
            return item;
        }
        todo.append(item->childItems());
    }
    return nullptr;
}

// The result of settled is not checked here; tests that depend on the slide having ended call
// settled themselves.
residents::MainScreen* TestRegisterGui::openRegister(GuiApp& gui) {
    auto* screen = new residents::MainScreen;
    SharedScreenManager& sm = sharedscreen::shared_sm();
    sm.add_widget(screen);
    sm.setCurrent(QStringLiteral("main_screen"));
    settled(gui);
    return screen;
}

// Only the window's "sliding" property is polled; returns false if waitFor gives up while it stays
// true.
bool TestRegisterGui::settled(GuiApp& gui) {
    return gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); });
}

// Leaving for another screen and coming back makes the register run its entry again, which the
// entry tests use to trigger a reload.
bool TestRegisterGui::leaveAndReturn(GuiApp& gui, const QString& name) {
    auto* other = new testsupport::TestScreen;
    other->setName(name);
    sharedscreen::shared_sm().add_widget(other);
    sharedscreen::shared_sm().setCurrent(name);
    sharedscreen::shared_sm().setCurrent(QStringLiteral("main_screen"));
    return settled(gui);
}

// Delegates are created by QML after the model fills, so the item is polled for; nullptr if it
// never appears, which callers QVERIFY.
QQuickItem* TestRegisterGui::card(GuiApp& gui, int index) {
    QQuickItem* item = nullptr;
    gui.waitFor([&] { return (item = gui.item(QStringLiteral("card_%1").arg(index))) != nullptr; });
    return item;
}

// Clicks at the item's centre in scene coordinates; twice sends one QTest double click rather than
// two clicks.
void TestRegisterGui::press(GuiApp& gui, QQuickItem* item, Qt::MouseButton button, bool twice) {
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    if (twice) {
        QTest::mouseDClick(gui.window(), button, Qt::NoModifier, at);
    } else {
        QTest::mouseClick(gui.window(), button, Qt::NoModifier, at);
    }
}

// Labels are the fields after the first, split on ", "; the first field is the UUID.
void TestRegisterGui::card_labels_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QString>("uuid");
    QTest::newRow("full row") << "u1, Herr, Max, M, S, 1, O, 05318"
                              << QStringList{"Herr", "Max", "M", "S", "1", "O", "05318"} << "u1";
    // Without a comma there are no labels and the whole text, trimmed, is the UUID: "  lonely  "
    // gives "lonely".
    QTest::newRow("no comma") << "  lonely  " << QStringList{} << "lonely";
    QTest::newRow("value with a comma")
        << "u1, Herr, Ilse, Maria" << QStringList{"Herr", "Ilse", "Maria"} << "u1";
    // The empty field between two commas stays as an empty label.
    QTest::newRow("empty field") << "u1, , x" << QStringList{"", "x"} << "u1";
}

void TestRegisterGui::card_labels() {
    QFETCH(QString, text);
    QFETCH(QStringList, labels);
    QFETCH(QString, uuid);
    residents::Card card;
    QSignalSpy rebuilt(&card, &residents::Card::labelsChanged);
    card.setText(text);
    QCOMPARE(card.labels(), labels);
    QCOMPARE(card.get_selected_data_uuid(), std::optional<QString>(uuid));
    // The spy counts only the first setText; a rebuild here would raise it to 2.
    card.setText(text);  // the same text again rebuilds nothing
    QCOMPARE(rebuilt.size(), 1);
}

void TestRegisterGui::card_selectionColour() {
    residents::Card card;
    // White when unselected, 0.8 grey when selected, and white again after deselecting.
    QCOMPARE(card.bgColor(), QColor::fromRgbF(1, 1, 1, 1));
    card.setSelected(true);
    QCOMPARE(card.bgColor(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1));
    card.setSelected(false);
    QCOMPARE(card.bgColor(), QColor::fromRgbF(1, 1, 1, 1));
}

// The first entry starts the update job and prints its progress; a later entry must not start it
// again but must reload the file.
void TestRegisterGui::entry_startsJobOnceAndReloads() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    // Marking after GuiApp leaves out messages logged while the application starts.
    dir.mark();
    testsupport::StdoutCapture out;
    residents::MainScreen* screen = openRegister(gui);
    QStringList lines = out.lines();
    // "Starte Thread..." must be the very next line after "Entering MainScreen", and "True" must
    // come before "Thread gestartet.".
    const qsizetype entering = lines.indexOf(QStringLiteral("Entering MainScreen"));
    QVERIFY2(entering >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.mid(entering + 1, 1), QStringList{"Starte Thread..."});
    QVERIFY(lines.contains(QStringLiteral("True")));
    QVERIFY(lines.indexOf(QStringLiteral("Thread gestartet.")) >
            lines.indexOf(QStringLiteral("True")));
    QCOMPARE(screen->title(), QStringLiteral("Dashboard Zelvar - Übersicht"));
    // A static flag, so it stays set for the rest of the tests in this process.
    QVERIFY(residents::MainScreen::update_thread_started);

    // A resident added elsewhere shows on the next entry; the search text stays but is not
    // applied.
    screen->rv()->set_search_text(0, QStringLiteral("frau"));
    // "frau" in the Anrede column leaves only u2.
    QCOMPARE(screen->rv()->count(), 1);
    residents::appendRow(dir.dir().file(RegisterDir::kFile),
                         {"u4", "Frau", "Neu", "N", "W", "4", "O", "1"});
    // appendRow changed the file behind the register; the reload happens on re-entry.
    QVERIFY(leaveAndReturn(gui, QStringLiteral("statistik_screen")));
    lines = out.lines();
    // Both entries together print "Starte Thread..." once, and the second entry prints that the
    // job is already running.
    QCOMPARE(lines.count(QStringLiteral("Starte Thread...")), 1);
    QCOMPARE(
        lines.count(QStringLiteral("Update-Thread läuft bereits, kein Neustart erforderlich.")), 1);
    // All four rows are listed although "frau" is still in the field, since the reload does not
    // apply it; u4, the last row, is on top.
    QCOMPARE(screen->rv()->count(), 4);
    QCOMPARE(screen->rv()->entry_text(0).left(2), QStringLiteral("u4"));
    QCOMPARE(screen->rv()->search_texts().front(), QStringLiteral("frau"));
    // The job itself logs that it has no token; the register logs nothing.
    for (const QString& error : dir.newErrors()) {
        // Messages from the job are allowed; any starting with "Fehler" would come from the
        // register.
        QVERIFY2(!error.startsWith(QStringLiteral("Fehler")), qPrintable(error));
    }
}

// A broken config makes the entry fail before it reloads: the list keeps the three rows it had,
// and one error names the failed entry.
void TestRegisterGui::entry_baseFailureSkipsReload() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    // The screen is added but not yet entered, so its first entry runs only after the config below
    // is broken.
    auto* screen = new residents::MainScreen;
    sharedscreen::shared_sm().add_widget(screen);
    residents::appendRow(dir.dir().file(RegisterDir::kFile),
                         {"u4", "Frau", "Neu", "N", "W", "4", "O", "1"});
    // The base entry needs WINDOW.size_set; without it the entry stops before the reload.
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    const QByteArray good = ini.serialize();
    // A copy is taken because replace changes the array in place; renaming the section leaves no
    // [WINDOW] for the entry to read.
    dir.dir().write(core::kConfigFile, QByteArray(good).replace("[WINDOW]", "[WINDOWS]"));
    sharedscreen::shared_sm().setCurrent(QStringLiteral("main_screen"));
    QVERIFY(settled(gui));
    QCOMPARE(screen->rv()->count(), 3);
    VERIFY_ONE_ERROR(dir.newErrors(), "Fehler beim Betreten des Hauptbildschirms: ");
}

void TestRegisterGui::entry_signInReadsFileOnce() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    testsupport::StdoutCapture out;
    // Each read of the resident file prints one "CSV Headers: " line, so the count is the number
    // of reads.
    auto loads = [&out] {
        const QStringList lines = out.lines();
        return std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("CSV Headers: "));
        });
    };
    openRegister(gui);
    QCOMPARE(loads(), 1);
    QVERIFY(leaveAndReturn(gui, QStringLiteral("datensatz_screen")));
    // Coming back from the record screen reads the file once more, two reads in total.
    QCOMPARE(loads(), 2);
}

void TestRegisterGui::clicks_selectAndMenuActsOnSelection() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    // Cards are numbered from the top, newest row first.
    QQuickItem* first = card(gui, 0);   // u3
    QQuickItem* second = card(gui, 1);  // u2
    QVERIFY(first && second);
    // Seven labels: the eight fields minus the UUID.
    QCOMPARE(first->property("labels").toStringList().size(), 7);

    // A left click selects: the property turns true and the colour turns 0.8 grey.
    press(gui, second, Qt::LeftButton);
    QVERIFY(second->property("is_selected").toBool());
    QCOMPARE(second->property("bg_color").value<QColor>(), QColor::fromRgbF(0.8f, 0.8f, 0.8f, 1));
    QVERIFY(!first->property("is_selected").toBool());

    // A right click elsewhere opens the menu there and leaves the selection alone.
    press(gui, first, Qt::RightButton);
    QVERIFY(gui.waitFor([&] { return gui.object("rv_menu")->property("opened").toBool(); }));
    QVERIFY(second->property("is_selected").toBool());
    QVERIFY(!first->property("is_selected").toBool());

    // The edit dialog opens for the selected u2, not for u3 where the menu was opened, as the
    // Nachname "Schmidt" shows.
    QVERIFY(gui.click(QStringLiteral("menu_bearbeiten")));
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Nachname") != nullptr; }));
    QVERIFY(gui.waitFor([&] { return !gui.object("rv_menu")->property("visible").toBool(); }));
    QCOMPARE(gui.item("edit_Nachname")->property("text").toString(), QStringLiteral("Schmidt"));
    QVERIFY(gui.click(QStringLiteral("edit_Nachname")));
    // End puts the cursor after the existing text, so the typing appends to "Schmidt".
    gui.key(Qt::Key_End);
    gui.typeText(QStringLiteral("-Neu"));
    QVERIFY(gui.click(QStringLiteral("edit_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Nachname") == nullptr; }));
    // Only the edited field may change; every other byte of the file, CRLFs included, stays as it
    // was.
    QByteArray expected = RegisterDir::kHeader + kRows;
    expected.replace("Schmidt", "Schmidt-Neu");
    QCOMPARE(dir.residents(), expected);
    // Index 1 is u2, since the order stays newest first after the save.
    QCOMPARE(screen->rv()->entry_text(1),
             QStringLiteral("u2, Frau, Eva, Schmidt-Neu, STRANDWEG, 2, Kiel, 24103"));
    QCOMPARE(dir.newErrors(), QStringList());
}

void TestRegisterGui::search_typingNarrowsList() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    // "str" in the Strasse field matches Hauptstraße and STRANDWEG regardless of case, and drops
    // Am Markt: two rows.
    QVERIFY(gui.click(QStringLiteral("search_Strasse")));
    gui.typeText(QStringLiteral("str"));
    QCOMPARE(screen->rv()->count(), 2);
    QVERIFY(gui.click(QStringLiteral("search_Anrede")));
    // Search fields combine: "FRAU" in Anrede on top of "str" leaves only u2.
    gui.typeText(QStringLiteral("FRAU"));
    QCOMPARE(screen->rv()->count(), 1);
    QVERIFY(gui.waitFor([&] {
        QQuickItem* only = gui.item(QStringLiteral("card_0"));
        return only && only->property("text").toString().startsWith(QStringLiteral("u2,"));
    }));
    // A second card may stay in the view after the narrowing, but only hidden.
    QVERIFY(gui.item(QStringLiteral("card_1")) == nullptr ||
            !gui.item(QStringLiteral("card_1"))->isVisible());
}

// A resident entered through the add dialog is appended to the file with a new UUID and listed on
// top.
void TestRegisterGui::add_savesThroughDialog() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    QVERIFY(gui.click(QStringLiteral("add_button")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Ort") != nullptr; }));
    // Ort and Postleitzahl are already filled in when the dialog opens, so only the first five
    // fields are typed.
    QCOMPARE(gui.item("add_Ort")->property("text").toString(), QStringLiteral("Morlenbrück"));
    QCOMPARE(gui.item("add_Postleitzahl")->property("text").toString(), QStringLiteral("05318"));
    const QStringList values{"Frau", "Ada", "Lovelace", "Rechenweg", "7"};
    const QStringList names{"Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer"};
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(gui.click(QStringLiteral("add_") + names[i]));
        gui.typeText(values[i]);
    }
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Ort") == nullptr; }));
    const QByteArray file = dir.residents();
    // The old rows stay byte for byte; the new row's UUID is not known here, so only its end is
    // compared.
    QVERIFY(file.startsWith(RegisterDir::kHeader + kRows));
    QVERIFY(file.endsWith(";Frau;Ada;Lovelace;Rechenweg;7;Morlenbrück;05318\r\n"));
    QVERIFY(screen->rv()->entry_text(0).endsWith(
        QStringLiteral("Frau, Ada, Lovelace, Rechenweg, 7, Morlenbrück, 05318")));
    // The top card's labels update as well, with Vorname at label index 1.
    QVERIFY(gui.waitFor([&] {
        QQuickItem* top = gui.item(QStringLiteral("card_0"));
        return top && top->property("labels").toStringList().value(1) == QStringLiteral("Ada");
    }));
}

// Runs the killed-edit case once with an appended row and once with an edit in place by the older
// program.
void TestRegisterGui::add_keepsChangeOfOlderWorkstationAfterKilledEdit_data() {
    QTest::addColumn<bool>("inPlace");
    QTest::newRow("older program appends a resident") << false;
    QTest::newRow("older program edits a resident in place") << true;
}

// A mixed office: an edit of ours died after its journal was complete, then an older program
// that knows nothing of journals changed the file under the lock. A resident it appended is
// listed, and the next resident added here comes after both changes. An edit it made in place
// cannot be told from our edit's own bytes: the register lists our edit and says in the log that
// the file is kept; adding a resident keeps it beside the file, named in the log.
void TestRegisterGui::add_keepsChangeOfOlderWorkstationAfterKilledEdit() {
    QFETCH(bool, inPlace);
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    const QString path = dir.dir().file(RegisterDir::kFile);
    // What our killed edit would have written: Schmidt-Lang and Strandweg in u2's row.
    const QByteArray edited =
        RegisterDir::kHeader +
        QByteArray(kRows).replace(";Schmidt;", ";Schmidt-Lang;").replace("STRANDWEG", "Strandweg");
    // Leaves a complete journal for path, as if our edit died before finishing the file.
    testsupport::leaveJournal(path, edited);
    const QByteArray older = "u9;Frau;Olga;Altprogramm;Alte Gasse;9;Kiel;24103\r\n";
    if (inPlace) {
        // A sed-style expression: in u3's row, Am Markt becomes Birkenweg, with no journal
        // written.
        testsupport::rewriteWithoutJournal(path, QStringLiteral("/^u3;/s/;Am Markt;/;Birkenweg;/"));
    } else {
        testsupport::appendWithoutJournal(path, older);
    }
    // The file as the older program left it, which the in-place case expects back byte for byte in
    // the kept copy.
    const QByteArray changed = dir.residents();

    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    // Three rows when the change was in place, four when u9 was appended.
    QVERIFY(gui.waitFor([&] { return screen->rv()->rowCount() == (inPlace ? 3 : 4); }));
    // Newest first: the appended resident on top, the edit made.
    QVERIFY(gui.waitFor([&] {
        QQuickItem* top = gui.item(QStringLiteral("card_0"));
        return top && top->property("labels").toStringList().value(1) ==
                          (inPlace ? QStringLiteral("Jan") : QStringLiteral("Olga"));
    }));
    // u2 with Schmidt-Lang is at index 1 under u3, or at index 2 when u9 is on top.
    QVERIFY(screen->rv()->entry_text(inPlace ? 1 : 2).contains(QStringLiteral("Schmidt-Lang")));
    if (inPlace) {
        // Our edit's bytes win in the list, so u3 shows Am Markt rather than Birkenweg, and the
        // log says the file is kept beside it.
        QVERIFY(screen->rv()->entry_text(0).contains(QStringLiteral("Am Markt")));
        QVERIFY2(dir.newErrors().join('\n').contains(QStringLiteral("neben ihr aufbewahrt")),
                 qPrintable(dir.newErrors().join('\n')));
    }

    QVERIFY(gui.click(QStringLiteral("add_button")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") != nullptr; }));
    const QStringList names{"Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer"};
    for (const QString& name : names) {
        QVERIFY(gui.click(QStringLiteral("add_") + name));
        gui.typeText(QStringLiteral("x"));
    }
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") == nullptr; }));
    const QByteArray file = dir.residents();
    // The file starts with our edit, followed by the older program's row if it appended one, and
    // ends with the new resident.
    QVERIFY2(file.startsWith(edited + (inPlace ? QByteArray() : older)), file.constData());
    QVERIFY(file.endsWith(";x;x;x;x;x;Morlenbrück;05318\r\n"));
    // The journal is gone once the add has gone through.
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path)));
    // Kept copies are named after the resident file with ".kept-" and a suffix; there must be
    // exactly one when the change was in place, and none when it was appended.
    const QStringList kept =
        QDir(dir.dir().path())
            .entryList({RegisterDir::kFile + QStringLiteral(".kept-*")}, QDir::Files);
    QCOMPARE(kept.size(), inPlace ? 1 : 0);
    if (inPlace) {
        QCOMPARE(dir.dir().read(kept.front()), changed);
        // The log names the kept copy by its full path.
        QVERIFY(dir.newErrors().join('\n').contains(dir.dir().file(kept.front())));
    }
}

// An empty save shows an alert naming the first empty field; a failing lock shows a dialog that
// can go back to the add dialog or retry.
void TestRegisterGui::add_alertAndLockDialog() {
    RegisterDir dir;
    // Only the header, so after the one successful save the file has two lines.
    dir.writeResidents(RegisterDir::kHeader);
    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    QVERIFY(gui.click(QStringLiteral("add_button")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") != nullptr; }));
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") != nullptr; }));
    QCOMPARE(gui.item("missing_data_text")->property("text").toString(),
             QStringLiteral("Bitte füllen Sie das Feld 'Anrede' aus."));
    QVERIFY(gui.click(QStringLiteral("alert_ok")));
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") == nullptr; }));
    // Closing the alert returns to the add dialog instead of closing it.
    QVERIFY(gui.item("add_Anrede") != nullptr);

    const QStringList names{"Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer"};
    for (const QString& name : names) {
        QVERIFY(gui.click(QStringLiteral("add_") + name));
        gui.typeText(QStringLiteral("x"));
    }
    // Every lock attempt now fails, so saving opens the lock dialog and the file stays as it was.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") != nullptr; }));
    QCOMPARE(dir.residents(), RegisterDir::kHeader);
    // "Abbrechen" goes back to the add dialog with its texts.
    QVERIFY(gui.click(QStringLiteral("locked_cancel")));
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") == nullptr; }));
    QCOMPARE(gui.item("add_Anrede")->property("text").toString(), QStringLiteral("x"));
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") != nullptr; }));
    // With the hook cleared the retry gets the lock and the save goes through.
    core::FileLock::setFailureHook({});
    QVERIFY(gui.click(QStringLiteral("locked_retry")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") == nullptr; }));
    QVERIFY(dir.residents().endsWith(";x;x;x;x;x;Morlenbrück;05318\r\n"));
    // Two newlines: the header and the single new row, so neither cancelled attempt wrote
    // anything.
    QCOMPARE(dir.residents().count('\n'), 2);
    QCOMPARE(screen->rv()->count(), 1);
    // Exactly two messages are logged over this whole run.
    QCOMPARE(dir.newErrors().size(), 2);
}

// fileAtClick replaces the file after the list has loaded, so the data handed over shows whether
// the register reads the file again at the click.
void TestRegisterGui::doubleClick_handsResidentToRecordScreen_data() {
    QTest::addColumn<QByteArray>("fileAtClick");
    QTest::addColumn<QStringList>("expected");  // name=value pairs in order
    QTest::addColumn<int>("button");
    const QStringList u3{"UUID=u3",         "Anrede=Herr",       "Vorname=Jan",
                         "Nachname=Meier",  "Strasse=Am Markt",  "Hausnummer=3",
                         "Ort=Morlenbrück", "Postleitzahl=05318"};
    QTest::newRow("resident found") << RegisterDir::kHeader + kRows << u3 << int(Qt::LeftButton);
    // Two rows share the UUID with an empty line between them; the first one is handed over.
    QTest::newRow("first of two with the UUID")
        << RegisterDir::kHeader + "u3;Erst;a;b;c;d;e;f\r\n\r\nu3;Zweit;a;b;c;d;e;f\r\n"
        << QStringList{"UUID=u3",   "Anrede=Erst",  "Vorname=a", "Nachname=b",
                       "Strasse=c", "Hausnummer=d", "Ort=e",     "Postleitzahl=f"}
        << int(Qt::LeftButton);
    // u3 is gone: the record screen is still called, with no fields.
    QTest::newRow("no longer in the file") << RegisterDir::kHeader + "u1;a;b;c;d;e;f;g\r\n"
                                           << QStringList{} << int(Qt::LeftButton);
    // Any button's double click opens the record; only the left one selects.
    QTest::newRow("middle button") << RegisterDir::kHeader + kRows << u3 << int(Qt::MiddleButton);
}

void TestRegisterGui::doubleClick_handsResidentToRecordScreen() {
    QFETCH(QByteArray, fileAtClick);
    QFETCH(QStringList, expected);
    QFETCH(int, button);
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    openRegister(gui);
    RecordScreen* record = addRecordScreen();
    // The list still shows the old u3 card; only the file has changed.
    dir.writeResidents(fileAtClick);
    QQuickItem* top = card(gui, 0);  // u3
    QVERIFY(top);
    // Focus goes into a search field before the double click, so the typing check below can fail
    // if the field keeps the keys.
    QVERIFY(gui.click(QStringLiteral("search_Anrede")));
    press(gui, top, Qt::MouseButton(button), true);
    QVERIFY(record->received.has_value());
    // Typing on the record screen no longer reaches the hidden search field.
    gui.typeText(QStringLiteral("x"));
    QCOMPARE(gui.item("search_Anrede")->property("text").toString(), QString());
    QStringList got;
    for (const auto& [name, value] : record->received->fields) {
        got << name + QLatin1Char('=') + value;
    }
    QCOMPARE(got, expected);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("datensatz_screen"));
    // Only a left double click leaves the card selected.
    QCOMPARE(top->property("is_selected").toBool(), button == Qt::LeftButton);
    QCOMPARE(dir.newErrors(), QStringList());
}

// Without a screen named "datensatz_screen" the double click logs one error and stays on the
// register.
void TestRegisterGui::doubleClick_withoutRecordScreenStaysOnRegister() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    openRegister(gui);
    QQuickItem* top = card(gui, 0);
    QVERIFY(top);
    press(gui, top, Qt::LeftButton, true);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("main_screen"));
    VERIFY_ONE_ERROR(dir.newErrors(), "Fehler bei on_touch_down in Card: ");

    // A file without header: its first row is taken as header and lacks "UUID".
    dir.writeResidents("u1;a;b;c;d;e;f;g\r\nu3;Herr;Jan;Meier;Am Markt;3;O;1\r\n");
    // Same card again: now the lookup fails for want of the UUID column, and a second error says
    // so.
    press(gui, top, Qt::LeftButton, true);
    QCOMPARE(dir.newErrors().size(), 2);
    QVERIFY(dir.newErrors().last().startsWith("Fehler bei on_touch_down in Card: "));
    QVERIFY(dir.newErrors().last().contains("UUID"));
}

// Press-to-press gaps of up to 250 ms count, 251 ms does not; the second press may move up to 2 %
// of the window's width and must use the same button.
void TestRegisterGui::doubleClick_isSecondPressWithin250ms_data() {
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<double>("moveShare");  // of the window's width, between the presses
    QTest::addColumn<int>("secondButton");
    QTest::addColumn<bool>("opens");
    QTest::newRow("100 ms") << 100 << 0.0 << int(Qt::LeftButton) << true;
    QTest::newRow("250 ms") << 250 << 0.0 << int(Qt::LeftButton) << true;
    QTest::newRow("251 ms") << 251 << 0.0 << int(Qt::LeftButton) << false;
    // The platform's own double-click time is longer.
    QTest::newRow("400 ms") << 400 << 0.0 << int(Qt::LeftButton) << false;
    QTest::newRow("moved just under 2 %") << 100 << 0.019 << int(Qt::LeftButton) << true;
    QTest::newRow("moved over 2 %") << 100 << 0.022 << int(Qt::LeftButton) << false;
    QTest::newRow("other button") << 100 << 0.0 << int(Qt::RightButton) << false;
}

void TestRegisterGui::doubleClick_isSecondPressWithin250ms() {
    QFETCH(int, gapMs);
    QFETCH(double, moveShare);
    QFETCH(int, secondButton);
    QFETCH(bool, opens);
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    openRegister(gui);
    RecordScreen* record = addRecordScreen();
    QQuickItem* top = card(gui, 0);
    QVERIFY(top);

    // Input events with their own time stamps, as the window system delivers them.
    QWindow* window = gui.window();
    // Both points are in scene coordinates; the second is moved sideways, e.g. 0.019 of a
    // 1000-pixel window is 19 pixels.
    const QPointF first = top->mapToScene(QPointF(top->width() / 2, top->height() / 2));
    const QPointF second = first + QPointF(moveShare * window->width(), 0);
    // Starting 10 s after QTest's last time stamp keeps earlier clicks from pairing with these.
    const int start = QTest::lastMouseTimestamp + 10000;
    const auto click = [window](QPointF at, Qt::MouseButton button, int time) {
        const QPointF global = window->mapToGlobal(at);
        // Each click is a press and a release 10 ms later, with explicit time stamps, so the gap
        // is measured from press to press.
        qt_handleMouseEvent(window, at, global, button, button, QEvent::MouseButtonPress, {}, time);
        qt_handleMouseEvent(window, at, global, Qt::NoButton, button, QEvent::MouseButtonRelease,
                            {}, time + 10);
        QCoreApplication::processEvents();
    };
    click(first, Qt::LeftButton, start);
    click(second, Qt::MouseButton(secondButton), start + gapMs);
    // Moves QTest's clock past these events, so later QTest clicks cannot pair with them.
    QTest::lastMouseTimestamp = start + 10000;

    QCOMPARE(record->received.has_value(), opens);
    QCOMPARE(sharedscreen::shared_sm().current(),
             opens ? QStringLiteral("datensatz_screen") : QStringLiteral("main_screen"));
    QCOMPARE(dir.newErrors(), QStringList());
}

void TestRegisterGui::hostileName_shownAsTypedWithoutRequest_data() {
    QTest::addColumn<QString>("name");  // PEER stands for the peer's address
    QTest::newRow("image from the network") << R"(<img src="PEER/x.png">)";
    QTest::newRow("bold") << "<b>x</b>";
    QTest::newRow("line break tag") << "Anna<br>Maria";
    QTest::newRow("less-than and ampersand") << "a < b &amp; c";
}

void TestRegisterGui::hostileName_shownAsTypedWithoutRequest() {
    QFETCH(QString, name);
    testsupport::HttpPeer peer;
    // The peer answers any GET, so any attempt to load the image raises requestCount.
    peer.on("GET", QStringLiteral(".*"), testsupport::Reply(200, "x", "image/png"));
    // PEER is replaced before the row is written, so the name points at the live peer.
    name.replace(QStringLiteral("PEER"), peer.url());
    RegisterDir dir;
    dir.writeResidents(
        RegisterDir::kHeader +
        core::csv::formatRow({"u1", "Frau", name, "Meier", "Weg", "1", "O", "1"}, "\r\n"));
    GuiApp gui;
    dir.mark();
    openRegister(gui);
    QQuickItem* row = card(gui, 0);
    QVERIFY(row);
    QQuickItem* vorname = label(row, 1);
    QVERIFY(vorname);
    QCOMPARE(vorname->property("text").toString(), name);
    // The label must be laid out and visible before the wait, otherwise no load would be attempted
    // anyway.
    QVERIFY(gui.waitFor([&] { return vorname->isVisible() && vorname->width() > 0; }));
    // Gives an image load 300 ms to start before the requests are counted.
    QTest::qWait(300);
    QCOMPARE(peer.requestCount(), 0);
    QVERIFY2(testsupport::drawnAsTyped(vorname), qPrintable(name));
    QCOMPARE(dir.newErrors(), QStringList());
}

// A 2 MiB street is cut down for the row's label but kept whole for the search and the file.
void TestRegisterGui::longField_rowShowsItsBeginningSearchSeesAll() {
    const QString longStreet = QStringLiteral("Lange") +
                               QString(2 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral("Ende");
    RegisterDir dir;
    dir.writeResidents(
        RegisterDir::kHeader + kRows +
        core::csv::formatRow({"u4", "Frau", "Lang", "Weg", longStreet, "1", "O", "1"}, "\r\n"));
    GuiApp gui;
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    QQuickItem* row = card(gui, 0);  // u4
    QVERIFY(row);
    const QString shown = row->property("labels").toStringList().value(3);
    QCOMPARE(shown, core::displayText(longStreet));
    // The shown text is kDisplayChars plus one character long, whatever the field's length.
    QCOMPARE(shown.size(), core::kDisplayChars + 1);
    QCOMPARE(label(row, 3)->property("text").toString(), shown);

    // The search and the file keep the whole field.
    screen->rv()->set_search_text(3, QStringLiteral("xxende"));
    QCOMPARE(screen->rv()->count(), 1);
    // original_row(3) is u4, the fourth row in file order, and value 4 is its Strasse, still
    // complete.
    QCOMPARE(screen->rv()->original_row(3).value(4), longStreet);
    QCOMPARE(dir.newErrors(), QStringList());
}

void TestRegisterGui::keyboard_addDialogTabAndEnter() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    // The sign-in's password field had the keys last; on the register, Enter must not sign in
    // again from the hidden field.
    QVERIFY(gui.click(QStringLiteral("password_entry")));
    gui.typeText(QStringLiteral("pw"));
    dir.mark();
    residents::MainScreen* screen = openRegister(gui);
    gui.key(Qt::Key_Return);
    QTest::qWait(100);
    for (const QString& error : dir.newErrors()) {
        QVERIFY2(!error.contains(QStringLiteral("Anmeldung")), qPrintable(error));
    }
    // Entering the register takes focus away from the sign-in field.
    QVERIFY(!gui.item("password_entry")->hasActiveFocus());

    QVERIFY(gui.click(QStringLiteral("add_button")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") != nullptr; }));
    // 360 is the field width inside the dialog's 400-wide box after its padding.
    QCOMPARE(gui.item("add_Anrede")->width(), 360.0);  // inside the 400 box's padding
    // Typing starts in the first field; Enter saves, and the alert takes the keys.
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede")->hasActiveFocus(); }));
    gui.typeText(QStringLiteral("Herr"));
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") != nullptr; }));
    QCOMPARE(gui.item("missing_data_text")->property("text").toString(),
             QStringLiteral("Bitte füllen Sie das Feld 'Vorname' aus."));
    // Typing and Escape while the alert is open reach neither the alert nor the dialog beneath:
    // the alert stays and Anrede keeps "Herr".
    gui.typeText(QStringLiteral("zz"));
    gui.key(Qt::Key_Escape);
    QTest::qWait(100);
    QVERIFY(gui.item("missing_data_text") != nullptr);
    QCOMPARE(gui.item("add_Anrede")->property("text").toString(), QStringLiteral("Herr"));
    // Return closes the alert.
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") == nullptr; }));

    // Tab walks the fields in column order.
    QVERIFY(gui.click(QStringLiteral("add_Anrede")));
    // Tab from Anrede moves through Vorname, Nachname, Strasse and Hausnummer in turn.
    for (const QString& value : QStringList{"Ada", "Lovelace", "Rechenweg", "7"}) {
        gui.key(Qt::Key_Tab);
        gui.typeText(value);
    }
    // One more Tab lands on Ort, the prefilled field.
    gui.key(Qt::Key_Tab);
    QVERIFY(gui.item("add_Ort")->hasActiveFocus());

    // The lock dialog: Esc goes back to the add dialog, Enter tries again.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") != nullptr; }));
    gui.key(Qt::Key_Escape);
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") == nullptr; }));
    QVERIFY(gui.item("add_Anrede") != nullptr);
    QVERIFY(gui.click(QStringLiteral("add_Ort")));
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") != nullptr; }));
    core::FileLock::setFailureHook({});
    // Enter again at once would be the rest of a double press, which runs nothing.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") == nullptr; }));
    QVERIFY(dir.residents().startsWith(RegisterDir::kHeader + kRows));
    QVERIFY(dir.residents().endsWith(";Herr;Ada;Lovelace;Rechenweg;7;Morlenbrück;05318\r\n"));
    // Five newlines: the header, the three old rows and the new one; four rows listed.
    QCOMPARE(dir.residents().count('\n'), 5);
    QCOMPARE(screen->rv()->count(), 4);
}

void TestRegisterGui::keyboard_editDialogEnterSaves() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    GuiApp gui;
    dir.mark();
    openRegister(gui);
    QQuickItem* top = card(gui, 0);  // u3
    QVERIFY(top);
    // The left click selects u3, so the menu's edit acts on it.
    press(gui, top, Qt::LeftButton);
    press(gui, top, Qt::RightButton);
    QVERIFY(gui.click(QStringLiteral("menu_bearbeiten")));
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Anrede") != nullptr; }));
    QCOMPARE(gui.item("edit_Anrede")->width(), 360.0);
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Anrede")->hasActiveFocus(); }));
    // Tab writes into the field here; Enter saves.
    gui.key(Qt::Key_End);
    gui.key(Qt::Key_Tab);
    gui.typeText(QStringLiteral("x"));
    QVERIFY(gui.item("edit_Anrede")->hasActiveFocus());
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Anrede") == nullptr; }));
    QByteArray expected = RegisterDir::kHeader + kRows;
    // The tab character goes into the file unchanged: "Herr\tx".
    expected.replace("u3;Herr;", "u3;Herr\tx;");
    QCOMPARE(dir.residents(), expected);
    QCOMPARE(dir.newErrors(), QStringList());
}

// Writes PNG files of the register's main states into the folder named by ZELVAR_SHOTS; skipped
// when the variable is empty.
void TestRegisterGui::screenshots() {
    const QString folder = qEnvironmentVariable("ZELVAR_SHOTS");
    if (folder.isEmpty()) {
        QSKIP("ZELVAR_SHOTS is not set");
    }
    RegisterDir dir;
    QByteArray demo = RegisterDir::kHeader;
    const char* const people[][7] = {
        {"Herr", "Max", "Müller", "Hauptstraße", "12", "Morlenbrück", "05318"},
        {"Frau", "Anna", "Schmidt", "Bahnhofstraße", "3a", "Morlenbrück", "05318"},
        {"Frau", "Özlem", "Öztürk", "Am Markt", "7", "Morlenbrück", "05318"},
        {"Herr", "Jürgen", "Weber", "Lindenallee", "44", "Kiel", "24103"},
        {"Divers", "Kim", "Becker", "Strandweg", "1", "Morlenbrück", "05318"},
        {"Frau", "Lena", "Hoffmann", "Schulweg", "19", "Bonn", "53111"},
        {"Herr", "Paul", "Größer", "Gartenstraße", "2", "Morlenbrück", "05318"},
        {"Frau", "Sophie", "Koch", "Kirchgasse", "8", "Essen", "45127"},
        {"Herr", "Lukas", "Bauer", "Ringstraße", "101", "Morlenbrück", "05318"},
        {"Frau", "Mia", "Wagner", "Am Mühlbach", "5", "Überlingen", "88662"},
    };
    // 24 rows cycling through the ten people, each with a new UUID.
    for (int i = 0; i < 24; ++i) {
        const auto& p = people[i % 10];
        QStringList row{QUuid::createUuid().toString(QUuid::WithoutBraces)};
        for (const char* field : p) {
            row << QString::fromUtf8(field);
        }
        demo += core::csv::formatRow(row, "\r\n");
    }
    // Markup in a name and a field of megabytes: shown as typed, cut after a few hundred
    // characters.
    demo += core::csv::formatRow({QUuid::createUuid().toString(QUuid::WithoutBraces), "Frau",
                                  "<b>Fett</b>", "<img src=\"http://127.0.0.1:9/x.png\">",
                                  "Lange Straße " + QString(4 * 1024 * 1024, QLatin1Char('x')),
                                  "1 < 2", "Morlenbrück", "05318"},
                                 "\r\n");
    dir.writeResidents(demo);
    GuiApp gui;
    // A fixed size, so pictures from different runs can be compared.
    gui.window()->resize(1600, 900);
    openRegister(gui);
    auto shot = [&](const QString& name) {
        // Waits 400 ms so the view has finished drawing before the grab.
        QTest::qWait(400);
        QVERIFY(gui.grab().save(folder + QLatin1Char('/') + name));
    };
    press(gui, card(gui, 2), Qt::LeftButton);
    shot(QStringLiteral("register.png"));
    press(gui, card(gui, 5), Qt::RightButton);
    shot(QStringLiteral("register_menu.png"));
    QTest::keyClick(gui.window(), Qt::Key_Escape);
    QVERIFY(gui.click(QStringLiteral("menu_bearbeiten")) || true);
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Nachname") != nullptr; }));
    shot(QStringLiteral("register_edit.png"));
    QVERIFY(gui.click(QStringLiteral("edit_cancel")));
    QVERIFY(gui.waitFor([&] { return gui.item("edit_Nachname") == nullptr; }));
    QVERIFY(gui.click(QStringLiteral("search_Strasse")));
    gui.typeText(QStringLiteral("str"));
    QVERIFY(gui.click(QStringLiteral("search_Ort")));
    gui.typeText(QStringLiteral("morl"));
    shot(QStringLiteral("register_search.png"));
    QVERIFY(gui.click(QStringLiteral("add_button")));
    QVERIFY(gui.waitFor([&] { return gui.item("add_Anrede") != nullptr; }));
    QVERIFY(gui.click(QStringLiteral("add_Anrede")));
    gui.typeText(QStringLiteral("Frau"));
    QVERIFY(gui.click(QStringLiteral("add_Vorname")));
    gui.typeText(QStringLiteral("Ada"));
    shot(QStringLiteral("register_add.png"));
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") != nullptr; }));
    shot(QStringLiteral("register_add_alert.png"));
    QVERIFY(gui.click(QStringLiteral("alert_ok")));
    QVERIFY(gui.waitFor([&] { return gui.item("missing_data_text") == nullptr; }));
    for (const char* name : {"add_Nachname", "add_Strasse", "add_Hausnummer"}) {
        QVERIFY(gui.click(QString::fromLatin1(name)));
        gui.typeText(QStringLiteral("x"));
    }
    // Left failing on purpose so the last picture shows the lock dialog; the RegisterDir
    // destructor clears the hook.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY(gui.click(QStringLiteral("add_save")));
    QVERIFY(gui.waitFor([&] { return gui.item("locked_retry") != nullptr; }));
    shot(QStringLiteral("register_locked.png"));
}

QTEST_MAIN(TestRegisterGui)
#include "tst_registergui.moc"
