// The register list: search, selection, context menu and the edit dialog's save, on RV itself.
#include "fixture.h"

#include "register/popups.h"
#include "register/residentfile.h"
#include "register/rv.h"

#include <QSignalSpy>
#include <QtTest>

using residents::RV;

namespace {

// Four residents with eight fields each, CRLF-terminated, written after RegisterDir::kHeader. u1
// and u3 share town and postcode, u2 has an upper-case street, and u4 has an upper-case name with
// umlauts and a house number containing a blank. Each search case below therefore picks out its
// own subset.
const QByteArray kRows =
    "u1;Herr;Max;Müller;Hauptstraße;1;Morlenbrück;05318\r\n"
    "u2;Frau;Eva;Schmidt;STRANDWEG;2;Kiel;24103\r\n"
    "u3;Herr;Jan;Meier;Am Markt;3;Morlenbrück;05318\r\n"
    "u4;Frau;Ilse;ÖZTÜRK;Lindenallee;4 b;Bonn;53111\r\n";

// Keeps the text before the first comma of each listed entry, in list order. entry_text joins
// fields with ", " (the load tests expect e.g. "c, 3"), so this is the UUID, and the tests can
// compare list order by UUID alone.
QStringList firstFields(const RV& rv) {
    QStringList out;
    for (int i = 0; i < rv.count(); ++i) {
        out << rv.entry_text(i).section(QLatin1Char(','), 0, 0);
    }
    return out;
}

}  // namespace

// Each slot writes a residents file through RegisterDir and constructs an RV, which loads it. The
// slot then drives search texts, selection, the menu callback or the edit popup, and checks the
// listed UUIDs, the file bytes and the logged errors.
class TestRegisterList : public QObject {
    Q_OBJECT

private slots:
    void search_data();
    void search();
    void search_clearedShowsAllOldestFirst();
    void search_reloadShowsAllNewestFirst();
    void search_blankLineRowsNeverMatch();
    void search_columnMissingFromHeader_data();
    void search_columnMissingFromHeader();
    void search_appendedRowIsSearchable();
    void selection_staysWithResident();
    void menu_data();
    void menu();
    void menu_shortRowLogsAndStaysOpen();
    void edit_savesUnderSameUuid();
    void edit_emptyFieldAndUntouchedValues();
};

// Search text i is matched against file column i + 1, so index 0 is Anrede and the UUID is never
// searched. A row is listed only when every non-empty text is a substring of its field, in any
// case, including non-ASCII letters. In "all seven", u3 passes: Herr/h, Jan/a, Meier/e, Am
// Markt/a, 3, Morlenbrück/ü, 05318/05. u1 fails on house number "1", which has no 3.
void TestRegisterList::search_data() {
    QTest::addColumn<QStringList>("texts");  // the seven search fields
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("street, any case")
        << QStringList{"", "", "", "str", "", "", ""} << QStringList{"u1", "u2"};
    QTest::newRow("upper-case search")
        << QStringList{"", "", "MÜL", "", "", "", ""} << QStringList{"u1"};
    QTest::newRow("non-ASCII capitals")
        << QStringList{"", "", "öztürk", "", "", "", ""} << QStringList{"u4"};
    QTest::newRow("two fields: AND")
        << QStringList{"herr", "", "", "", "", "morlen", ""} << QStringList{"u1", "u3"};
    QTest::newRow("two fields, one fails")
        << QStringList{"frau", "", "", "", "", "morlen", ""} << QStringList{};
    // The blank at index 4 (Hausnummer) occurs only in u4's "4 b".
    QTest::newRow("one blank") << QStringList{"", "", "", "", " ", "", ""} << QStringList{"u4"};
    // The leading blank is kept, and no Vorname starts with " max".
    QTest::newRow("blank not trimmed")
        << QStringList{"", " max", "", "", "", "", ""} << QStringList{};
    QTest::newRow("all seven") << QStringList{"h", "a", "e", "a", "3", "ü", "05"}
                               << QStringList{"u3"};
    QTest::newRow("postcode text")
        << QStringList{"", "", "", "", "", "", "053"} << QStringList{"u1", "u3"};
    QTest::newRow("UUID not searched")
        << QStringList{"u1", "", "", "", "", "", ""} << QStringList{};
}

// The texts are set one by one. The expected UUIDs are in file order, whereas a fresh load lists
// the newest row first.
void TestRegisterList::search() {
    QFETCH(QStringList, texts);
    QFETCH(QStringList, expected);
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    for (int i = 0; i < texts.size(); ++i) {
        rv.set_search_text(i, texts[i]);
    }
    QCOMPARE(firstFields(rv), expected);
    // None of these searches logs an error, because kHeader names every searched column.
    QCOMPARE(dir.errors(), QStringList());
}

// A fresh load lists newest first, u4 to u1. Once a search text has been set and cleared again,
// the full list comes back in file order, u1 to u4.
void TestRegisterList::search_clearedShowsAllOldestFirst() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    QCOMPARE(firstFields(rv), (QStringList{"u4", "u3", "u2", "u1"}));
    rv.set_search_text(2, QStringLiteral("m"));
    rv.set_search_text(2, QString());
    QCOMPARE(firstFields(rv), (QStringList{"u1", "u2", "u3", "u4"}));
}

void TestRegisterList::search_reloadShowsAllNewestFirst() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    rv.set_search_text(0, QStringLiteral("frau"));
    QCOMPARE(firstFields(rv), (QStringList{"u2", "u4"}));
    // Reloading relists every row newest first. The search texts are kept but not applied until
    // the next change, as the next two checks show.
    rv.load_csv_data();
    QCOMPARE(firstFields(rv), (QStringList{"u4", "u3", "u2", "u1"}));
    QCOMPARE(rv.search_texts().front(), QStringLiteral("frau"));
    // The next change applies every field again.
    rv.set_search_text(1, QStringLiteral("e"));
    // "frau" on Anrede and "e" on Vorname match Eva and Ilse, listed in file order.
    QCOMPARE(firstFields(rv), (QStringList{"u2", "u4"}));
}

void TestRegisterList::search_blankLineRowsNeverMatch() {
    // A blank line is an empty row: it is listed, and a search simply does not find it.
    RegisterDir dir;
    // There are three rows: a full u1, an empty row from the blank line, and u2 with only two
    // fields.
    dir.writeResidents(RegisterDir::kHeader + "u1;Herr;Max;A;B;1;O;1\r\n\r\nu2;x\r\n");
    RV rv;
    // The blank line counts as a listed row.
    QCOMPARE(rv.count(), 3);
    rv.set_search_text(0, QStringLiteral("herr"));
    QCOMPARE(firstFields(rv), QStringList{"u1"});
    rv.set_search_text(0, QString());
    // An empty text at index 3 with nothing else set still lists all three rows, including the two
    // that lack that field.
    rv.set_search_text(3, QStringLiteral(""));
    QCOMPARE(rv.count(), 3);
    QCOMPARE(dir.errors(), QStringList());
}

void TestRegisterList::search_columnMissingFromHeader_data() {
    // The columns are taken in order for each row: a column the header lacks fails the search
    // only when a row that still passes reaches it; the entries then stay as they were.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");
    const QString missing = QStringLiteral(
        "Fehler beim Filtern der Tabelle: die Spalte '%1' "
        "fehlt in der Kopfzeile");
    // Anrede exists, and u2 ("Frau") passes it and goes on to Nachname, which the header lacks.
    // One error is logged and the list stays as loaded, newest first.
    QTest::newRow("a passing row reaches it") << QByteArray("UUID;Anrede;Vorname") << 0 << "frau"
                                              << QStringList{"u2", "u1"} << missing.arg("Nachname");
    // "niemand" fails both rows at Anrede, so neither reaches Nachname and nothing is logged.
    QTest::newRow("no row passes the first column")
        << QByteArray("UUID;Anrede;Vorname") << 0 << "niemand" << QStringList{} << QString();
    // Column 1 is Vorname, which the header has, and "xyz" fails every row there.
    QTest::newRow("no row passes the column before it")
        << QByteArray("UUID;Anrede;Vorname") << 1 << "xyz" << QStringList{} << QString();
    // The text sits at column 4, but every row reaches the missing Nachname at column 2 first.
    QTest::newRow("text after it cannot save the search")
        << QByteArray("UUID;Anrede;Vorname") << 4 << "weg" << QStringList{"u2", "u1"}
        << missing.arg("Nachname");
    // Anrede is column 0, so every row reaches the missing column immediately.
    QTest::newRow("first column missing") << QByteArray("UUID;Vorname") << 1 << "eva"
                                          << QStringList{"u2", "u1"} << missing.arg("Anrede");
    // Only Postleitzahl is missing. The rows have three fields, so Ort (column 5) is empty for
    // both, "xyz" fails, and no row gets to column 6.
    QTest::newRow("last column missing, no row gets there")
        << QByteArray("UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort") << 5 << "xyz"
        << QStringList{} << QString();
}

void TestRegisterList::search_columnMissingFromHeader() {
    QFETCH(QByteArray, header);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);
    RegisterDir dir;
    // Whatever the header, each row carries only three fields.
    dir.writeResidents(header + "\r\nu1;Herr;Max\r\nu2;Frau;Eva\r\n");
    RV rv;
    rv.set_search_text(column, text);
    QCOMPARE(firstFields(rv), expected);
    QCOMPARE(dir.errors(), error.isEmpty() ? QStringList() : QStringList{error});
}

void TestRegisterList::search_appendedRowIsSearchable() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    // append_original adds the row to RV's rows, and update_table lists it, newest first, without
    // reading the file again.
    rv.append_original({"u5", "Herr", "Neu", "Zugang", "Weg", "5", "Ort", "1"});
    rv.update_table();
    QCOMPARE(firstFields(rv).front(), QStringLiteral("u5"));
    // "ZUG" finds "Zugang" case-insensitively, so the appended row takes part in searches.
    rv.set_search_text(2, QStringLiteral("ZUG"));
    QCOMPARE(firstFields(rv), QStringList{"u5"});
}

// selected_row holds a source row in file order, or -1 when nothing is selected. In the
// newest-first list u4, u3, u2, u1, entry 1 is u3, which is source row 2.
void TestRegisterList::selection_staysWithResident() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    QSignalSpy changed(&rv, &RV::selectionChanged);
    QCOMPARE(rv.selected_row(), -1);
    rv.select_row(rv.entry_source_row(1));  // u3
    QCOMPARE(rv.selected_row(), 2);
    // The selection stays on source row 2 through a search and a reload of the same file.
    rv.set_search_text(1, QStringLiteral("a"));  // Max, Jan: u3 now second of two
    QCOMPARE(rv.selected_row(), 2);
    rv.load_csv_data();
    QCOMPARE(rv.selected_row(), 2);
    // A different file in its place drops the selection.
    dir.writeResidents(RegisterDir::kHeader + "x1;a\r\nx2;b\r\nx3;c\r\n");
    rv.load_csv_data();
    QCOMPARE(rv.selected_row(), -1);
    // At least the selection and the drop each emit selectionChanged.
    QVERIFY(changed.size() >= 2);
}

// The file has u1 (Max), a second u1 row (Dup) and u4, so the newest-first list is u4, u1 Dup, u1
// Max. Entry 1 selects the Dup row, yet the dialog shows u1 Max: the popup is filled from the
// first file row with the selected UUID.
void TestRegisterList::menu_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("selectEntry");        // -1: no selection
    QTest::addColumn<QStringList>("dialogRow");  // empty: no dialog
    QTest::newRow("no selection") << "Bearbeiten" << -1 << QStringList{};
    QTest::newRow("other item") << "Löschen" << 0 << QStringList{};
    QTest::newRow("selected resident, value with comma")
        << "Bearbeiten" << 0 << QStringList{"u4",          "Frau", "Ilse, Maria", "ÖZTÜRK",
                                            "Lindenallee", "4 b",  "Bonn",        "53111"};
    QTest::newRow("first row with that UUID")
        << "Bearbeiten" << 1
        << QStringList{"u1", "Herr", "Max", "Müller", "Hauptstraße", "1", "Morlenbrück", "05318"};
}

void TestRegisterList::menu() {
    QFETCH(QString, item);
    QFETCH(int, selectEntry);
    QFETCH(QStringList, dialogRow);
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader +
                       "u1;Herr;Max;Müller;Hauptstraße;1;Morlenbrück;05318\r\n"
                       "u1;Dup;Dup;Dup;Dup;1;Dup;1\r\n"
                       "u4;Frau;\"Ilse, Maria\";ÖZTÜRK;Lindenallee;4 b;Bonn;53111\r\n");
    RV rv;
    if (selectEntry >= 0) {
        // Value 1 selects entry 1 (the Dup row with UUID u1). Any other non-negative value selects
        // entry 0, which is u4.
        rv.select_row(rv.entry_source_row(selectEntry == 1 ? 1 : 0));
    }
    QSignalSpy requested(&rv, &RV::edit_requested);
    // menu_callback returns true only when the item opens the edit dialog. "Löschen" opens
    // nothing, and "Bearbeiten" opens nothing without a selection.
    const bool closes = rv.menu_callback(item);
    QCOMPARE(closes, !dialogRow.isEmpty());
    QCOMPARE(requested.size(), dialogRow.isEmpty() ? 0 : 1);
    if (!dialogRow.isEmpty()) {
        QVERIFY(rv.edit_popup != nullptr && rv.edit_popup->isOpen());
        QCOMPARE(rv.edit_popup->uuid(), dialogRow.front());
        // The popup's texts are the seven fields after the UUID, unquoted, so "Ilse, Maria" keeps
        // its comma.
        QCOMPARE(rv.edit_popup->texts(), dialogRow.mid(1));
    }
    QCOMPARE(dir.errors(), QStringList());
}

// A three-field row is too short for the dialog. The callback returns false, creates no popup and
// logs one error.
void TestRegisterList::menu_shortRowLogsAndStaysOpen() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + "u1;Herr;Max\r\n");
    RV rv;
    rv.select_row(0);
    QVERIFY(!rv.menu_callback(QStringLiteral("Bearbeiten")));
    QVERIFY(rv.edit_popup == nullptr);
    VERIFY_ONE_ERROR(dir.errors(), "Fehler beim Menü-Callback: ");
}

void TestRegisterList::edit_savesUnderSameUuid() {
    RegisterDir dir;
    dir.writeResidents(RegisterDir::kHeader + kRows);
    RV rv;
    rv.set_search_text(0, QStringLiteral("frau"));  // edits also work on a search result
    // Entry 0 of the search result u2, u4 is u2.
    rv.select_row(rv.entry_source_row(0));          // u2
    QVERIFY(rv.menu_callback(QStringLiteral("Bearbeiten")));
    residents::EditEntryPopup& popup = *rv.edit_popup;
    // Popup index 2 is Nachname, because the popup's texts leave out the UUID.
    popup.set_text(2, QStringLiteral("Schmidt-Neu"));
    popup.save_entry();
    QVERIFY(!popup.isOpen());
    QByteArray expected = RegisterDir::kHeader + kRows;
    // Only u2's Nachname differs, so the rest of the file comes back byte for byte.
    expected.replace("Schmidt", "Schmidt-Neu");
    QCOMPARE(dir.residents(), expected);
    // After the save the list shows all four rows newest first, although "frau" is still set.
    QCOMPARE(firstFields(rv), (QStringList{"u4", "u3", "u2", "u1"}));
}

void TestRegisterList::edit_emptyFieldAndUntouchedValues() {
    RegisterDir dir;
    // The row holds a quoted field with ';', a quoted field with ", ", a postcode with a leading
    // zero and a ninth field.
    const QByteArray row = "u1;Herr;\"A;B\";\"C, D\";Weg;1;Ort;01;extra\r\n";
    dir.writeResidents(RegisterDir::kHeader + row);
    RV rv;
    rv.select_row(0);
    QVERIFY(rv.menu_callback(QStringLiteral("Bearbeiten")));
    // The popup shows the seven values after the UUID, unquoted, and omits the ninth.
    QCOMPARE(rv.edit_popup->texts(), (QStringList{"Herr", "A;B", "C, D", "Weg", "1", "Ort", "01"}));
    rv.edit_popup->save_entry();
    // Unchanged values come back as they were; the value beyond the eighth is not kept.
    QCOMPARE(dir.residents(), RegisterDir::kHeader + "u1;Herr;\"A;B\";C, D;Weg;1;Ort;01\r\n");
    QVERIFY(rv.menu_callback(QStringLiteral("Bearbeiten")));
    // An emptied Anrede is saved as an empty field without any validation message.
    rv.edit_popup->set_text(0, QString());
    rv.edit_popup->save_entry();
    QCOMPARE(dir.residents(), RegisterDir::kHeader + "u1;;\"A;B\";C, D;Weg;1;Ort;01\r\n");
    QCOMPARE(dir.errors(), QStringList());
}

QTEST_GUILESS_MAIN(TestRegisterList)
#include "tst_registerlist.moc"
