// The record screen's "QR-Code erstellen" and "PDF erstellen" through the real QML, offscreen:
// a created code appears in the list, and two ticked codes become a saved certificate.
#include "fixture.h"

#include "certificate/fixture.h"
#include "datensatz/datensatzscreen.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/fakeplatform.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/pdfprobe.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItem>
#include <QtTest>

// Imports the statically linked QML plugin, so the screen's QML types are registered before the
// GuiApp loads them.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::FakePlatform;
using testsupport::GuiApp;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

// The resident's UUID; the creation dialog posts codes for this owner.
const QString kMax = QStringLiteral("0f9c7a2e-1b3d-4c5e-8f60-718293a4b5c6");

// The record shown on screen, keyed by column name. Its surname is later looked for on each PDF
// page.
residents::ResidentMap max() {
    residents::ResidentMap map;
    map.fields = {{QStringLiteral("UUID"), kMax},
                  {QStringLiteral("Anrede"), QStringLiteral("Herr")},
                  {QStringLiteral("Vorname"), QStringLiteral("Max")},
                  {QStringLiteral("Nachname"), QStringLiteral("Müller")},
                  {QStringLiteral("Strasse"), QStringLiteral("Hauptstraße")},
                  {QStringLiteral("Hausnummer"), QStringLiteral("1")},
                  {QStringLiteral("Ort"), QStringLiteral("Morlenbrück")},
                  {QStringLiteral("Postleitzahl"), QStringLiteral("05318")}};
    return map;
}

// Signed in over an empty QR-code file, the web API a peer that registers every code, and Max's
// record on screen.
struct Record {
    RecordDir dir;
    HttpPeer api;
    FakePlatform platform;
    // Built last in the constructor, after the files and config it reads have been written.
    std::unique_ptr<GuiApp> gui;
    datensatz::DatensatzScreen* screen = nullptr;
    // Counts POSTs, so each answer gets a different creation day.
    int created = 0;

    Record() {
        dir.writeResidents(RecordDir::kResidentHeader);
        dir.writeQrCodes(RecordDir::kQrHeader);
        dir.dir().write(QStringLiteral("token.txt"), "tok");
        CertificateDir::installAssets(dir.dir().path());
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        ini.set(QStringLiteral("API"), QStringLiteral("url"), api.url());
        ini.set(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Mark"));
        ini.set(QStringLiteral("USER"), QStringLiteral("lastname"), QStringLiteral("Bender"));
        ini.save(core::kConfigFile);
        // Each POST increments created and puts it after a "0" in the day, so the first three
        // codes get 2024-03-01, -02 and -03.
        api.on("POST", QStringLiteral("/api/qr-codes"), [this](const auto&) {
            return Reply::json(QString::fromUtf8(R"({"data":{"attributes":{"createdAt":)"
                                                 R"("2024-03-0%1T14:07:09.123Z"}}})")
                                   .arg(++created)
                                   .toUtf8());
        });
        gui = std::make_unique<GuiApp>();
        // Opens the screen on the record from max().
        screen = showRecord(*gui, max());
    }

    bool visible(const QString& name) const {
        QQuickItem* item = gui->item(name);
        // Null-safe: a missing item counts as not visible.
        return item != nullptr && item->isVisible();
    }
    // Once the creation dialog has gone, with its modal shade.
    bool creationClosed() const {
        // Waits until the dialog object is gone, so the next click is not blocked by its modal
        // shade.
        return gui->waitFor(
            [this] { return gui->object(QStringLiteral("create_dialog")) == nullptr; });
    }
    // "QR-Code erstellen" until the dialog shows its options.
    bool openCreation() {
        // Waits for the previous dialog to close before clicking, then for option 2 to show, which
        // means the options are ready.
        return creationClosed() && gui->click(QStringLiteral("create_qr_button")) &&
               gui->waitFor([this] { return visible(QStringLiteral("option2")); });
    }
    // The card of list entry `entry` once it shows.
    QQuickItem* card(int entry) const {
        // Holds the last lookup, so the result can still be null or hidden if the wait times out.
        QQuickItem* found = nullptr;
        gui->waitFor([&] {
            found = gui->item(QStringLiteral("qrcard_%1").arg(entry));
            return found != nullptr && found->isVisible();
        });
        return found;
    }
};

}  // namespace

class TestCreationGui : public QObject {
    Q_OBJECT

private slots:
    void createdCode_appearsInList();
    void noOption_alertsAboveOpenDialog();
    void lockedFile_cancelSaysNotStored();
    void twoTicked_savedAsCertificateInListOrder();
};

void TestCreationGui::createdCode_appearsInList() {
    Record r;
    QVERIFY(r.openCreation());
    QObject* dialog = r.gui->object(QStringLiteral("create_dialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Optionen auswählen"));
    // The name field stays disabled until option 2 is ticked.
    QVERIFY(!r.gui->item(QStringLiteral("name_field"))->isEnabled());

    QVERIFY(r.gui->click(QStringLiteral("option2")));
    QVERIFY(r.gui->waitFor([&] { return r.gui->item(QStringLiteral("name_field"))->isEnabled(); }));
    QVERIFY(r.gui->click(QStringLiteral("name_field")));
    // Typed with blanks around it; the card's last label shows the name trimmed.
    r.gui->typeText(QStringLiteral("  Eva Roth "));
    // Lets the dialog render before the screenshot.
    QTest::qWait(300);
    r.gui->shot(QStringLiteral("creation_dialog"));
    QVERIFY(r.gui->click(QStringLiteral("create_confirm")));

    QVERIFY(r.gui->waitFor([&] { return r.screen->qrRv()->count() == 1; }));
    QQuickItem* card = r.card(0);
    QVERIFY(card != nullptr);
    // The first answer's createdAt 2024-03-01T14:07:09.123Z is shown as a date and a time, with
    // the milliseconds and the Z dropped.
    QCOMPARE(card->property("labels").toStringList(),
             (QStringList{QStringLiteral("Datum: 2024-03-01 Uhrzeit: 14:07:09"),
                          QStringLiteral("kein Aktualisierungsdatum"), QStringLiteral("gültig"),
                          QStringLiteral("Eva Roth")}));
    QVERIFY(r.gui->waitFor([&] { return !r.visible(QStringLiteral("option2")); }));
    QCOMPARE(r.api.requestCount(), 1);
    // Only new error-log lines mentioning QR-Code are checked, and there must be none.
    QVERIFY(r.dir.newErrors().filter(QStringLiteral("QR-Code")).isEmpty());
}

void TestCreationGui::noOption_alertsAboveOpenDialog() {
    Record r;
    QVERIFY(r.openCreation());
    QVERIFY(r.gui->click(QStringLiteral("create_confirm")));
    QVERIFY(r.gui->waitFor([&] { return r.visible(QStringLiteral("missing_data_text")); }));
    QCOMPARE(r.gui->object(QStringLiteral("missing_data_alert"))->property("title").toString(),
             QStringLiteral("Fehlende Daten"));
    QCOMPARE(r.gui->item(QStringLiteral("missing_data_text"))->property("text").toString(),
             QStringLiteral("Bitte wählen Sie eine Option aus."));
    QVERIFY(r.gui->click(QStringLiteral("alert_ok")));
    QVERIFY(r.gui->waitFor([&] { return !r.visible(QStringLiteral("missing_data_text")); }));
    // After the alert is closed, the creation dialog is still open with its options.
    QVERIFY(r.visible(QStringLiteral("option1")));
    QCOMPARE(r.api.requestCount(), 0);
}

void TestCreationGui::lockedFile_cancelSaysNotStored() {
    Record r;
    // Every lock attempt fails, so the creation always reaches the lock dialog.
    core::FileLock::setFailureHook([](const QString&) { return true; });
    QVERIFY(r.openCreation());
    QVERIFY(r.gui->click(QStringLiteral("option1")));
    QVERIFY(r.gui->click(QStringLiteral("create_confirm")));
    QVERIFY(r.gui->waitFor([&] { return r.visible(QStringLiteral("locked_cancel")); }));
    QVERIFY(r.gui->click(QStringLiteral("locked_cancel")));
    QVERIFY(r.gui->waitFor([&] { return r.visible(QStringLiteral("missing_data_text")); }));
    const QString text =
        r.gui->item(QStringLiteral("missing_data_text"))->property("text").toString();
    // Checked only at the end, because the text starts with the generated code.
    QVERIFY2(text.endsWith(QLatin1String(
                 "wurde bei der API registriert, konnte aber nicht gespeichert werden: Die "
                 "QR-Code-Datei ist gesperrt.")),
             qPrintable(text));
    QTest::qWait(300);
    r.gui->shot(QStringLiteral("creation_not_stored"));
    // Cancelling leaves the file at its header.
    QCOMPARE(r.dir.dir().read(QStringLiteral("qrcodes.csv")), RecordDir::kQrHeader);
}

void TestCreationGui::twoTicked_savedAsCertificateInListOrder() {
    Record r;
    // Creates three codes in person. Each pass waits for the list to grow by one, so the codes get
    // the days 01 to 03 in order.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(r.openCreation());
        QVERIFY(r.gui->click(QStringLiteral("option1")));
        QVERIFY(r.gui->click(QStringLiteral("create_confirm")));

        QVERIFY(r.gui->waitFor([&] { return r.screen->qrRv()->count() == i + 1; }));
    }
    QVERIFY(r.creationClosed());
    // The first and the third code, ticked in reverse.
    for (int entry : {2, 0}) {
        QQuickItem* check = r.card(entry)->findChild<QQuickItem*>(QStringLiteral("qrcard_check"));
        QVERIFY(check != nullptr);
        r.gui->click(check);
    }
    QVERIFY(r.gui->waitFor([&] { return r.screen->selected_uuids().size() == 2; }));
    // The code is the first ", "-separated part of an entry's text.
    const auto code = [&r](int entry) {
        return r.screen->qrRv()->entry_text(entry).section(QStringLiteral(", "), 0, 0);
    };
    // The selection follows list order, not the order of ticking.
    QCOMPARE(r.screen->selected_uuids(), (QStringList{code(0), code(2)}));

    QVERIFY(r.gui->click(QStringLiteral("generate_pdf_button")));
    QVERIFY(r.gui->waitFor([&] { return r.visible(QStringLiteral("pdf_save")); }));
    QTest::qWait(300);
    r.gui->shot(QStringLiteral("pdf_options_on_record"));
    const QString target = r.dir.dir().file(QStringLiteral("bescheinigung-max.pdf"));
    // Set before the save click, so the fake platform's save dialog answers with this path.
    r.platform.saveDialogAnswer = target;
    QVERIFY(r.gui->click(QStringLiteral("pdf_save")));
    QVERIFY(r.gui->waitFor([&] { return QFileInfo::exists(target); }));
    // The PDF options stay open after saving.
    QVERIFY(r.visible(QStringLiteral("pdf_save")));

    const QList<testsupport::PdfPage> pages = testsupport::pdfPages(target);
    // One page per selected code, in selection order: page 0 holds code(0) and page 1 holds
    // code(2).
    QCOMPARE(pages.size(), 2);
    for (int page = 0; page < 2; ++page) {
        QStringList words;
        for (const testsupport::PdfWord& word : pages[page].words) {
            words << word.text;
        }
        QVERIFY(words.contains(code(page * 2)));
        QVERIFY(words.contains(QStringLiteral("Müller")));
        // The USER lastname from the config appears on each page.
        QVERIFY(words.contains(QStringLiteral("Bender")));
    }
    QVERIFY(r.gui->click(QStringLiteral("pdf_cancel")));
    QVERIFY(r.gui->waitFor([&] { return !r.visible(QStringLiteral("pdf_save")); }));
}

QTEST_MAIN(TestCreationGui)
#include "tst_creationgui.moc"
