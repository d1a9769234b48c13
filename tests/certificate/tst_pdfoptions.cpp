// "PDF erstellen" through the real QML, offscreen: the no-selection dialog, the options dialog
// that stays open after each action, and the values fixed when it opened.
#include "fixture.h"

#include "datensatz/fixture.h"
#include "datensatz/pdfoptions.h"
#include "register/popups.h"
#include "support/guiapp.h"
#include "support/pdfprobe.h"
#include "support/savedialoguser.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItem>
#include <QtTest>

#include <stdexcept>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::FakePlatform;
using testsupport::GuiApp;

namespace {

// What the record screen hands to the certificate, as a test sets it.
struct FakeScreen {
    QStringList ticked = CertificateDir::uuids(2);
    residents::ResidentMap details = CertificateDir::values().details;
    QDate today = QDate(2025, 3, 5);
    bool configFails = false;
    QStringList alerts;

    datensatz::CertificateStarter::Screen hooks() {
        return {[this] { return ticked; }, [this] { return details; },
                [this] {
                    if (configFails) {
                        throw std::runtime_error("config.ini: Abschnitt USER fehlt");
                    }
                    return std::pair{QStringLiteral("Mark"), QStringLiteral("Bender")};
                },
                [this](const QString& message) { alerts.append(message); },
                [this] { return today; }};
    }
};

bool visible(GuiApp& gui, const QString& name) {
    QQuickItem* item = gui.item(name);
    return item != nullptr && item->isVisible();
}

// The application offscreen in a certificate working folder, with "PDF erstellen" wired to a
// fake screen.
struct Session {
    CertificateDir fixture;
    GuiApp gui;
    FakeScreen screen;
    datensatz::CertificateStarter starter{screen.hooks()};

    // Presses "PDF erstellen"; true once the options dialog shows its rows.
    bool openOptions() {
        starter.generate_pdf();
        return gui.waitFor([&] { return visible(gui, QStringLiteral("pdf_print")); });
    }
};

// The code of list entry n: every one reads as a UUID, and the number shows in its last part.
QString code(int n) {
    return QStringLiteral("5d1e9a3c-7b2f-4e6a-9c8d-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Signed in, the record screen showing a resident with `codes` codes, each 120 pixels high in a
// list that shows only a few of them at a time.
struct Record {
    RecordDir dir;
    FakePlatform platform;
    std::unique_ptr<GuiApp> gui;
    datensatz::DatensatzScreen* screen = nullptr;
    QQuickItem* list = nullptr;

    explicit Record(int codes) {
        dir.writeResidents(RecordDir::kResidentHeader);
        QByteArray file = RecordDir::kQrHeader;
        for (int n = 0; n < codes; ++n) {
            file += code(n).toUtf8() +
                    ";o1;2024-04-01T08:00:00.000Z;kein Aktualisierungsdatum;gültig;\r\n";
        }
        dir.writeQrCodes(file);
        CertificateDir::installAssets(dir.dir().path());
        gui = std::make_unique<GuiApp>();
        residents::ResidentMap resident = CertificateDir::values().details;
        resident.fields[0].second = QStringLiteral("o1");  // the resident's UUID
        screen = showRecord(*gui, resident);
        list = gui->item(QStringLiteral("qr_rv"));
    }

    // Scrolls the list as its scroll bar would, the entry's row in the middle where it can be.
    void scrollTo(int entry) {
        const qreal row = list->property("contentHeight").toReal() / screen->qrRv()->count();
        const qreal bottom = list->property("contentHeight").toReal() - list->height();
        list->setProperty("contentY",
                          qBound(0.0, entry * row - (list->height() - row) / 2, bottom));
    }

    // Scrolls to the entry until its card shows, and ticks it.
    bool tick(int entry) {
        scrollTo(entry);
        QQuickItem* card = nullptr;
        if (!gui->waitFor([&] {
                card = gui->item(QStringLiteral("qrcard_%1").arg(entry));
                return card != nullptr && card->isVisible();
            })) {
            return false;
        }
        gui->click(card->findChild<QQuickItem*>(QStringLiteral("qrcard_check")));
        return screen->qrRv()->is_ticked(entry);
    }

    // True when no card of the entry lies inside the list's visible area.
    bool outOfView(int entry) const {
        QQuickItem* card = gui->item(QStringLiteral("qrcard_%1").arg(entry));
        if (card == nullptr || !card->isVisible()) {
            return true;
        }
        const QRectF shown = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        return !shown.intersects(card->mapRectToScene(QRectF(0, 0, card->width(), card->height())));
    }
};

// The codes drawn on the pages of a certificate, page by page.
QStringList codesOnPages(const QString& pdf) {
    QStringList codes;
    for (const testsupport::PdfPage& page : testsupport::pdfPages(pdf)) {
        for (const testsupport::PdfWord& word : page.words) {
            if (word.text.startsWith(QLatin1String("5d1e9a3c-"))) {
                codes.append(word.text);
            }
        }
    }
    return codes;
}

}  // namespace

class TestPdfOptions : public QObject {
    Q_OBJECT

private slots:
    void noTickShowsErrorDialog();
    void optionsDialogShowsThreeRows();
    void actionsKeepDialogOpen();
    void valuesAreFixedWhenDialogOpens();
    void failedActionAlertsAndStaysOpen();
    void openingFailureIsLoggedAndShown();
    void pagesFollowTheListOrder_data();
    void pagesFollowTheListOrder();
    void savedThroughTheDialog_data();
    void savedThroughTheDialog();
};

void TestPdfOptions::noTickShowsErrorDialog() {
    Session s;
    s.screen.ticked.clear();
    s.starter.generate_pdf();

    QVERIFY(s.gui.waitFor([&] { return visible(s.gui, QStringLiteral("missing_data_text")); }));
    QObject* dialog = s.gui.object(QStringLiteral("missing_data_alert"));
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Fehler"));
    QCOMPARE(s.gui.item(QStringLiteral("missing_data_text"))->property("text").toString(),
             QStringLiteral("Bitte wählen Sie mindestens einen QR-Code aus."));
    QCOMPARE(s.starter.options_dialog(), nullptr);
    QVERIFY(s.gui.click(QStringLiteral("alert_ok")));
    QVERIFY(s.gui.waitFor([&] { return !s.starter.no_selection_dialog()->isOpen(); }));
}

void TestPdfOptions::optionsDialogShowsThreeRows() {
    Session s;
    QVERIFY(s.openOptions());

    QObject* dialog = s.gui.object(QStringLiteral("pdf_options_dialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("PDF Optionen"));
    QCOMPARE(dialog->property("closePolicy").toInt(), 0);
    const QList<std::pair<QString, QString>> rows{{QStringLiteral("pdf_print"), "Drucken"},
                                                  {QStringLiteral("pdf_email"), "E-Mail senden"},
                                                  {QStringLiteral("pdf_save"), "Speichern"}};
    const QStringList icons{QStringLiteral("printer"), QStringLiteral("email"),
                            QStringLiteral("file-download")};
    for (int i = 0; i < rows.size(); ++i) {
        QQuickItem* row = s.gui.item(rows[i].first);
        QCOMPARE(row->property("text").toString(), rows[i].second);
        QCOMPARE(row->property("iconName").toString(), icons[i]);
    }
    QCOMPARE(s.gui.item(QStringLiteral("pdf_cancel"))->property("text").toString(),
             QStringLiteral("Abbrechen"));
}

void TestPdfOptions::actionsKeepDialogOpen() {
    Session s;
    FakePlatform& platform = s.fixture.platform();
    QVERIFY(s.openOptions());

    QVERIFY(s.gui.click(QStringLiteral("pdf_print")));
    QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenFile).size(), 1);
    QVERIFY(visible(s.gui, QStringLiteral("pdf_email")));
    QVERIFY(s.gui.click(QStringLiteral("pdf_email")));
    QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenText).size(), 1);
    platform.saveDialogAnswer = s.fixture.dir().file(QStringLiteral("bescheinigung-1.pdf"));
    QVERIFY(s.gui.click(QStringLiteral("pdf_save")));
    QVERIFY(QFileInfo::exists(platform.saveDialogAnswer));
    QVERIFY(s.starter.options_dialog()->isOpen());
    QCOMPARE(s.screen.alerts, QStringList());

    QVERIFY(s.gui.click(QStringLiteral("pdf_cancel")));
    QVERIFY(s.gui.waitFor([&] { return !s.starter.options_dialog()->isOpen(); }));
    QVERIFY(s.gui.waitFor([&] { return s.gui.item(QStringLiteral("pdf_print")) == nullptr; }));
}

void TestPdfOptions::valuesAreFixedWhenDialogOpens() {
    Session s;
    s.screen.today = QDate(2025, 12, 31);
    QVERIFY(s.openOptions());

    // Midnight passes and the screen would now hand over another resident.
    s.screen.today = QDate(2026, 1, 1);
    s.screen.details = {};
    QVERIFY(s.gui.click(QStringLiteral("pdf_print")));
    QCOMPARE(s.screen.alerts, QStringList());
    const auto& values = s.starter.options_dialog()->values();
    QCOMPARE(values.date_today, QDate(2025, 12, 31));
    QCOMPARE(values.firstname, QStringLiteral("Mark"));
    QCOMPARE(values.lastname, QStringLiteral("Bender"));
    QCOMPARE(values.details.value(QStringLiteral("Anrede")).value_or(QString()),
             QStringLiteral("Frau"));
}

void TestPdfOptions::failedActionAlertsAndStaysOpen() {
    Session s;
    s.screen.details = {};
    QVERIFY(s.openOptions());

    QVERIFY(s.gui.click(QStringLiteral("pdf_save")));
    QCOMPARE(s.screen.alerts.size(), 1);
    QVERIFY(s.screen.alerts[0].startsWith(QLatin1String("Fehler beim Erstellen der PDF: ")));
    QVERIFY(s.starter.options_dialog()->isOpen());
    QVERIFY(s.fixture.platform().callsOf(FakePlatform::Kind::SaveFileDialog).isEmpty());
}

void TestPdfOptions::openingFailureIsLoggedAndShown() {
    Session s;
    s.screen.configFails = true;
    s.starter.generate_pdf();

    const QString message =
        QStringLiteral("Fehler beim Generieren des PDF: config.ini: Abschnitt USER fehlt");
    QCOMPARE(s.screen.alerts, QStringList{message});
    QCOMPARE(s.gui.log().size(), 1);
    QVERIFY(s.gui.log().constFirst().endsWith(QLatin1String(" - ERROR - ") + message));
    QCOMPARE(s.starter.options_dialog(), nullptr);
}

void TestPdfOptions::pagesFollowTheListOrder_data() {
    QTest::addColumn<QList<int>>("ticks");  // list entries in the order they are ticked
    QTest::addColumn<QList<int>>("pages");  // the entries whose codes the pages show, in order
    QTest::newRow("last entry ticked first") << QList<int>{11, 0} << QList<int>{0, 11};
    QTest::newRow("spread over the list") << QList<int>{6, 11, 0, 3} << QList<int>{0, 3, 6, 11};
    QTest::newRow("one entry") << QList<int>{5} << QList<int>{5};
}

// Every ticked code takes part, those scrolled out of view too, in the order the list shows.
void TestPdfOptions::pagesFollowTheListOrder() {
    QFETCH(QList<int>, ticks);
    QFETCH(QList<int>, pages);
    Record r(12);
    QCOMPARE(r.screen->qrRv()->count(), 12);
    for (int entry : ticks) {
        QVERIFY2(r.tick(entry), qPrintable(QString::number(entry)));
    }
    r.scrollTo(11);
    QVERIFY(r.gui->waitFor([&] { return r.outOfView(0) && r.outOfView(3); }));

    QVERIFY(r.gui->click(QStringLiteral("generate_pdf_button")));
    QVERIFY(r.gui->waitFor([&] { return visible(*r.gui, QStringLiteral("pdf_print")); }));
    QVERIFY(r.gui->click(QStringLiteral("pdf_print")));
    const auto opened = r.platform.callsOf(FakePlatform::Kind::OpenFile);
    QCOMPARE(opened.size(), 1);
    QStringList expected;
    for (int entry : pages) {
        expected.append(code(entry));
    }
    QCOMPARE(codesOnPages(opened[0].path), expected);
}

void TestPdfOptions::savedThroughTheDialog_data() {
    QTest::addColumn<QStringList>("entries");  // clicked in the dialog's list
    QTest::addColumn<QString>("typed");        // "<other>" stands for another folder
    QTest::addColumn<QString>("target");       // where the certificate is to be, same notation
    QTest::addColumn<bool>("saved");
    QTest::newRow("name in the folder shown") << QStringList() << "Bescheinigung Jördis"
                                              << "Bescheinigung Jördis.pdf" << true;
    QTest::newRow("full path") << QStringList() << "<other>/bescheinigung.pdf"
                               << "<other>/bescheinigung.pdf" << true;
    QTest::newRow("folder opened by a click") << QStringList{"Ablage"} << "neu"
                                              << "Ablage/neu.pdf" << true;
    // The chosen file is not replaced: the alert tells why.
    QTest::newRow("existing file picked")
        << QStringList{"vorhanden.pdf"} << QString() << "vorhanden.pdf" << false;
}

// "Speichern" through the real save-as dialog, clicked and typed as a user does.
void TestPdfOptions::savedThroughTheDialog() {
    QFETCH(QStringList, entries);
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(bool, saved);
    Session s;
    QTemporaryDir other;
    typed.replace(QLatin1String("<other>"), other.path());
    target.replace(QLatin1String("<other>"), other.path());
    if (!QDir::isAbsolutePath(target)) {
        target = s.fixture.dir().file(target);
    }
    QVERIFY(QDir().mkdir(QStringLiteral("Ablage")));
    s.fixture.dir().write(QStringLiteral("vorhanden.pdf"), "earlier");
    s.fixture.platform().realSaveDialog = true;
    QVERIFY(s.openOptions());

    testsupport::SaveDialogUser user({entries, typed, false, [&] {
                                          s.gui.shot(QStringLiteral("save_dialog_") +
                                                     QString::fromUtf8(QTest::currentDataTag()));
                                      }});
    QVERIFY(s.gui.click(QStringLiteral("pdf_save")));
    QVERIFY(user.done);
    QVERIFY(user.acceptEnabledAfterTyping);
    QCOMPARE(user.fileType, QStringLiteral("PDF files (*.pdf)"));
    if (saved) {
        QCOMPARE(s.screen.alerts, QStringList());
        QCOMPARE(testsupport::pdfPages(target).size(), 2);
        QVERIFY(!QFileInfo::exists(s.fixture.tempFile(datensatz::kCertificateFile)));
    } else {
        QCOMPARE(s.screen.alerts.size(), 1);
        QCOMPARE(s.fixture.dir().read(QStringLiteral("vorhanden.pdf")), QByteArray("earlier"));
        QVERIFY(QFileInfo::exists(s.fixture.tempFile(datensatz::kCertificateFile)));
    }
    QVERIFY(s.starter.options_dialog()->isOpen());
}

QTEST_MAIN(TestPdfOptions)
#include "tst_pdfoptions.moc"
