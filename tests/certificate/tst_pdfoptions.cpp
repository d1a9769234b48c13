// "PDF erstellen" through the real QML, offscreen: the no-selection dialog, the options dialog
// that stays open after each action, and the values fixed when it opened.
#include "fixture.h"

#include "datensatz/pdfoptions.h"
#include "register/popups.h"
#include "support/guiapp.h"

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

QTEST_MAIN(TestPdfOptions)
#include "tst_pdfoptions.moc"
