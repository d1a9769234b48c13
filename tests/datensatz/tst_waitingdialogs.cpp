// Every dialog action that waits, through the real QML, as an office network makes it wait: a web
// API that answers after a second or more and another workstation that holds the shared file's
// lock in bursts. The dialog's view closes while its handler still waits; the process must stay
// alive, a second click during the wait must not start a second action, and what was asked for is
// stored exactly once.
#include "fixture.h"

#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "datensatz/datensatzscreen.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/httppeer.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QProcess>
#include <QQuickItem>
#include <QtTest>

#include <chrono>
#include <functional>
#include <utility>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace std::chrono_literals;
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

// Max in the register with one code, the web API a peer, signed in and on the register.
struct Office {
    mutable RecordDir dir;
    HttpPeer api;
    std::unique_ptr<GuiApp> gui;
    datensatz::DatensatzScreen* screen = nullptr;

    Office() {
        dir.writeResidents(RecordDir::kResidentHeader + kMaxRow);
        dir.writeQrCodes(RecordDir::kQrHeader + kCodeRow);
        core::IniFile ini = core::IniFile::load(core::kConfigFile);
        ini.set(QStringLiteral("API"), QStringLiteral("url"), api.url());
        ini.save(core::kConfigFile);
        gui = std::make_unique<GuiApp>();
        dir.mark();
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

QTEST_MAIN(TestWaitingDialogs)
#include "tst_waitingdialogs.moc"
