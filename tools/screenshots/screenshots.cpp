// Walks the record screen through the real QML and saves a picture of each state in
// $ZELVAR_SHOTS_DIR: the details in view and edit mode, the collector dialog, a failed status
// refresh, the certificate's options and the dialog for no ticked code, both certificates as
// PDF files, and certificates with a long double name and a surname of 300 characters. Run it
// through tools/screenshots.sh, under a real X server: Material's shadows do not draw offscreen. It
// stops at the first state that does not come.
#include "certificate/fixture.h"
#include "datensatz/certificate.h"
#include "datensatz/datensatzscreen.h"
#include "datensatz/fixture.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/httppeer.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItem>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using testsupport::GuiApp;

namespace {

const QByteArray kResidents = RecordDir::kResidentHeader +
                              "5d1f0b7e-3c2a-4e6b-9f80-1a2b3c4d5e6f;Frau;Jördis;Übelacker-Strauß;"
                              "Lindenallee;17a;Zelvar;12345\r\n"
                              "8e7d6c5b-4a39-4281-b0c9-d8e7f6a5b4c3;Herr;Max;Müller;Hauptstraße;1;"
                              "Morlenbrück;05318\r\n";
const QByteArray kOwner = "5d1f0b7e-3c2a-4e6b-9f80-1a2b3c4d5e6f";

QByteArray qrCode(int i) {
    return QStringLiteral("c0de%1-0000-4000-8000-000000000000")
        .arg(i, 4, 10, QLatin1Char('0'))
        .toUtf8();
}

// Five codes of Jördis, the second and fourth used, the last three fetched by someone else, two
// of them by collectors whose names of 66 and 80 characters take more lines than a card holds.
QByteArray qrCodes() {
    const QByteArray collectors[] = {
        "Anwohner persönlich", "Anwohner persönlich", "Maria Lehmann",
        "Maria Magdalena Wilhelmine Friederike zu Hohenstein Johann Schmidt",
        "Anna-Katharina Luise Margarethe Friederike Wilhelmine von Hohenberg Jens Schmidt"};
    QByteArray out = RecordDir::kQrHeader;
    for (int i = 0; i < 5; ++i) {
        out += qrCode(i) + ';' + kOwner + ";2024-03-0" + QByteArray::number(i + 1) +
               "T14:07:09.123Z;" +
               (i % 2 == 1 ? "2024-04-02T08:15:00.250Z;verwendet"
                           : "kein Aktualisierungsdatum;gültig") +
               ';' + collectors[i] + "\r\n";
    }
    return out;
}

void setConfig(const QString& section, const QString& key, const QString& value) {
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    ini.set(section, key, value);
    ini.save(core::kConfigFile);
}

bool shown(GuiApp& gui, const char* name) {
    return gui.waitFor([&] {
        QQuickItem* item = gui.item(QString::fromLatin1(name));
        return item != nullptr && item->isVisible() && !gui.window()->property("sliding").toBool();
    });
}

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT

private slots:
    void recordScreen();
};

void Screenshots::recordScreen() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("ZELVAR_SHOTS_DIR"), "ZELVAR_SHOTS_DIR is not set");
    const QDir shots(qEnvironmentVariable("ZELVAR_SHOTS_DIR"));
    RecordDir dir;
    CertificateDir::installAssets(dir.dir().path());
    testsupport::FakePlatform platform;
    dir.writeResidents(kResidents);
    dir.writeQrCodes(qrCodes());
    setConfig(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Mark"));
    setConfig(QStringLiteral("USER"), QStringLiteral("lastname"), QStringLiteral("Bender"));
    GuiApp gui;
    gui.window()->resize(1920, 1040);
    gui.signInScreens();

    // The register lists the newest row first: Jördis is its second row.
    QVERIFY(shown(gui, "card_1"));
    QQuickItem* row = gui.item(QStringLiteral("card_1"));
    QTest::mouseDClick(gui.window(), Qt::LeftButton, Qt::NoModifier,
                       row->mapToScene(row->boundingRect().center()).toPoint());
    QVERIFY(shown(gui, "qrcard_0"));
    QVERIFY(gui.click(QStringLiteral("qrcard_check")));
    gui.shot(QStringLiteral("datensatz_view"));

    QVERIFY(gui.click(QStringLiteral("edit_data_button")));
    QVERIFY(gui.click(QStringLiteral("value_input_1")));
    gui.shot(QStringLiteral("datensatz_edit"));
    QVERIFY(gui.click(QStringLiteral("cancel_button")));

    auto* pencil = gui.item(QStringLiteral("qrcard_2"))
                       ->findChild<QQuickItem*>(QStringLiteral("qrcard_pencil"));
    QVERIFY(pencil);
    gui.click(pencil);
    QVERIFY(shown(gui, "collector_field"));
    gui.shot(QStringLiteral("datensatz_collector"));
    QVERIFY(gui.click(QStringLiteral("collector_cancel")));
    QVERIFY(gui.waitFor([&] { return gui.object(QStringLiteral("collector_dialog")) == nullptr; }));

    // The web API knows every code but the third.
    testsupport::HttpPeer peer;
    peer.on("GET", "/api/qr-codes/find-by-qrcode/.+",
            testsupport::Reply::json("{\"data\": {\"attributes\": {\"Status\": \"verwendet\", "
                                     "\"updatedAt\": \"2024-07-08T09:10:11.000Z\"}}}"));
    peer.on("GET", "/api/qr-codes/find-by-qrcode/" + qrCode(2),
            testsupport::Reply::json("{}", 404));
    setConfig(QStringLiteral("API"), QStringLiteral("url"), peer.url());
    dir.dir().write(QStringLiteral("token.txt"), "tok");
    QVERIFY(gui.click(QStringLiteral("refresh_qr_button")));
    QVERIFY(shown(gui, "alert_ok"));
    gui.shot(QStringLiteral("datensatz_refresh_fehler"));
    QVERIFY(gui.click(QStringLiteral("alert_ok")));

    // The refresh rebuilt the cards; the first one is ticked again if it lost its tick.
    QTest::qWait(500);
    if (!gui.item(QStringLiteral("qrcard_0"))->property("checked").toBool()) {
        QVERIFY(gui.click(QStringLiteral("qrcard_check")));
    }
    QVERIFY(gui.waitFor(
        [&] { return gui.item(QStringLiteral("qrcard_0"))->property("checked").toBool(); }));
    QVERIFY(gui.click(QStringLiteral("generate_pdf_button")));
    QVERIFY(shown(gui, "pdf_print"));
    gui.shot(QStringLiteral("pdf_options"));
    QVERIFY(gui.click(QStringLiteral("pdf_print")));
    const QString plain = shots.filePath(QStringLiteral("certificate_plain.pdf"));
    QFile::remove(plain);
    QVERIFY(QFile::copy(QDir(datensatz::certificate_folder()).filePath(datensatz::kCertificateFile),
                        plain));
    const QString letterhead = shots.filePath(QStringLiteral("certificate_letterhead.pdf"));
    QFile::remove(letterhead);
    platform.saveDialogAnswer = letterhead;
    QVERIFY(gui.click(QStringLiteral("pdf_save")));
    QVERIFY(gui.waitFor([&] { return QFile::exists(letterhead); }));
    QVERIFY(gui.click(QStringLiteral("pdf_cancel")));
    QVERIFY(gui.waitFor([&] { return gui.item(QStringLiteral("pdf_print")) == nullptr; }));

    QVERIFY(gui.click(QStringLiteral("qrcard_check")));
    QVERIFY(gui.click(QStringLiteral("generate_pdf_button")));
    QVERIFY(shown(gui, "missing_data_text"));
    gui.shot(QStringLiteral("pdf_no_selection"));
    QVERIFY(gui.click(QStringLiteral("alert_ok")));
    QVERIFY(
        gui.waitFor([&] { return gui.object(QStringLiteral("missing_data_alert")) == nullptr; }));

    // The record at common window widths and narrower ones, and an alert with a proxy's error
    // page, one long word.
    auto* record = qobject_cast<datensatz::DatensatzScreen*>(
        sharedscreen::shared_sm().get_screen(QStringLiteral("datensatz_screen")));
    const QString errorPage =
        QStringLiteral(
            "Fehler beim Senden an die API: b'<!DOCTYPE html><html><head><title>502"
            "BadGateway</title></head><body>") +
        QStringLiteral("<p>Upstream-Server-nicht-erreichbar.</p>").repeated(40) +
        QStringLiteral("</body></html>'");
    gui.window()->setWindowStates(Qt::WindowNoState);
    for (const int width : {1920, 1600, 1366, 1280, 1000, 800, gui.window()->minimumWidth()}) {
        gui.window()->resize(width, width > 1000 ? 1040 : 700);
        QVERIFY(gui.waitFor([&] { return gui.item("float_layout")->width() == width; }));
        gui.shot(QStringLiteral("datensatz_width_%1").arg(width));
        record->show_alert_dialog(errorPage);
        QVERIFY(shown(gui, "alert_ok"));
        gui.shot(QStringLiteral("datensatz_alert_long_word_%1").arg(width));
        QVERIFY(gui.click(QStringLiteral("alert_ok")));
        QVERIFY(gui.waitFor(
            [&] { return gui.object(QStringLiteral("missing_data_alert")) == nullptr; }));
    }

    const std::pair<const char*, std::pair<QString, QString>> longNames[] = {
        {"double_name",
         {QStringLiteral("Anna-Lena Marie-Luise Henriette"),
          QStringLiteral("von Hohenstein-Wittgenberg")}},
        {"long_double_name",
         {QStringLiteral("Maximiliane Friederike Henriette Charlotte"),
          QStringLiteral("Gräfin von Hohenzollern-Sigmaringen-Schaumburg")}},
        {"surname_300",
         {QStringLiteral("Jördis"),
          QStringLiteral("Wolfeschlegelsteinhausenbergerdorff").repeated(9).left(300)}},
    };
    for (const auto& [file, name] : longNames) {
        datensatz::CertificateValues values = CertificateDir::values();
        for (auto& [key, value] : values.details.fields) {
            if (key == QLatin1String("Vorname")) {
                value = name.first;
            } else if (key == QLatin1String("Nachname")) {
                value = name.second;
            }
        }
        values.lastname = QStringLiteral("Bender-Oberhollenzer");
        const QString target = shots.filePath(QStringLiteral("certificate_%1.pdf").arg(file));
        QFile::remove(target);
        QVERIFY(QFile::copy(datensatz::build_certificate(datensatz::Letterhead::With, values,
                                                         {QString::fromLatin1(kOwner)}),
                            target));
    }
}

QTEST_MAIN(Screenshots)
#include "screenshots.moc"
