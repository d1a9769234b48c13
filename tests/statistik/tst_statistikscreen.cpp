/*
 * Checks the statistics screen against QR-code files written into a WorkDir. writeConfig names the
 * data files and the WINDOW size_set value, and demoCodes builds a known year of codes. Each test
 * starts a GuiApp, signs in the screens and switches through the sidebar button. The first test
 * compares the monthly counts printed to stdout and shown in the labels monat_i/verwendet_i, where
 * row 12 holds the total. The second shrinks the window and scrolls to the total. The third makes
 * the screen's entry fail and checks it is only logged. cleanup resets the process-wide screen
 * manager after each test function.
 */
#include "core/config.h"
#include "core/ini.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "statistik/statistikscreen.h"
#include "support/guiapp.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::GuiApp;

namespace {

// Callers pass "vielleicht" to give size_set a value other than the default "True".
void writeConfig(const QString& sizeSet = QStringLiteral("True")) {
    core::IniFile ini = core::defaultConfig();
    ini.set("DATABASE", "path_database", "datenbank.csv");
    ini.set("DATABASE", "path_qrcodes", "qrcodes.csv");
    ini.set("UPDATE_STATUS", "update_status_file", "update-status.txt");
    ini.set("WINDOW", "size_set", sizeSet);
    ini.save(core::kConfigFile);
}

// A year of use: month m has m codes used in 2024, March two more in 2023, plus open codes.
QByteArray demoCodes() {
    // Month m gets m rows dated day 1 to m. Every fifth row of a month is "ungültig" but is still
    // expected in the count, so counting goes by date, not status. With the two March 2023 rows,
    // March expects 3 + 2 = 5. The total is 78 + 2 = 80; the seven open rows have no date and add
    // nothing.
    QByteArray out = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
    int n = 0;
    auto add = [&](const QByteArray& useDate, const QByteArray& status) {
        // n numbers the rows 1 to 87 as their UUIDs: 78 dated in 2024, 2 in 2023 and 7 open.
        out += QByteArray::number(++n) + ";o;2024-01-01T08:00:00.000Z;" + useDate + ';' + status +
               ";Anwohner persönlich\r\n";
    };
    for (int m = 1; m <= 12; ++m) {
        for (int k = 0; k < m; ++k) {
            add(QStringLiteral("2024-%1-%2T10:00:00.000Z")
                    .arg(m, 2, 10, QLatin1Char('0'))
                    .arg(k + 1, 2, 10, QLatin1Char('0'))
                    .toLatin1(),
                k % 5 == 4 ? "ungültig" : "verwendet");
        }
    }
    add("2023-03-10T09:00:00.000Z", "verwendet");
    add("2023-03-11T09:00:00.000Z", "verwendet");
    for (int k = 0; k < 7; ++k) {
        add("kein Aktualisierungsdatum", "gültig");
    }
    return out;
}

QString labelText(GuiApp& gui, const QString& name) {
    QQuickItem* item = gui.item(name);
    return item != nullptr ? item->property("text").toString() : QStringLiteral("<none>");
}

}  // namespace

class StatistikScreenTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { sharedscreen::shared_sm().reset(); }

    // A null codes value writes no file. The expected list matches demoCodes, with March at 5
    // because it counts both years.
    void tableShowsTheCountsOfTheSignIn_data() {
        QTest::addColumn<QByteArray>("codes");  // null: no QR-code file
        QTest::addColumn<QList<int>>("months");
        QTest::addColumn<QString>("error");
        QTest::newRow("demo data")
            << demoCodes() << QList<int>{1, 2, 5, 4, 5, 6, 7, 8, 9, 10, 11, 12} << QString();
        QTest::newRow("no QR-code file") << QByteArray() << QList<int>(12, 0)
                                         << QStringLiteral("qrcodes.csv Datei nicht gefunden.");
    }
    void tableShowsTheCountsOfTheSignIn() {
        QFETCH(QByteArray, codes);
        QFETCH(QList<int>, months);
        QFETCH(QString, error);
        testsupport::WorkDir dir;
        writeConfig();
        dir.write("datenbank.csv",
                  "UUID;Anrede;Vorname;Nachname;Strasse;Hausnummer;Ort;Postleitzahl\r\n");
        // Only a null array skips the file; an empty non-null one would write an empty file.
        if (!codes.isNull()) {
            dir.write("qrcodes.csv", codes);
        }
        testsupport::StdoutCapture out;
        GuiApp gui;
        gui.signInScreens();
        QVERIFY(sharedscreen::shared_sm().has_screen("statistik_screen"));

        // Builds the expected stdout line, such as "[('<name>', 1), ...]", from the twelve month
        // names. It must appear exactly once.
        const QStringList names = statistik::german_month_names();
        QStringList pairs;
        for (int m = 0; m < 12; ++m) {
            pairs << QStringLiteral("('%1', %2)").arg(names.at(m)).arg(months.at(m));
        }
        const QString printed = '[' + pairs.join(", ") + ']';
        QCOMPARE(out.lines().count(printed), 1);

        QVERIFY(gui.click("sidebar_statistik_screen"));
        QVERIFY(
            gui.waitFor([] { return sharedscreen::shared_sm().current() == "statistik_screen"; }));
        gui.shot(codes.isNull() ? "statistik_screen_empty" : "statistik_screen");

        // Rows 0 to 11 hold each month's name and count; row 12 must read "Insgesamt" with the sum
        // of all twelve.
        int total = 0;
        for (int m = 0; m < 12; ++m) {
            QCOMPARE(labelText(gui, QStringLiteral("monat_%1").arg(m)), names.at(m));
            QCOMPARE(labelText(gui, QStringLiteral("verwendet_%1").arg(m)),
                     QString::number(months.at(m)));
            total += months.at(m);
        }
        QCOMPARE(labelText(gui, "monat_12"), QStringLiteral("Insgesamt"));
        QCOMPARE(labelText(gui, "verwendet_12"), QString::number(total));
        // Three children: the two header labels and the repeater.
        QCOMPARE(gui.item("data_table_header")->childItems().size(), 3);  // two labels + repeater

        // Keeps log lines about qrcodes.csv, minus the record screen's own load error. For demo
        // data nothing is left; without a file one line ends with the expected message.
        QStringList log = gui.log().filter("qrcodes.csv");
        // The record screen reports its own first load of the file.
        log.removeIf([](const QString& line) {
            return line.contains(" - ERROR - Fehler beim Laden der QR-Code-Daten: ");
        });
        if (error.isEmpty()) {
            QCOMPARE(log, QStringList());
        } else {
            QCOMPARE(log.size(), 1);
            QVERIFY2(log.first().endsWith(" - ERROR - " + error), qPrintable(log.first()));
        }
    }

    // A window too low for the thirteen rows: they scroll, down to "Insgesamt".
    void rowsScrollInALowWindow() {
        testsupport::WorkDir dir;
        writeConfig();
        dir.write("qrcodes.csv", demoCodes());
        GuiApp gui;
        gui.signInScreens();
        QVERIFY(gui.click("sidebar_statistik_screen"));
        QVERIFY(
            gui.waitFor([] { return sharedscreen::shared_sm().current() == "statistik_screen"; }));
        // Leaves any maximised or full-screen state so that the resize to 1024×480 applies.
        gui.window()->showNormal();
        gui.window()->resize(1024, 480);

        QQuickItem* rows = gui.item("data_table_rows");
        QVERIFY(rows != nullptr);
        const auto contentHeight = [&] { return rows->property("contentHeight").toReal(); };
        // Waits until the list is laid out and shorter than its content, which means it must
        // scroll.
        QVERIFY(
            gui.waitFor([&] { return rows->height() > 0 && rows->height() < contentHeight(); }));
        QQuickItem* total = gui.item("verwendet_12");
        // Before scrolling, the bottom of the total label lies below the visible height.
        QVERIFY(total->mapToItem(rows, QPointF(0, total->height())).y() > rows->height());

        // Scrolls to the end: contentY = contentHeight − height.
        rows->setProperty("contentY", contentHeight() - rows->height());
        QVERIFY(gui.waitFor([&] {
            return total->mapToItem(rows, QPointF(0, total->height())).y() <= rows->height();
        }));
        // 80 is the demoCodes total: 78 codes dated 2024 plus 2 dated 2023.
        QCOMPARE(total->property("text").toString(), QStringLiteral("80"));
    }

    // A broken WINDOW section makes the base's entry fail: logged, and the screen still shows.
    void entryFailureIsLoggedOnly() {
        testsupport::WorkDir dir;
        // "vielleicht" is not a usable size_set value, so entering the screen fails.
        writeConfig(QStringLiteral("vielleicht"));
        dir.write("qrcodes.csv", demoCodes());
        GuiApp gui;
        gui.signInScreens();

        QVERIFY(gui.click("sidebar_statistik_screen"));
        QVERIFY(
            gui.waitFor([] { return sharedscreen::shared_sm().current() == "statistik_screen"; }));
        // The entry runs once the slide has ended.
        QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
        const QStringList log = gui.log().filter("Statistikbildschirms");
        QCOMPARE(log.size(), 1);
        QVERIFY2(log.first().contains(" - ERROR - Fehler beim Betreten des Statistikbildschirms: "),
                 qPrintable(log.first()));
        // Despite the failure, the table is built and its total is visible.
        QVERIFY(gui.item("verwendet_12") != nullptr && gui.item("verwendet_12")->isVisible());

        // And back and forth once more: each entry reports, nothing else happens.
        QVERIFY(gui.click("sidebar_main_screen"));
        QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
        QVERIFY(gui.click("sidebar_statistik_screen"));
        // The second entry must add exactly one more line mentioning Statistikbildschirms.
        QVERIFY(gui.waitFor([&] { return gui.log().filter("Statistikbildschirms").size() == 2; }));
    }
};

QTEST_MAIN(StatistikScreenTest)
#include "tst_statistikscreen.moc"
