/*
 * Drives the settings dialog through the real QML interface, with config.ini written through
 * WorkDir before each GuiApp is created. Each test opens the dialog with openDialog, which clicks
 * the settings button and waits for the API URL field to become visible. After save or cancel,
 * dialogOpen turning false is the sign that the dialog closed. Fields are edited with retype,
 * which selects all and deletes before typing, so a field ends up holding exactly the new text.
 * Results are checked in the fields' properties, in the bytes of config.ini and in the GuiApp
 * error log.
 */
#include "core/config.h"
#include "support/guiapp.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QTest>

// Links the statically built QML plugin in, so its QML types resolve when the GUI loads.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// Object names of the six dialog fields, in the order the tests rely on. showsTheSixValues pairs
// them index by index with its expected texts and hints, and tabWalksFieldsThenButtons walks them
// in this order as the tab chain.
const QStringList kFields = {
    QStringLiteral("api_url_field"),      QStringLiteral("http_proxy_field"),
    QStringLiteral("https_proxy_field"),  QStringLiteral("path_database_field"),
    QStringLiteral("path_qrcodes_field"), QStringLiteral("update_status_file_field")};

// Returns the API URL field once it is visible, or nullptr when the settings button could not be
// clicked. The result of waitFor is not checked, so after a time-out the last item looked up is
// returned; callers only test it against null.
QQuickItem* openDialog(GuiApp& gui) {
    if (!gui.click(QStringLiteral("settings_button"))) {
        return nullptr;
    }
    QQuickItem* field = nullptr;
    gui.waitFor([&] {
        field = gui.item(QStringLiteral("api_url_field"));
        return field != nullptr && field->isVisible();
    });
    return field;
}

// The dialog counts as open only while the API URL field exists and is visible. Tests use this in
// waitFor predicates to see that save or cancel has closed it.
bool dialogOpen(const GuiApp& gui) {
    QQuickItem* field = gui.item(QStringLiteral("api_url_field"));
    return field != nullptr && field->isVisible();
}

// Replaces a field's whole text by typing.
void retype(GuiApp& gui, const QString& field, const QString& text) {
    // QVERIFY returns only from this helper when the click fails, so the calling test goes on and
    // fails on its own later checks.
    QVERIFY(gui.click(field));
    // Ctrl+A selects the whole text and Delete removes it, so typing replaces the text instead of
    // adding to it. With an empty text the field ends up empty, which is how saveRewritesWholeFile
    // clears the HTTP proxy.
    gui.key(Qt::Key_A, Qt::ControlModifier);
    gui.key(Qt::Key_Delete);
    gui.typeText(text);
}

}  // namespace

// QTest runs each private slot as one test case, in the order they are declared.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheSixValues();
    void saveRewritesWholeFile();
    void cancelWritesNothing();
    void lonePercentKeepsDialogOpen();
    void missingSectionOpensNothing();
    void tabWalksFieldsThenButtons();
};

void SettingsTest::showsTheSixValues() {
    WorkDir dir;
    // The file uses CRLF line ends, an empty https value, a doubled percent sign and blanks around
    // the status-file path. The expected texts show the loader turns %% into a single % and trims
    // the blanks.
    dir.write(QStringLiteral("config.ini"),
              "[API]\r\nurl = https://a.example\r\n\r\n[PROXY]\r\nhttp = http://p:1\r\n"
              "https = \r\n\r\n[DATABASE]\r\npath_database = G:/d.csv\r\n"
              "path_qrcodes = G:/100%%.csv\r\n\r\n[UPDATE_STATUS]\r\n"
              "update_status_file =   G:/s.txt  \r\n\r\n");
    GuiApp gui;
    QVERIFY(openDialog(gui) != nullptr);
    // Entry i belongs to kFields[i]. The empty entry is the HTTPS proxy, G:/100%.csv is the file's
    // %% shown as one %, and G:/s.txt has lost its surrounding blanks.
    const QStringList expected = {"https://a.example", "http://p:1",  "",
                                  "G:/d.csv",          "G:/100%.csv", "G:/s.txt"};
    const QStringList hints = {"API URL",
                               "HTTP Proxy",
                               "HTTPS Proxy",
                               "Datenbank Pfad (csv)",
                               "QRCodes Pfad (csv)",
                               "Update-Status (txt)"};
    for (int i = 0; i < kFields.size(); ++i) {
        QQuickItem* field = gui.item(kFields[i]);
        QVERIFY2(field != nullptr, qPrintable(kFields[i]));
        QCOMPARE(field->property("text").toString(), expected[i]);
        QCOMPARE(field->property("placeholderText").toString(), hints[i]);
    }
    QCOMPARE(gui.object(QStringLiteral("settings_dialog"))->property("title").toString(),
             QStringLiteral("Einstellungen"));
    gui.shot(QStringLiteral("settings"));
}

// The file starts with a comment line and holds a USER value that the dialog does not show. After
// three edits the saved file must equal the default config serialized with only those changes, so
// USER.firstname survives and the comment does not.
void SettingsTest::saveRewritesWholeFile() {
    WorkDir dir;
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Anna"));
    ini.set(QStringLiteral("PROXY"), QStringLiteral("http"), QStringLiteral("http://proxy:3128"));
    dir.write(QStringLiteral("config.ini"), "; Kommentar\r\n" + ini.serialize());
    GuiApp gui;
    QVERIFY(openDialog(gui) != nullptr);

    retype(gui, QStringLiteral("api_url_field"), QStringLiteral("https://neu.example"));
    // The expected file leaves PROXY.http at its default, so this comparison holds only while that
    // default is empty.
    retype(gui, QStringLiteral("http_proxy_field"), QString());
    // The trailing blanks are written as typed, even though loading trims them (see
    // showsTheSixValues).
    retype(gui, QStringLiteral("path_qrcodes_field"), QStringLiteral("H:/qr.csv  "));
    QVERIFY(gui.click(QStringLiteral("settings_save")));
    QVERIFY(gui.waitFor([&] { return !dialogOpen(gui); }));

    core::IniFile expected = core::defaultConfig();
    expected.set(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Anna"));
    expected.set(QStringLiteral("API"), QStringLiteral("url"),
                 QStringLiteral("https://neu.example"));
    expected.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"),
                 QStringLiteral("H:/qr.csv  "));
    // The comment is gone, the trailing blanks are written as typed.
    QCOMPARE(dir.read(QStringLiteral("config.ini")), expected.serialize());
    // A successful save writes no error record.
    QCOMPARE(gui.log(), QStringList());
}

// Two rounds check that the dialog opens again after a cancel and that neither cancel writes
// anything. The file, hand-written comment included, must stay identical byte for byte.
void SettingsTest::cancelWritesNothing() {
    WorkDir dir;
    const QByteArray original = "# von Hand\r\n" + core::defaultConfig().serialize();
    dir.write(QStringLiteral("config.ini"), original);
    GuiApp gui;
    for (int round = 0; round < 2; ++round) {
        QVERIFY(openDialog(gui) != nullptr);
        retype(gui, QStringLiteral("api_url_field"), QStringLiteral("https://x.example"));
        QVERIFY(gui.click(QStringLiteral("settings_cancel")));
        QVERIFY(gui.waitFor([&] { return !dialogOpen(gui); }));
    }
    QCOMPARE(dir.read(QStringLiteral("config.ini")), original);
}

void SettingsTest::lonePercentKeepsDialogOpen() {
    WorkDir dir;
    core::IniFile ini = core::defaultConfig();
    // The file holds the escaped form %%, so the field shows a single percent sign.
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_database"),
            QStringLiteral("G:/50%%.csv"));
    const QByteArray original = ini.serialize();
    dir.write(QStringLiteral("config.ini"), original);
    GuiApp gui;
    QVERIFY(openDialog(gui) != nullptr);
    // Shown with one percent sign, which the save then refuses.
    QCOMPARE(gui.item(QStringLiteral("path_database_field"))->property("text").toString(),
             QStringLiteral("G:/50%.csv"));
    retype(gui, QStringLiteral("api_url_field"), QStringLiteral("https://neu.example"));
    // Saving keeps G:/50%.csv with its lone %, which makes the save fail. The result is exactly
    // one error record, the dialog stays open with the edited URL kept, and the file is unchanged.
    QVERIFY(gui.click(QStringLiteral("settings_save")));
    QVERIFY(gui.waitFor([&] { return !gui.log().isEmpty(); }));

    QCOMPARE(gui.log().size(), 1);
    QVERIFY(
        gui.log().constFirst().contains(" - ERROR - Fehler beim Speichern der Einstellungen: "));
    QVERIFY(dialogOpen(gui));
    QCOMPARE(gui.item(QStringLiteral("api_url_field"))->property("text").toString(),
             QStringLiteral("https://neu.example"));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), original);

    // Mended in the field, the next save goes through with all six texts.
    retype(gui, QStringLiteral("path_database_field"), QStringLiteral("G:/50%%.csv"));
    QVERIFY(gui.click(QStringLiteral("settings_save")));
    QVERIFY(gui.waitFor([&] { return !dialogOpen(gui); }));
    const core::IniFile saved = core::IniFile::parse(dir.read(QStringLiteral("config.ini")));
    QCOMPARE(saved.get("API", "url"), QStringLiteral("https://neu.example"));
    QCOMPARE(saved.get("DATABASE", "path_database"), QStringLiteral("G:/50%.csv"));
}

void SettingsTest::missingSectionOpensNothing() {
    WorkDir dir;
    // The UPDATE_STATUS section is missing, so preparing the dialog fails before it shows.
    const QByteArray original =
        "[API]\r\nurl = https://a.example\r\n\r\n[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n"
        "[DATABASE]\r\npath_database = a\r\npath_qrcodes = b\r\n\r\n";
    dir.write(QStringLiteral("config.ini"), original);
    GuiApp gui;
    QVERIFY(gui.click(QStringLiteral("settings_button")));
    // A fixed wait instead of waitFor, because the check is that nothing appears; 200 ms is the
    // time the dialog is given to show up wrongly.
    QTest::qWait(200);
    QVERIFY(!dialogOpen(gui));
    QCOMPARE(gui.log().size(), 1);
    QVERIFY(gui.log().constFirst().contains(
        " - ERROR - Fehler beim Initialisieren des Einstellungsdialogs: "));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), original);
}

void SettingsTest::tabWalksFieldsThenButtons() {
    WorkDir dir;
    const QByteArray original = core::defaultConfig().serialize();
    dir.write(QStringLiteral("config.ini"), original);
    GuiApp gui;
    QVERIFY(openDialog(gui) != nullptr);
    // Focus starts in the first field. Each Tab must then move focus to the next name: the six
    // fields, then cancel, then save.
    QVERIFY(gui.click(kFields.constFirst()));
    QStringList order = kFields;
    order << QStringLiteral("settings_cancel") << QStringLiteral("settings_save");
    for (int i = 1; i < order.size(); ++i) {
        gui.key(Qt::Key_Tab);
        QVERIFY2(gui.item(order[i])->hasActiveFocus(), qPrintable(order[i]));
    }
    // No field took a tab as text: saving now writes the values as they were.
    gui.key(Qt::Key_Space);
    QVERIFY(gui.waitFor([&] { return !dialogOpen(gui); }));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), original);
    QCOMPARE(gui.log(), QStringList());
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
