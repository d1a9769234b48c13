/*
 * Checks the update offer at start-up against a local release server. Each case writes
 * version.txt, and sometimes a config and a QR-code file, into a WorkDir. It then builds a
 * ReleaseServer that offers a tag, starts a GuiApp and waits until the "update_dialog" object
 * reports opened. From there the cases check the dialog's texts and button order, that markup in a
 * tag is shown as typed and fetches nothing, that ABBRECHEN keeps the app running, that UPDATE
 * starts the updater through FakePlatform and stops only when that start succeeds, and that keys
 * drive the dialog. Each test builds the server before the GuiApp, so the environment variable is
 * already set when the app starts.
 */
#include "core/config.h"
#include "core/ini.h"
#include "shell/releasecheck.h"
#include "support/fakeplatform.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// A release server that offers `tag`, for the start-up that follows.
class ReleaseServer {
public:
    // Registers a JSON body {"tag_name": tag} for GET on shell::kLatestReleasePath and exports the
    // peer's URL. For tag "1.5" the reply body is {"tag_name":"1.5"}.
    explicit ReleaseServer(const QString& tag) {
        const QJsonObject answer{{QStringLiteral("tag_name"), tag}};
        peer_.on("GET", shell::kLatestReleasePath, Reply::json(QJsonDocument(answer).toJson()));
        qputenv("ZELVAR_RELEASE_SERVER", peer_.url().toUtf8());
    }
    // Unsets the variable so that later tests in the same process do not point at this peer once
    // it is destroyed.
    ~ReleaseServer() { qunsetenv("ZELVAR_RELEASE_SERVER"); }

    // Exposed so a test can count the requests the release server received.
    HttpPeer& peer() { return peer_; }

private:
    HttpPeer peer_;
};

// False while the dialog object does not exist yet. Otherwise true only once its "opened" property
// is set.
bool dialogShown(const GuiApp& gui) {
    QObject* dialog = gui.object(QStringLiteral("update_dialog"));
    return dialog != nullptr && dialog->property("opened").toBool();
}

// Tests "visible" rather than "opened", so it holds only once the item is actually hidden, or when
// there is no dialog object at all.
bool dialogGone(const GuiApp& gui) {
    QObject* dialog = gui.object(QStringLiteral("update_dialog"));
    return dialog == nullptr || !dialog->property("visible").toBool();
}

}  // namespace

class UpdateDialogTest : public QObject {
    Q_OBJECT

private slots:
    void startOffersUpdateAndGoesOn();
    void hostileTagShownAsTypedWithoutRequest_data();
    void hostileTagShownAsTypedWithoutRequest();
    void cancelKeepsRunning();
    void updateHandsOver_data();
    void updateHandsOver();
    void keyboardDrivesDialog_data();
    void keyboardDrivesDialog();
};

// The installed version is 1.4 and the server offers 1.5. qr.csv lacks the Abholer column, so the
// later comparison also shows that start-up went on while the dialog was shown.
void UpdateDialogTest::startOffersUpdateAndGoesOn() {
    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4\r\n");
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), QStringLiteral("qr.csv"));
    ini.save(core::kConfigFile);
    dir.write(QStringLiteral("qr.csv"), "UUID;O;C;UseDate;Status\r\nu1;o;c;d;s\r\n");
    ReleaseServer server("1.5");

    GuiApp gui;
    // version.txt holds "1.4\r\n" but the app reports "1.4", so the line end is dropped when the
    // file is read.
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
    // Declared order on every platform: ABBRECHEN left of UPDATE.
    QVERIFY(gui.item(QStringLiteral("update_cancel"))->mapToScene({}).x() <
            gui.item(QStringLiteral("update_start"))->mapToScene({}).x());
    // A screenshot is taken only when a shots directory is named in the environment.
    if (qEnvironmentVariableIsSet("ZELVAR_SHOTS_DIR")) {
        QTest::qWait(300);  // the opening transition
        gui.shot(QStringLiteral("update_dialog"));
    }

    // The start went on behind the dialog: the migration ran after the release check.
    QCOMPARE(dir.read(QStringLiteral("qr.csv")),
             QByteArray("UUID;O;C;UseDate;Status;Abholer\nu1;o;c;d;s;\n"));
    // The complete log, not just errors, must be empty.
    QCOMPARE(gui.fullLog(), QStringList());
}

// Each tag holds markup or a lone '<'. Rich-text handling would therefore change what is shown, or
// fetch an image.
void UpdateDialogTest::hostileTagShownAsTypedWithoutRequest_data() {
    QTest::addColumn<QString>("tag");  // PEER stands for the release server's address
    QTest::newRow("image from the network") << R"(v<img src="PEER/x.png">)";
    QTest::newRow("bold") << "v<b>9</b>";
    QTest::newRow("line break tag") << "v9<br>beta";
    QTest::newRow("less-than") << "v9 <beta";
}

void UpdateDialogTest::hostileTagShownAsTypedWithoutRequest() {
    QFETCH(QString, tag);
    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    HttpPeer images;
    // Points the img tag at a second peer whose request count the test watches.
    tag.replace(QStringLiteral("PEER"), images.url());
    ReleaseServer server(tag);

    GuiApp gui;
    QVERIFY(gui.waitFor([&] { return dialogShown(gui); }));
    QQuickItem* text = gui.item(QStringLiteral("update_text"));
    QCOMPARE(text->property("text").toString(),
             QStringLiteral("Ein neues Update auf Version %1 ist verfügbar. Möchten Sie jetzt "
                            "aktualisieren?")
                 .arg(tag));
    // Gives any image load time to reach the peer before the count is checked.
    QTest::qWait(300);
    QCOMPARE(images.requestCount(), 0);
    // Exactly one request: the tag's markup caused no further query to the release server either.
    QCOMPARE(server.peer().requestCount(), 1);  // the release query alone
    QVERIFY(testsupport::drawnAsTyped(text));
}

// After a click on ABBRECHEN and the dialog hiding, all of these must hold: the dialog is closed,
// no platform call was made, LoginApp::stopped never fired, the window stays visible and nothing
// was logged.
void UpdateDialogTest::cancelKeepsRunning() {
    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    ReleaseServer server("2.0");
    // FakePlatform records platform calls in its calls list, so the test can check that none
    // happened.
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

// A click on UPDATE must cause exactly one StartProcess of shell::updaterProgram() with no
// arguments. The app stops and hides its window only when startResult is true; otherwise one error
// line is logged.
void UpdateDialogTest::updateHandsOver() {
    QFETCH(bool, starts);

    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    ReleaseServer server("2.0");
    FakePlatform platform;
    // startResult decides whether the faked process start succeeds.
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
    // Checked before waiting for the hide, so the dialog already reports closed once the start has
    // been requested.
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

// UPDATE starts with the focus, and Tab or Backtab alternates between the two buttons. Tab, Tab,
// Enter therefore lands back on UPDATE and hands over, while one Tab or Backtab reaches ABBRECHEN.
void UpdateDialogTest::keyboardDrivesDialog_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("hands_over");

    QTest::newRow("Escape cancels") << QList<int>{Qt::Key_Escape} << false;
    QTest::newRow("Return presses UPDATE, which has the focus")
        << QList<int>{Qt::Key_Return} << true;
    QTest::newRow("Tab to ABBRECHEN, Return") << QList<int>{Qt::Key_Tab, Qt::Key_Return} << false;
    QTest::newRow("Backtab to ABBRECHEN, Space")
        << QList<int>{Qt::Key_Backtab, Qt::Key_Space} << false;
    QTest::newRow("Tab goes round, keypad Enter")
        << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Enter} << true;
}

// Before any key is pressed, the focus must be on update_start, and typing "ab" must leave
// username_entry empty.
void UpdateDialogTest::keyboardDrivesDialog() {
    QFETCH(QList<int>, keys);
    QFETCH(bool, hands_over);

    WorkDir dir;
    dir.write(QStringLiteral("version.txt"), "1.4");
    ReleaseServer server("2.0");
    FakePlatform platform;
    GuiApp gui;
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    QVERIFY(gui.waitFor([&] { return dialogShown(gui); }));

    // The start focused the sign-in form after opening the dialog; the keys still go to the
    // dialog, and nothing typed reaches the form behind it.
    const auto focused = [&] {
        QQuickItem* item = gui.window()->activeFocusItem();
        return item != nullptr ? item->objectName() : QString();
    };
    QVERIFY(gui.waitFor([&] { return focused() == QStringLiteral("update_start"); }));
    gui.typeText(QStringLiteral("ab"));
    QCOMPARE(gui.item(QStringLiteral("username_entry"))->property("text").toString(), QString());

    for (int key : keys) {
        gui.key(Qt::Key(key));
        // Gives each key's focus change or button press time to take effect before the next key.
        QTest::qWait(10);
    }
    QVERIFY(gui.waitFor([&] { return dialogGone(gui); }));
    QVERIFY(!gui.app().update_dialog->isOpen());
    // A hand-over means one platform call and one stop signal; a cancel means none of either.
    QCOMPARE(platform.calls.size(), hands_over ? 1 : 0);
    QCOMPARE(stopped.count(), hands_over ? 1 : 0);
    if (!hands_over) {
        // Back to the sign-in form where the start left the caret.
        QVERIFY(gui.waitFor([&] { return focused() == QStringLiteral("username_entry"); }));
    }
    QCOMPARE(gui.log(), QStringList());
}

QTEST_MAIN(UpdateDialogTest)
#include "tst_updatedialog.moc"
