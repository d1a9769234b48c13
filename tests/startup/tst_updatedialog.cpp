#include "core/config.h"
#include "core/ini.h"
#include "shell/releasecheck.h"
#include "support/fakeplatform.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// A release server that offers `tag`, for the start-up that follows.
class ReleaseServer {
public:
    explicit ReleaseServer(const QByteArray& tag) {
        peer_.on("GET", shell::kLatestReleasePath,
                 Reply::json(QByteArray(R"({"tag_name":")") + tag + R"("})"));
        qputenv("ZELVAR_RELEASE_SERVER", peer_.url().toUtf8());
    }
    ~ReleaseServer() { qunsetenv("ZELVAR_RELEASE_SERVER"); }

private:
    HttpPeer peer_;
};

bool dialogShown(const GuiApp& gui) {
    QObject* dialog = gui.object(QStringLiteral("update_dialog"));
    return dialog != nullptr && dialog->property("opened").toBool();
}

bool dialogGone(const GuiApp& gui) {
    QObject* dialog = gui.object(QStringLiteral("update_dialog"));
    return dialog == nullptr || !dialog->property("visible").toBool();
}

}  // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT

private slots:
    void startOffersUpdateAndGoesOn();
    void cancelKeepsRunning();
    void updateHandsOver_data();
    void updateHandsOver();
};

void UpdateDialogTest::startOffersUpdateAndGoesOn() {
    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4\r\n");
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), QStringLiteral("qr.csv"));
    ini.save(core::kConfigFile);
    dir.write(QStringLiteral("qr.csv"), "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n");
    ReleaseServer server("1.5");

    GuiApp gui;
    QCOMPARE(gui.app().current_version, std::optional<QString>(QStringLiteral("1.4")));
    QVERIFY(gui.waitFor([&] { return dialogShown(gui); }));
    QObject* dialog = gui.object(QStringLiteral("update_dialog"));
    QCOMPARE(dialog->property("title").toString(), QStringLiteral("Update verfügbar"));
    QCOMPARE(gui.item(QStringLiteral("update_text"))->property("text").toString(),
             QStringLiteral("Ein neues Update auf Version 1.5 ist verfügbar. Möchten Sie jetzt "
                            "aktualisieren?"));
    QCOMPARE(gui.item(QStringLiteral("update_cancel"))->property("text").toString(),
             QStringLiteral("ABBRECHEN"));
    QCOMPARE(gui.item(QStringLiteral("update_start"))->property("text").toString(),
             QStringLiteral("UPDATE"));

    // The start went on behind the dialog: the migration ran after the release check.
    QCOMPARE(dir.read(QStringLiteral("qr.csv")),
             QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n"));
    QCOMPARE(gui.fullLog(), QStringList());
}

void UpdateDialogTest::cancelKeepsRunning() {
    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    ReleaseServer server("2.0");
    FakePlatform platform;
    GuiApp gui;
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    QVERIFY(gui.waitFor([&] { return dialogShown(gui); }));

    QVERIFY(gui.click(QStringLiteral("update_cancel")));
    QVERIFY(gui.waitFor([&] { return dialogGone(gui); }));
    QVERIFY(!gui.app().update_dialog->isOpen());
    QVERIFY(platform.calls.isEmpty());
    QCOMPARE(stopped.count(), 0);
    QVERIFY(gui.window()->isVisible());
    QCOMPARE(gui.log(), QStringList());
}

void UpdateDialogTest::updateHandsOver_data() {
    QTest::addColumn<bool>("starts");
    QTest::newRow("updater started, main stops") << true;
    QTest::newRow("updater missing, main goes on") << false;
}

void UpdateDialogTest::updateHandsOver() {
    QFETCH(bool, starts);

    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    ReleaseServer server("2.0");
    FakePlatform platform;
    platform.startResult = starts;
    GuiApp gui;
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    QVERIFY(gui.waitFor([&] { return dialogShown(gui); }));

    QVERIFY(gui.click(QStringLiteral("update_start")));
    QVERIFY(gui.waitFor([&] { return !platform.calls.isEmpty(); }));
    QCOMPARE(platform.calls.size(), 1);
    QCOMPARE(platform.calls.front().kind, FakePlatform::Kind::StartProcess);
    QCOMPARE(platform.calls.front().program, shell::updaterProgram());
    QCOMPARE(platform.calls.front().arguments, QStringList());
    QVERIFY(!gui.app().update_dialog->isOpen());
    QVERIFY(gui.waitFor([&] { return dialogGone(gui); }));
    QCOMPARE(stopped.count(), starts ? 1 : 0);
    QCOMPARE(gui.window()->isVisible(), !starts);

    const QStringList log = gui.log();
    if (starts) {
        QCOMPARE(log, QStringList());
    } else {
        QCOMPARE(log.size(), 1);
        QVERIFY2(
            log.front().contains(QStringLiteral(" - ERROR - Fehler beim Starten des Updaters: ")),
            qPrintable(log.front()));
    }
}

QTEST_MAIN(UpdateDialogTest)
#include "tst_updatedialog.moc"
