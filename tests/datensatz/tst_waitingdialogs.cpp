// Every dialog action that waits, through the real QML, as an office network makes it wait: a web
// API that answers after a second or more and another workstation that holds the shared file's
// lock in bursts. The dialog's view closes while its handler still waits; the process must stay
// alive, a second click during the wait must not start a second action, and what was asked for is
// stored exactly once.
#include "fixture.h"

#include "certificate/fixture.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "datensatz/datensatzscreen.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "shell/releasecheck.h"
#include "support/fakeplatform.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/input.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QProcess>
#include <QQuickItem>
#include <QtTest>

#include <chrono>
#include <functional>
#include <utility>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace std::chrono_literals;
using testsupport::FakePlatform;
using testsupport::GuiApp;
using testsupport::HttpPeer;
using testsupport::Reply;

namespace {

const QString kMax = QStringLiteral("0f9c7a2e-1b3d-4c5e-8f60-718293a4b5c6");
const QByteArray kMaxRow = kMax.toUtf8() + ";Herr;Max;Müller;Hauptstraße;1;Morlenbrück;05318\r\n";
const QString kCode = QStringLiteral("c0de0000-0000-4000-8000-000000000000");
const QByteArray kCodeRow =
    kCode.toUtf8() + ";" + kMax.toUtf8() +
    ";2024-03-01T14:07:09.123Z;kein Aktualisierungsdatum;gültig;Anwohner persönlich\r\n";

// Another workstation that takes the file's lock `count` times for `hold`, with short gaps.
class Bursts {
public:
    Bursts(const QString& path, std::chrono::milliseconds hold, int count) {
        process_.start(
            QCoreApplication::applicationDirPath() + "/datensatz_qrworker",
            {"bursts", path, QString::number(hold.count()), "40", QString::number(count)});
        started_ = process_.waitForReadyRead(5000) && process_.readAll().startsWith("locked");
    }
    ~Bursts() {
        if (!process_.waitForFinished(30000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    bool started() const { return started_; }
    bool finishedCleanly() {
        return process_.waitForFinished(30000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    QProcess process_;
    bool started_ = false;
};

// Max in the register with one code, the web API a peer, signed in and on the register; or still
// at the sign-in screen, where the peer may also offer a newer release than the installed 1.0.
struct Office {
    enum class Start { Register, SignIn, UpdateOffered };

    mutable RecordDir dir;
    HttpPeer api;
    std::unique_ptr<GuiApp> gui;
    datensatz::DatensatzScreen* screen = nullptr;

    explicit Office(Start start = Start::Register) {
        dir.writeResidents(RecordDir::kResidentHeader + kMaxRow);
        dir.writeQrCodes(RecordDir::kQrHeader + kCodeRow);
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        ini.set(QStringLiteral("API"), QStringLiteral("url"), api.url());
        ini.save(core::kConfigFile);
        if (start == Start::UpdateOffered) {
            dir.dir().write(QStringLiteral("version.txt"), "1.0");
            api.on("GET", shell::kLatestReleasePath, Reply::json(R"({"tag_name":"9.9"})"));
            qputenv("ZELVAR_RELEASE_SERVER", api.url().toUtf8());
        }
        gui = std::make_unique<GuiApp>();
        qunsetenv("ZELVAR_RELEASE_SERVER");
        dir.mark();
        if (start != Start::Register) {
            return;
        }
        gui->signInScreens();
        idle();
        screen = qobject_cast<datensatz::DatensatzScreen*>(
            sharedscreen::shared_sm().get_screen(QStringLiteral("datensatz_screen")));
        // Only now: the register has started its synchronisation, which ends without a token,
        // so that no background pass touches the files during a test.
        dir.dir().write(QStringLiteral("token.txt"), "tok");
    }

    void idle() const {
        gui->waitFor([this] { return !gui->window()->property("sliding").toBool(); });
    }
    bool shown(const QString& name) const {
        QQuickItem* item = gui->item(name);
        return item != nullptr && item->isVisible();
    }
    bool gone(const QString& name) const {
        return gui->waitFor([&] { return !shown(name); }, 20000);
    }
    // Double-clicks Max's row and waits for his record with its code (or only for the record).
    bool openRecord(bool withList = true) {
        QQuickItem* row = nullptr;
        if (!gui->waitFor([&] { return (row = gui->item(QStringLiteral("card_0"))) != nullptr; })) {
            return false;
        }
        const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mouseDClick(gui->window(), Qt::LeftButton, Qt::NoModifier, at);
        idle();
        return !withList || gui->waitFor([this] { return screen->qrRv()->count() == 1; });
    }
    // Selects Max's row, picks "Bearbeiten" from its menu and clicks into the first name.
    bool openEditor() {
        QQuickItem* row = nullptr;
        if (!gui->waitFor([&] { return (row = gui->item(QStringLiteral("card_0"))) != nullptr; })) {
            return false;
        }
        const QPoint at = row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint();
        QTest::mouseClick(gui->window(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseClick(gui->window(), Qt::RightButton, Qt::NoModifier, at);
        return gui->click(QStringLiteral("menu_bearbeiten")) &&
               gui->click(QStringLiteral("edit_Vorname"));
    }
    bool openCollectorDialog() {
        QQuickItem* card = nullptr;
        if (!gui->waitFor([&] { return (card = gui->item(QStringLiteral("qrcard_0"))); })) {
            return false;
        }
        gui->click(card->findChild<QQuickItem*>(QStringLiteral("qrcard_pencil")));
        return gui->waitFor([this] { return shown(QStringLiteral("collector_field")); });
    }
    // A click on `name` and Enter, sent while the action that the next click starts still waits
    // (a click runs its handler, and so the whole wait, before it returns).
    void pressAgainDuringWait(const QString& name) {
        QTimer::singleShot(300, gui->window(), [this, name] {
            if (QQuickItem* item = gui->item(name)) {
                gui->click(item);
            }
            gui->key(Qt::Key_Return);
        });
    }
    // Clicks `button` while another workstation holds `path` in bursts; true once the view item
    // `closes` (if named) has gone and the other workstation has ended well.
    bool clickInBursts(const QString& path, const QString& button, const QString& closes = {}) {
        Bursts bursts(path, 800ms, 4);
        if (!bursts.started()) {
            return false;
        }
        pressAgainDuringWait(button);
        return gui->click(button) && (closes.isEmpty() || gone(closes)) && bursts.finishedCleanly();
    }
    // "Hinzufügen" with every empty field of the add dialog filled with "x".
    bool fillAddDialog() {
        if (!gui->click(QStringLiteral("add_button"))) {
            return false;
        }
        for (const char* name : {"Anrede", "Vorname", "Nachname", "Strasse", "Hausnummer"}) {
            if (!gui->click(QStringLiteral("add_") + name)) {
                return false;
            }
            gui->typeText(QStringLiteral("x"));
        }
        return true;
    }
    QByteArray qrCodes() const { return dir.dir().read(QStringLiteral("qrcodes.csv")); }
    int requests(const QByteArray& method) const {
        int n = 0;
        for (const auto& request : api.requests()) {
            n += request.method == method ? 1 : 0;
        }
        return n;
    }
};

// The errors logged since mark(), without the synchronisation's, which finds no token at first.
QStringList newErrors(const RecordDir& dir) {
    QStringList errors = dir.newErrors();
    errors.removeIf(
        [](const QString& e) { return e.startsWith("Token-Datei") || e.startsWith("Kein Token"); });
    return errors;
}

// The codes that the web API registered, and how often each is in the QR-code file.
void verifyEachCreatedCodeStoredOnce(const Office& office) {
    const QByteArray file = office.qrCodes();
    int created = 0;
    for (const auto& request : office.api.requests()) {
        if (request.method != "POST") {
            continue;
        }
        ++created;
        const QByteArray uuid = QJsonDocument::fromJson(request.body)
                                    .object()
                                    .value("data")
                                    .toObject()
                                    .value("QRCode")
                                    .toString()
                                    .toUtf8();
        QVERIFY(!uuid.isEmpty());
        QCOMPARE(file.count(uuid + ";" + kMax.toUtf8()), 1);
    }
    QCOMPARE(file.count('\n'), 2 + created);
}

Reply created(std::chrono::milliseconds delay) {
    Reply r = Reply::json(R"({"data":{"attributes":{"createdAt":"2024-05-06T07:08:09.000Z"}}})");
    r.delay = delay;
    return r;
}

}  // namespace

class TestWaitingDialogs : public QObject {
    Q_OBJECT

private slots:
    void signIn_slowApi();
    void creation_slowApi();
    void collectorSave_lockInBursts();
    void detailsSave_lockInBursts();
    void refresh_slowApi();
    void registerAdd_lockInBursts();
    void registerEdit_lockInBursts();
    void lockDialogRetry_data();
    void lockDialogRetry();
    void doubleClick_data();
    void doubleClick();
};

void TestWaitingDialogs::signIn_slowApi() {
    RecordDir dir;
    dir.writeResidents(RecordDir::kResidentHeader + kMaxRow);
    dir.writeQrCodes(RecordDir::kQrHeader + kCodeRow);
    HttpPeer api;
    Reply signedIn = Reply::json(R"({"jwt":"tok","user":{"firstname":"Mark","lastname":"Bender",)"
                                 R"("telephone":"0"}})");
    signedIn.delay = 1500ms;
    api.on("POST", QStringLiteral("/api/auth/local"), signedIn);
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    ini.set(QStringLiteral("API"), QStringLiteral("url"), api.url());
    ini.save(core::kConfigFile);
    GuiApp gui;
    QVERIFY(gui.click(QStringLiteral("username_entry")));
    gui.typeText(QStringLiteral("mark"));
    QVERIFY(gui.click(QStringLiteral("password_entry")));
    gui.typeText(QStringLiteral("pw"));
    QTimer::singleShot(300, gui.window(), [&gui] {
        if (QQuickItem* button = gui.item(QStringLiteral("login_button"))) {
            gui.click(button);
        }
        gui.key(Qt::Key_Return);
    });
    QVERIFY(gui.click(QStringLiteral("login_button")));
    QVERIFY(gui.waitFor(
        [] { return sharedscreen::shared_sm().current() == QStringLiteral("main_screen"); }));
    QCOMPARE(api.requestCount(), 1);
    QCOMPARE(dir.dir().read(QStringLiteral("token.txt")), QByteArray("tok"));
}

void TestWaitingDialogs::creation_slowApi() {
    Office office;
    office.api.on("POST", QStringLiteral("/api/qr-codes"), created(1500ms));
    QVERIFY(office.openRecord());
    QVERIFY(office.gui->click(QStringLiteral("create_qr_button")));
    QVERIFY(office.gui->click(QStringLiteral("option1")));
    office.pressAgainDuringWait(QStringLiteral("create_confirm"));
    QVERIFY(office.gui->click(QStringLiteral("create_confirm")));
    QVERIFY(office.gui->waitFor([&] { return office.screen->qrRv()->count() == 2; }, 20000));
    QVERIFY(office.gone(QStringLiteral("create_confirm")));
    QCOMPARE(office.requests("POST"), 1);
    verifyEachCreatedCodeStoredOnce(office);
    QCOMPARE(newErrors(office.dir), QStringList());
}

void TestWaitingDialogs::collectorSave_lockInBursts() {
    Office office;
    QVERIFY(office.openRecord());
    QVERIFY(office.openCollectorDialog());
    QVERIFY(office.gui->click(QStringLiteral("collector_field")));
    office.gui->key(Qt::Key_A, Qt::ControlModifier);
    office.gui->typeText(QStringLiteral("Eva Roth"));
    QVERIFY(office.clickInBursts(office.dir.qrPath(), QStringLiteral("collector_save"),
                                 QStringLiteral("collector_field")));
    QVERIFY(office.gui->waitFor([&] { return office.qrCodes().contains(";gültig;Eva Roth\n"); },
                                20000));
    QCOMPARE(office.qrCodes().count('\n'), 2);
    QCOMPARE(newErrors(office.dir), QStringList());
}

void TestWaitingDialogs::detailsSave_lockInBursts() {
    Office office;
    QVERIFY(office.openRecord());
    QVERIFY(office.gui->click(QStringLiteral("edit_data_button")));
    QVERIFY(office.gui->click(QStringLiteral("value_input_2")));
    office.gui->key(Qt::Key_End);
    office.gui->typeText(QStringLiteral("-Lüdenscheidt"));
    QVERIFY(office.clickInBursts(office.dir.residentPath(), QStringLiteral("save_button")));
    QVERIFY(office.gui->waitFor([&] { return !office.screen->editMode(); }, 20000));
    QCOMPARE(office.dir.residents(),
             RecordDir::kResidentHeader +
                 QByteArray(kMaxRow).replace(";Müller;", ";Müller-Lüdenscheidt;"));
    QCOMPARE(newErrors(office.dir), QStringList());
}

void TestWaitingDialogs::refresh_slowApi() {
    Office office;
    Reply used = Reply::json(R"({"data":{"attributes":{"Status":"verwendet",)"
                             R"("updatedAt":"2024-07-08T09:10:11.000Z"}}})");
    used.delay = 1200ms;
    office.api.on("GET", QStringLiteral("/api/qr-codes/find-by-qrcode/.+"), used);
    QVERIFY(office.openRecord());
    office.pressAgainDuringWait(QStringLiteral("refresh_qr_button"));
    QVERIFY(office.gui->click(QStringLiteral("refresh_qr_button")));
    QVERIFY(office.gui->waitFor(
        [&] {
            return office.qrCodes().endsWith(
                ";2024-07-08T09:10:11.000Z;verwendet;Anwohner "
                "persönlich\r\n");
        },
        20000));
    QVERIFY(office.gui->waitFor([&] {
        return office.screen->qrRv()->entry_text(0).contains(QStringLiteral("verwendet"));
    }));
    QCOMPARE(office.requests("GET"), 1);
    QCOMPARE(newErrors(office.dir), QStringList());
}

void TestWaitingDialogs::registerAdd_lockInBursts() {
    Office office;
    QVERIFY(office.fillAddDialog());
    QVERIFY(office.clickInBursts(office.dir.residentPath(), QStringLiteral("add_save"),
                                 QStringLiteral("add_Anrede")));
    QVERIFY(office.gui->waitFor([&] { return office.dir.residents().count('\n') == 3; }, 20000));
    QTest::qWait(300);
    QVERIFY(office.dir.residents().endsWith(";x;x;x;x;x;Morlenbrück;05318\r\n"));
    QCOMPARE(office.dir.residents().count('\n'), 3);
    QCOMPARE(newErrors(office.dir), QStringList());
}

void TestWaitingDialogs::registerEdit_lockInBursts() {
    Office office;
    QVERIFY(office.openEditor());
    office.gui->key(Qt::Key_End);
    office.gui->typeText(QStringLiteral("imilian"));
    QVERIFY(office.clickInBursts(office.dir.residentPath(), QStringLiteral("edit_save"),
                                 QStringLiteral("edit_Vorname")));
    QCOMPARE(office.dir.residents(),
             RecordDir::kResidentHeader + QByteArray(kMaxRow).replace(";Max;", ";Maximilian;"));
    QCOMPARE(newErrors(office.dir), QStringList());
}

// Each lock dialog: the first attempt finds the file locked, "Erneut versuchen" then waits for
// the other workstation's bursts, and the dialog goes while its retry still waits for the
// reload that follows.
void TestWaitingDialogs::lockDialogRetry_data() {
    QTest::addColumn<QString>("action");
    QTest::newRow("creation") << "creation";
    QTest::newRow("collector save") << "collector";
    QTest::newRow("details save") << "details";
    QTest::newRow("refresh") << "refresh";
    QTest::newRow("QR list") << "list";
    QTest::newRow("register add") << "add";
}

void TestWaitingDialogs::lockDialogRetry() {
    QFETCH(QString, action);
    Office office;
    office.api.on("POST", QStringLiteral("/api/qr-codes"), created(0ms));
    office.api.on("GET", QStringLiteral("/api/qr-codes/find-by-qrcode/.+"),
                  Reply::json(R"({"data":{"attributes":{"Status":"ungültig",)"
                              R"("updatedAt":"2024-07-08T09:10:11.000Z"}}})"));
    const bool onQrFile = action != "details" && action != "add";
    const QString path = onQrFile ? office.dir.qrPath() : office.dir.residentPath();
    // Set just before the action: its next lock attempt on the file fails, once.
    bool locked = false;
    core::FileLock::setFailureHook([&](const QString& p) {
        return std::exchange(locked, locked && QFileInfo(p) != QFileInfo(path)) &&
               QFileInfo(p) == QFileInfo(path);
    });

    GuiApp& gui = *office.gui;
    if (action == "add") {
        QVERIFY(office.fillAddDialog());
        locked = true;
        QVERIFY(gui.click(QStringLiteral("add_save")));
    } else if (action == "list") {
        locked = true;
        QVERIFY(office.openRecord(false));
    } else {
        QVERIFY(office.openRecord());
        if (action == "creation") {
            QVERIFY(gui.click(QStringLiteral("create_qr_button")));
            QVERIFY(gui.click(QStringLiteral("option1")));
            locked = true;
            QVERIFY(gui.click(QStringLiteral("create_confirm")));
        } else if (action == "collector") {
            QVERIFY(office.openCollectorDialog());
            QVERIFY(gui.click(QStringLiteral("collector_field")));
            gui.key(Qt::Key_A, Qt::ControlModifier);
            gui.typeText(QStringLiteral("Eva Roth"));
            locked = true;
            QVERIFY(gui.click(QStringLiteral("collector_save")));
        } else if (action == "details") {
            QVERIFY(gui.click(QStringLiteral("edit_data_button")));
            QVERIFY(gui.click(QStringLiteral("value_input_2")));
            gui.key(Qt::Key_End);
            gui.typeText(QStringLiteral("-Lüdenscheidt"));
            locked = true;
            QVERIFY(gui.click(QStringLiteral("save_button")));
        } else if (action == "refresh") {
            locked = true;
            QVERIFY(gui.click(QStringLiteral("refresh_qr_button")));
        }
    }
    QVERIFY(gui.waitFor([&] { return office.shown(QStringLiteral("locked_retry")); }, 20000));
    QVERIFY(!locked);
    Bursts bursts(path, 700ms, 5);
    QVERIFY(bursts.started());
    office.pressAgainDuringWait(QStringLiteral("locked_retry"));
    QVERIFY(gui.click(QStringLiteral("locked_retry")));
    QVERIFY(bursts.finishedCleanly());
    // The record screen's list and refresh keep their lock dialog open after a good retry, and
    // a failed write leaves the list's own one behind as well.
    // A dialog that is already on its way out (the one whose retry was pressed) needs no click.
    for (int i = 0; i < 3 && office.shown(QStringLiteral("locked_cancel")); ++i) {
        gui.click(QStringLiteral("locked_cancel"));
        QTest::qWait(300);
    }
    QVERIFY(office.gone(QStringLiteral("locked_retry")));

    const QByteArray qr = office.qrCodes();
    if (action == "creation") {
        QCOMPARE(office.requests("POST"), 1);
        verifyEachCreatedCodeStoredOnce(office);
        QVERIFY(gui.waitFor([&] { return office.screen->qrRv()->count() == 2; }));
    } else if (action == "collector") {
        QVERIFY2(
            qr.contains(kCode.toUtf8() + ";" + kMax.toUtf8() +
                        ";2024-03-01T14:07:09.123Z;kein Aktualisierungsdatum;gültig;Eva Roth\n"),
            qr.constData());
    } else if (action == "refresh") {
        // Its lock dialog is the list's: trying again loads the list, the refresh is not rerun.
        QCOMPARE(qr, RecordDir::kQrHeader + kCodeRow);
        QVERIFY(gui.waitFor([&] { return office.screen->qrRv()->count() == 1; }));
    } else if (action == "list") {
        QVERIFY(gui.waitFor([&] { return office.screen->qrRv()->count() == 1; }));
    } else if (action == "details") {
        QCOMPARE(office.dir.residents(),
                 RecordDir::kResidentHeader +
                     QByteArray(kMaxRow).replace(";Müller;", ";Müller-Lüdenscheidt;"));
    } else if (action == "add") {
        QVERIFY(office.dir.residents().endsWith(";x;x;x;x;x;Morlenbrück;05318\r\n"));
        QCOMPARE(office.dir.residents().count('\n'), 3);
    }
    if (action != "refresh" && action != "list") {
        QCOMPARE(qr.count('\n') + office.dir.residents().count('\n'),
                 action == "creation" || action == "add" ? 5 : 4);
    }
}

// Every dialog action pressed twice 80 ms apart, as a double click, while the web API answers at
// once and no file is locked for long: the first press has done the action before the second
// arrives, and the dialog is still on the screen (fading out, or open after the action). The action
// runs once. Where a second run would write the same again, another workstation changes the file
// between the presses, and that change must survive.
void TestWaitingDialogs::doubleClick_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("enter");  // Enter twice instead of two clicks
    for (const char* action : {"sign-in", "creation", "register add", "register edit", "update",
                               "register lock retry", "creation lock retry"}) {
        QTest::addRow("%s, clicks", action) << QString(action) << false;
        QTest::addRow("%s, Enter", action) << QString(action) << true;
    }
    for (const char* action :
         {"details save", "collector save", "refresh", "settings", "certificate print", "exit",
          "register plus"}) {
        QTest::addRow("%s, clicks", action) << QString(action) << false;
    }
}

void TestWaitingDialogs::doubleClick() {
    QFETCH(QString, action);
    QFETCH(bool, enter);
    Office office(action == "settings" || action == "sign-in" ? Office::Start::SignIn
                  : action == "update" ? Office::Start::UpdateOffered
                                       : Office::Start::Register);
    GuiApp& gui = *office.gui;
    office.api.on("POST", QStringLiteral("/api/qr-codes"), created(0ms));
    office.api.on("GET", QStringLiteral("/api/qr-codes/find-by-qrcode/.+"),
                  Reply::json(R"({"data":{"attributes":{"Status":"verwendet",)"
                              R"("updatedAt":"2024-07-08T09:10:11.000Z"}}})"));
    FakePlatform platform;
    platform.startResult = false;  // the dashboard goes on after a failed hand-over
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    // Set just before the first press: its first lock attempt on the file fails, once.
    QString lockedPath;
    core::FileLock::setFailureHook([&](const QString& p) {
        if (lockedPath.isEmpty() || QFileInfo(p) != QFileInfo(lockedPath)) {
            return false;
        }
        lockedPath.clear();
        return true;
    });
    // Another workstation rewrites a file between the two presses.
    std::function<void()> between;
    const auto changeFile = [&](const QString& name, const QByteArray& from, const QByteArray& to) {
        between = [&office, name, from, to] {
            QByteArray content = office.dir.dir().read(name);
            QVERIFY2(content.contains(from), content.constData());
            office.dir.dir().write(name, content.replace(from, to));
        };
    };
    const auto pressTwice = [&](const QString& button) {
        if (enter) {
            gui.key(Qt::Key_Return);
            if (between) {
                between();
            }
            QTest::qWait(80);
            gui.key(Qt::Key_Return);
            return true;
        }
        QQuickItem* item = nullptr;
        if (!gui.waitFor([&] {
                item = gui.item(button);
                return item != nullptr && item->isVisible() &&
                       !gui.window()->property("sliding").toBool();
            })) {
            return false;
        }
        // Near the button's upper left: the part that stays under the pointer while a dialog,
        // whose buttons sit at its lower right, shrinks towards its middle as it closes.
        testsupport::doubleClickItem(item, {item->width() / 4, item->height() / 4}, 80ms, between);
        return true;
    };
    const auto createDialog = [&] {
        if (!office.openRecord() || !gui.click(QStringLiteral("create_qr_button"))) {
            return false;
        }
        if (!enter) {
            return gui.click(QStringLiteral("option1"));
        }
        if (!gui.click(QStringLiteral("option2")) || !gui.click(QStringLiteral("name_field"))) {
            return false;
        }
        gui.typeText(QStringLiteral("Eva Roth"));
        return true;
    };
    // The resident file as the action and the other workstation leave it, where both change it.
    QByteArray residents = RecordDir::kResidentHeader + kMaxRow;

    if (action == "sign-in") {
        office.api.on("POST", QStringLiteral("/api/auth/local"),
                      Reply::json(R"({"jwt":"tok","user":{"firstname":"Mark",)"
                                  R"("lastname":"Bender","telephone":"0"}})"));
        QVERIFY(gui.click(QStringLiteral("username_entry")));
        gui.typeText(QStringLiteral("mark"));
        QVERIFY(gui.click(QStringLiteral("password_entry")));
        gui.typeText(QStringLiteral("pw"));
        QVERIFY(pressTwice(QStringLiteral("login_button")));
    } else if (action == "register plus") {
        // An opener: the second press must not close the dialog that the first one opened.
        QVERIFY(pressTwice(QStringLiteral("add_button")));
    } else if (action == "creation") {
        QVERIFY(createDialog());
        QVERIFY(pressTwice(QStringLiteral("create_confirm")));
    } else if (action == "register add") {
        QVERIFY(office.fillAddDialog());
        QVERIFY(pressTwice(QStringLiteral("add_save")));
    } else if (action == "register edit") {
        QVERIFY(office.openEditor());
        gui.key(Qt::Key_End);
        gui.typeText(QStringLiteral("imilian"));
        changeFile(RecordDir::kFile, ";Hauptstraße;", ";Nebenweg;");
        residents.replace(";Max;", ";Maximilian;").replace(";Hauptstraße;", ";Nebenweg;");
        QVERIFY(pressTwice(QStringLiteral("edit_save")));
    } else if (action == "update") {
        QVERIFY(gui.waitFor([&] {
            QObject* dialog = gui.object(QStringLiteral("update_dialog"));
            return dialog != nullptr && dialog->property("opened").toBool();
        }));
        QVERIFY(pressTwice(QStringLiteral("update_start")));
    } else if (action == "register lock retry") {
        QVERIFY(office.fillAddDialog());
        lockedPath = office.dir.residentPath();
        QVERIFY(gui.click(QStringLiteral("add_save")));
        QVERIFY(gui.waitFor([&] { return office.shown(QStringLiteral("locked_retry")); }));
        QVERIFY(pressTwice(QStringLiteral("locked_retry")));
    } else if (action == "creation lock retry") {
        QVERIFY(createDialog());
        lockedPath = office.dir.qrPath();
        QVERIFY(gui.click(QStringLiteral("create_confirm")));
        QVERIFY(gui.waitFor([&] { return office.shown(QStringLiteral("locked_retry")); }));
        QVERIFY(pressTwice(QStringLiteral("locked_retry")));
    } else if (action == "details save") {
        QVERIFY(office.openRecord());
        QVERIFY(gui.click(QStringLiteral("edit_data_button")));
        QVERIFY(gui.click(QStringLiteral("value_input_2")));
        gui.key(Qt::Key_End);
        gui.typeText(QStringLiteral("-Lüdenscheidt"));
        changeFile(RecordDir::kFile, ";Hauptstraße;", ";Nebenweg;");
        residents.replace(";Müller;", ";Müller-Lüdenscheidt;")
            .replace(";Hauptstraße;", ";Nebenweg;");
        QVERIFY(pressTwice(QStringLiteral("save_button")));
    } else if (action == "collector save") {
        QVERIFY(office.openRecord());
        QVERIFY(office.openCollectorDialog());
        QVERIFY(gui.click(QStringLiteral("collector_field")));
        gui.key(Qt::Key_A, Qt::ControlModifier);
        gui.typeText(QStringLiteral("Eva Roth"));
        changeFile(QStringLiteral("qrcodes.csv"), ";Eva Roth\n", ";Ida Kern\n");
        QVERIFY(pressTwice(QStringLiteral("collector_save")));
    } else if (action == "refresh") {
        QVERIFY(office.openRecord());
        QVERIFY(pressTwice(QStringLiteral("refresh_qr_button")));
    } else if (action == "settings") {
        QVERIFY(gui.click(QStringLiteral("settings_button")));
        QVERIFY(gui.click(QStringLiteral("https_proxy_field")));
        gui.typeText(QStringLiteral("http://127.0.0.1:3128"));
        between = [] {
            core::IniFile ini = core::IniFile::load(core::kConfigFile);
            ini.set(QStringLiteral("PROXY"), QStringLiteral("http"), QStringLiteral("changed"));
            ini.save(core::kConfigFile);
        };
        QVERIFY(pressTwice(QStringLiteral("settings_save")));
    } else if (action == "certificate print") {
        CertificateDir::installAssets(office.dir.dir().path());
        QVERIFY(office.openRecord());
        QQuickItem* card = nullptr;
        QVERIFY(gui.waitFor([&] { return (card = gui.item(QStringLiteral("qrcard_0"))); }));
        gui.click(card->findChild<QQuickItem*>(QStringLiteral("qrcard_check")));
        QVERIFY(office.screen->qrRv()->is_ticked(0));
        QVERIFY(gui.click(QStringLiteral("generate_pdf_button")));
        QVERIFY(pressTwice(QStringLiteral("pdf_print")));
    } else if (action == "exit") {
        gui.key(Qt::Key_F4, Qt::AltModifier);
        QVERIFY(pressTwice(QStringLiteral("exit_quit")));
    }
    QStringList errors = newErrors(office.dir);
    if (action == "sign-in") {
        QVERIFY(gui.waitFor(
            [] { return sharedscreen::shared_sm().current() == QStringLiteral("main_screen"); }));
        QCOMPARE(office.requests("POST"), 1);
    } else if (action == "register plus") {
        QTest::qWait(300);
        QVERIFY(office.shown(QStringLiteral("add_save")));
    } else if (action == "creation" || action == "creation lock retry") {
        QCOMPARE(office.requests("POST"), 1);
        verifyEachCreatedCodeStoredOnce(office);
    } else if (action == "register add" || action == "register lock retry") {
        QCOMPARE(office.dir.residents().count('\n'), 3);
        if (action == "register lock retry") {
            VERIFY_ONE_ERROR(errors, QStringLiteral("cannot lock "));
            errors.clear();
        }
    } else if (action == "register edit" || action == "details save") {
        QCOMPARE(office.dir.residents(), residents);
    } else if (action == "update") {
        QCOMPARE(platform.callsOf(FakePlatform::Kind::StartProcess).size(), 1);
        VERIFY_ONE_ERROR(errors, QStringLiteral("Fehler beim Starten des Updaters: "));
        errors.clear();
    } else if (action == "collector save") {
        QVERIFY2(office.qrCodes().endsWith(";gültig;Ida Kern\n"), office.qrCodes().constData());
    } else if (action == "refresh") {
        QCOMPARE(office.requests("GET"), 1);
        // A press that is no part of the double click runs it again.
        QVERIFY(gui.click(QStringLiteral("refresh_qr_button")));
        QCOMPARE(office.requests("GET"), 2);
    } else if (action == "settings") {
        const core::IniFile ini = core::IniFile::load(core::kConfigFile);
        QCOMPARE(ini.get(QStringLiteral("PROXY"), QStringLiteral("http")),
                 QStringLiteral("changed"));
        QCOMPARE(ini.get(QStringLiteral("PROXY"), QStringLiteral("https")),
                 QStringLiteral("http://127.0.0.1:3128"));
    } else if (action == "certificate print") {
        QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenFile).size(), 1);
        QVERIFY(gui.click(QStringLiteral("pdf_print")));
        QCOMPARE(platform.callsOf(FakePlatform::Kind::OpenFile).size(), 2);
    } else if (action == "exit") {
        QCOMPARE(stopped.count(), 1);
    }
    QCOMPARE(errors, QStringList());
}

QTEST_MAIN(TestWaitingDialogs)
#include "tst_waitingdialogs.moc"
