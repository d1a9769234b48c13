/*
 * Tests the sign-in screen end to end: config.ini points API.url at a local HttpPeer that answers
 * the POST to /api/auth/local, and GuiApp types into the real fields and clicks the login button.
 * After the click, each test waits on the shared screen manager's current screen, on the snackbar
 * text or on the error log. It then checks the request the peer received, token.txt and its mode,
 * the USER values in config.ini and what StdoutCapture saw. working_screens is swapped for
 * TestScreen factories so a success can reach main_screen, except where a test puts a real screen
 * back. Two tests run the built main executable in a folder prepared by installAssets.
 */
#include "core/config.h"
#include "core/logtext.h"
#include "datensatz/datensatzscreen.h"
#include "datensatz/fixture.h"
#include "datensatz/recordconfig.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/errortext.h"
#include "support/guiapp.h"
#include "support/httppeer.h"
#include "support/otheruser.h"
#include "support/stdoutcapture.h"
#include "support/testscreen.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <sys/stat.h>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// The default config with only API.url replaced, serialized. Tests write it as config.ini so that
// the sign-in posts to the given peer.
QByteArray configWithUrl(const QString& url) {
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("API"), QStringLiteral("url"), url);
    return ini.serialize();
}

// Parses config.ini again on each call, so it sees what the app wrote after the sign-in. Values
// come back trimmed, which is why blanks in the user name are checked on the raw line instead.
QString value(const WorkDir& dir, const char* section, const char* key) {
    return core::IniFile::parse(dir.read(QStringLiteral("config.ini")))
        .value(QString::fromLatin1(section), QString::fromLatin1(key));
}

// `main` runs in its installation folder, next to res/.
void installAssets(const WorkDir& dir) {
    // Copies the two images from the source tree named by ZELVAR_SOURCE_DIR into res/img of the
    // work folder.
    QDir().mkpath(dir.file(QStringLiteral("res/img")));
    for (const char* name : {"logo.png", "icon.png"}) {
        QFile::copy(qEnvironmentVariable("ZELVAR_SOURCE_DIR") + "/res/img/" + name,
                    dir.file(QStringLiteral("res/img/") + name));
    }
    // `main` does not start without the certificate's faces.
    const QString fonts = QStringLiteral("res/fonts/Expletus_Sans/");
    QDir().mkpath(dir.file(fonts));
    for (const char* face : {"Regular", "Bold", "Italic", "BoldItalic"}) {
        // One file per face, for example ExpletusSans-Bold.ttf for Bold.
        const QString file = fonts + QStringLiteral("ExpletusSans-%1.ttf").arg(face);
        QFile::copy(qEnvironmentVariable("ZELVAR_SOURCE_DIR") + '/' + file, dir.file(file));
    }
}

// Working screens that always build: a sign-in can end on main_screen.
std::vector<shell::WorkingScreen> testScreens() {
    // Each entry pairs a screen name with a factory that builds a new TestScreen on each call.
    return {{QStringLiteral("main_screen"), [] { return new TestScreen; }},
            {QStringLiteral("statistik_screen"), [] { return new TestScreen; }},
            {QStringLiteral("datensatz_screen"), [] { return new TestScreen; }}};
}

// Each entry is clicked before typing so the text lands in that field. With remember set, the
// checkbox is clicked once, which toggles it from its start state; otherwise it is left alone.
void signIn(GuiApp& gui, const QString& user, const QString& password, bool remember) {
    QVERIFY(gui.click(QStringLiteral("username_entry")));
    gui.typeText(user);
    QVERIFY(gui.click(QStringLiteral("password_entry")));
    gui.typeText(password);
    if (remember) {
        QVERIFY(gui.click(QStringLiteral("remember_username")));
    }
    QVERIFY(gui.click(QStringLiteral("login_button")));
}

// Snackbar texts the tests wait for: kFailed after a refusal (status 400, 401 or 201), kUnexpected
// after an error raised during the sign-in.
const QString kFailed =
    QStringLiteral("Anmeldung fehlgeschlagen. Bitte überprüfen Sie Ihre Anmeldedaten.");
const QString kUnexpected =
    QStringLiteral("Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
// The sign-in screen gives the window its caption; no later screen changes it.
const QString kCaption = QStringLiteral("Dashboard Zelvar - Anmeldung");

}  // namespace

// Each slot ending in _data fills rows that QTest runs one by one through the slot of the same
// name.
class SignInTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartInEmptyFolder();
    void mainKeepsAnExistingLog();
    void rememberedUserName();
    void successStoresTokenNamesAndChoice();
    void successWithoutRememberClearsName();
    void tokenLinkIsReplacedNotWrittenThrough_data();
    void tokenLinkIsReplacedNotWrittenThrough();
    void failures_data();
    void failures();
    void tokenMaskedWhereBodyShown_data();
    void tokenMaskedWhereBodyShown();
    void loneSurrogateInNameStoredAsReplacement_data();
    void loneSurrogateInNameStoredAsReplacement();
    void namesMadeOfReferences_data();
    void namesMadeOfReferences();
    void unexpectedErrors_data();
    void unexpectedErrors();
    void redirectedSignIn_data();
    void redirectedSignIn();
    void redirectAsCurlReadsIt_data();
    void redirectAsCurlReadsIt();
    void enterSignsInOnlyFromPasswordField();
    void screenCreationFailure_data();
    void screenCreationFailure();
    void unreadableConfigAtStart();
    void captionStaysThroughEveryScreen();
};

// Runs the built executable with --self-test in a folder that holds only the assets. It must exit
// with code 0 within 30 seconds and leave an empty log.txt; the GUI is then started in-process to
// check the first screen.
void SignInTest::firstStartInEmptyFolder() {
    WorkDir dir;
    installAssets(dir);
    // `main` itself creates log.txt empty.
    QProcess main;
    main.setWorkingDirectory(dir.path());
    main.start(QStringLiteral(ZELVAR_MAIN_EXECUTABLE), {QStringLiteral("--self-test")});
    QVERIFY(main.waitForFinished(30000));
    QCOMPARE(main.exitCode(), 0);
    QVERIFY(dir.exists(QStringLiteral("log.txt")));
    QCOMPARE(dir.read(QStringLiteral("log.txt")), QByteArray());

    GuiApp gui;
    QQuickItem* user = gui.item(QStringLiteral("username_entry"));
    QVERIFY(user != nullptr);
    // Nothing is remembered, so focus starts in the user-name field and the checkbox is unticked.
    QVERIFY(gui.waitFor([&] { return user->hasActiveFocus(); }));
    QCOMPARE(gui.item(QStringLiteral("remember_username"))->property("checked").toBool(), false);
    QCOMPARE(user->property("text").toString(), QString());
    QCOMPARE(gui.window()->title(), kCaption);
    gui.shot(QStringLiteral("signin"));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("login_screen"));
    // TextInput.Password: the characters are masked.
    QCOMPARE(gui.item(QStringLiteral("password_entry"))->property("echoMode").toInt(), 2);
}

// A log.txt that already exists must come back byte for byte: the self-test neither truncates it
// nor adds to it.
void SignInTest::mainKeepsAnExistingLog() {
    WorkDir dir;
    installAssets(dir);
    dir.write(QStringLiteral("log.txt"), "2024-01-01 10:00:00 - ERROR - alt\n");
    QProcess main;
    main.setWorkingDirectory(dir.path());
    main.start(QStringLiteral(ZELVAR_MAIN_EXECUTABLE), {QStringLiteral("--self-test")});
    QVERIFY(main.waitForFinished(30000));
    QCOMPARE(main.exitCode(), 0);
    QCOMPARE(dir.read(QStringLiteral("log.txt")),
             QByteArray("2024-01-01 10:00:00 - ERROR - alt\n"));
}

void SignInTest::rememberedUserName() {
    WorkDir dir;
    core::IniFile ini = core::defaultConfig();
    // The stored value is "yes" rather than "True", and the checkbox still shows ticked, so this
    // spelling is read as true too.
    ini.set(QStringLiteral("USER"), QStringLiteral("remember"), QStringLiteral("yes"));
    ini.set(QStringLiteral("USER"), QStringLiteral("username"), QStringLiteral("anna.m"));
    dir.write(QStringLiteral("config.ini"), ini.serialize());

    GuiApp gui;
    QCOMPARE(gui.item(QStringLiteral("username_entry"))->property("text").toString(),
             QStringLiteral("anna.m"));
    QCOMPARE(gui.item(QStringLiteral("remember_username"))->property("checked").toBool(), true);
    QQuickItem* password = gui.item(QStringLiteral("password_entry"));
    // With a remembered name, focus goes straight to the password field.
    QVERIFY(gui.waitFor([&] { return password->hasActiveFocus(); }));
}

void SignInTest::successStoresTokenNamesAndChoice() {
    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"),
            Reply::json(R"({"jwt":"eyJ.tok.en","user":{"firstname":"Jörg","lastname":"Weiß",)"
                        R"("telephone":"0711 123"}})"));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));
    // An old token with the other-read bit set. Afterwards the file must be owner read/write only,
    // so the write does not keep the old mode.
    dir.write(QStringLiteral("token.txt"), "old");
    QFile::setPermissions(dir.file(QStringLiteral("token.txt")), QFileDevice::ReadOwner |
                                                                     QFileDevice::WriteOwner |
                                                                     QFileDevice::ReadOther);

    GuiApp gui;
    gui.app().working_screens = testScreens;
    // The user name has blanks around it and the password holds % and &, to check how the form is
    // encoded.
    signIn(gui, QStringLiteral(" anna "), QStringLiteral("g%h&eim"), true);

    QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
    QCOMPARE(peer.requestCount(), 1);
    const ReceivedRequest request = peer.requests().constFirst();
    // The form is URL-encoded and the name is sent untrimmed: each blank becomes %20, % becomes
    // %25 and & becomes %26.
    QCOMPARE(request.body, QByteArray("identifier=%20anna%20&password=g%25h%26eim"));
    // The sign-in request carries no Authorization header.
    QCOMPARE(request.header("Authorization"), QByteArray());

    QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("eyJ.tok.en"));
    // 0x7077 keeps the owner (0x7000), group (0x0070) and other (0x0007) bits and drops the
    // process-dependent user bits (0x0700). Only ReadOwner|WriteOwner (0x6000) may remain.
    QCOMPARE(QFile::permissions(dir.file(QStringLiteral("token.txt"))) & 0x7077,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(value(dir, "USER", "firstname"), QStringLiteral("Jörg"));
    QCOMPARE(value(dir, "USER", "lastname"), QStringLiteral("Weiß"));
    QCOMPARE(value(dir, "USER", "telephone"), QStringLiteral("0711 123"));
    // The remember choice is written as True, whatever spelling the file held before.
    QCOMPARE(value(dir, "USER", "remember"), QStringLiteral("True"));
    // Stored as typed; the reader trims, so look at the raw line.
    QVERIFY(dir.read(QStringLiteral("config.ini")).contains("username =  anna \r\n"));
    // After a success the two other screens are registered as well as main_screen.
    QVERIFY(sharedscreen::shared_sm().has_screen(QStringLiteral("statistik_screen")));
    QVERIFY(sharedscreen::shared_sm().has_screen(QStringLiteral("datensatz_screen")));
    QCOMPARE(gui.log(), QStringList());
    QVERIFY(gui.waitFor([&] {
        QQuickItem* caption = gui.item(QStringLiteral("caption_main_screen"));
        return caption != nullptr && caption->isVisible();
    }));
}

// The file starts with remember True, a user name and a first name. Unticking the box and signing
// in must store False, empty the user name and clear the first name, because the answer carries no
// user.
void SignInTest::successWithoutRememberClearsName() {
    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json(R"({"jwt":"t"})"));
    core::IniFile ini = core::IniFile::parse(configWithUrl(peer.url()));
    ini.set(QStringLiteral("USER"), QStringLiteral("remember"), QStringLiteral("True"));
    ini.set(QStringLiteral("USER"), QStringLiteral("username"), QStringLiteral("old"));
    ini.set(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Alt"));
    dir.write(QStringLiteral("config.ini"), ini.serialize());

    GuiApp gui;
    gui.app().working_screens = testScreens;
    QVERIFY(gui.click(QStringLiteral("remember_username")));  // untick
    QVERIFY(gui.click(QStringLiteral("password_entry")));
    gui.typeText(QStringLiteral("pw"));
    QVERIFY(gui.click(QStringLiteral("login_button")));

    QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
    QCOMPARE(value(dir, "USER", "remember"), QStringLiteral("False"));
    QCOMPARE(value(dir, "USER", "username"), QString());
    // An answer without `user`: the names are stored empty.
    QCOMPARE(value(dir, "USER", "firstname"), QString());
}

void SignInTest::tokenLinkIsReplacedNotWrittenThrough_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("token");  // token.txt afterwards
    QTest::newRow("answer with a token") << QByteArray(R"({"jwt":"neu"})") << QByteArray("neu");
    // Without a jwt, token.txt still replaces the link, as an empty file.
    QTest::newRow("answer without a token") << QByteArray(R"({"user":{}})") << QByteArray();
}

// Another user who may write the working folder links token.txt to a file of this user. The
// sign-in puts a token file of its own in the link's place, readable by its owner only; the
// linked file keeps its content and its mode.
void SignInTest::tokenLinkIsReplacedNotWrittenThrough() {
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, token);
    // Creating the link as another account needs root, so other runs skip both rows.
    if (!canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json(answer));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));
    QVERIFY(QDir().mkdir(dir.file(QStringLiteral("own"))));
    const QString notes = dir.file(QStringLiteral("own/notizen.txt"));
    dir.write(QStringLiteral("own/notizen.txt"), "Notizen\n");
    // 0644 on the linked file and 0777 on the folder let the nobody account place its link. The
    // later check expects these same 0644 bits to be unchanged.
    QCOMPARE(::chmod(QFile::encodeName(notes).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString failed =
        symlinkAs(QStringLiteral("nobody"), notes, dir.file(QStringLiteral("token.txt")));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));

    GuiApp gui;
    gui.app().working_screens = testScreens;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), false);

    QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
    // The file behind the link keeps its text and its 0644 mode
    // (ReadOwner|WriteOwner|ReadGroup|ReadOther).
    QCOMPARE(dir.read(QStringLiteral("own/notizen.txt")), QByteArray("Notizen\n"));
    QCOMPARE(QFile::permissions(notes) & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadGroup |
                                                     QFileDevice::ReadOther);
    const QFileInfo written(dir.file(QStringLiteral("token.txt")));
    // token.txt is now a regular file in the link's place, holding the row's token, with
    // owner-only mode.
    QVERIFY(!written.isSymLink());
    QVERIFY(written.isFile());
    QCOMPARE(dir.read(QStringLiteral("token.txt")), token);
    QCOMPARE(QFile::permissions(written.filePath()) & 0x7077,
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void SignInTest::failures_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("snackbar");
    QTest::addColumn<QStringList>("log");   // records, in order; "*" ends a prefix
    QTest::addColumn<QByteArray>("token");  // token.txt afterwards ("old" = untouched)
    QTest::addColumn<bool>("namesStored");
    QTest::addColumn<bool>("signedIn");

    // A status other than 200 shows kFailed, writes no log record and leaves the old token.
    QTest::newRow("wrong credentials")
        << 400 << QByteArray(R"({"error":"Invalid"})") << 0 << kFailed << QStringList()
        << QByteArray("old") << false << false;
    QTest::newRow("401") << 401 << QByteArray("{}") << 0 << kFailed << QStringList()
                         << QByteArray("old") << false << false;
    // 201 counts as a refusal even though its body holds a token and a user.
    QTest::newRow("201 is no success")
        << 201 << QByteArray(R"({"jwt":"x","user":{}})") << 0 << kFailed << QStringList()
        << QByteArray("old") << false << false;
    // The peer answers after 3000 ms; the test lowers the sign-in timeout to 500 ms so the
    // time-out comes first.
    QTest::newRow("time-out") << 200 << QByteArray(R"({"jwt":"x"})") << 3000
                              << QStringLiteral(
                                     "Netzwerk-Timeout. Bitte überprüfen Sie Ihre "
                                     "Internetverbindung.")
                              << QStringList{QStringLiteral("Netzwerk-Timeout aufgetreten")}
                              << QByteArray("old") << false << false;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>kaputt</html>") << 0
                              << QStringLiteral(
                                     "Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.")
                              << QStringList{QStringLiteral("Failed to decode JSON from response."),
                                             QStringLiteral("<html>kaputt</html>")}
                              << QByteArray("old") << false << false;
    // The token is written before the user part fails, so token.txt holds "neu" although the
    // sign-in does not complete.
    QTest::newRow("user null") << 200 << QByteArray(R"({"jwt":"neu","user":null})") << 0
                               << kUnexpected
                               << QStringList{QStringLiteral("Fehler bei der Anmeldung: *")}
                               << QByteArray("neu") << false << false;
    QTest::newRow("name not a text")
        << 200 << QByteArray(R"({"jwt":"neu","user":{"firstname":7}})") << 0 << kUnexpected
        << QStringList{QStringLiteral("Fehler bei der Anmeldung: *")} << QByteArray("neu") << false
        << false;
    // Valid JSON, only not an object: no decode failure.
    QTest::newRow("JSON null") << 200 << QByteArray("null") << 0 << kUnexpected
                               << QStringList{QStringLiteral("Fehler bei der Anmeldung: *")}
                               << QByteArray("old") << false << false;
    // No token of the last user is left for the next one: the file ends up empty.
    QTest::newRow("no jwt") << 200 << QByteArray(R"({"user":{"firstname":"A"}})") << 0 << QString()
                            << QStringList{QStringLiteral(
                                   "Fehler beim Speichern des Tokens: Das Token ist kein Text.")}
                            << QByteArray() << true << true;
    QTest::newRow("jwt not a text")
        << 200 << QByteArray(R"({"jwt":{"t":1},"user":{"firstname":"A"}})") << 0 << QString()
        << QStringList{QStringLiteral("Fehler beim Speichern des Tokens: Das Token ist kein Text.")}
        << QByteArray() << true << true;
    // Padding of core::kMaxAnswerSize blanks plus the JSON around it makes the body larger than
    // the cap. The sign-in fails and the old token stays.
    QTest::newRow("answer over the size cap")
        << 200 << R"({"jwt":"neu","pad":")" + QByteArray(core::kMaxAnswerSize, ' ') + R"("})" << 0
        << kUnexpected
        << QStringList{QStringLiteral(
               "Fehler bei der Anmeldung: Die Antwort ist größer als 4 MiB.")}
        << QByteArray("old") << false << false;
}

void SignInTest::failures() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(QString, snackbar);
    QFETCH(QStringList, log);
    QFETCH(QByteArray, token);
    QFETCH(bool, namesStored);
    QFETCH(bool, signedIn);

    WorkDir dir;
    HttpPeer peer;
    // Bodies starting with '<' are served as plain text and all others as JSON; of these rows,
    // only "not JSON" starts that way.
    Reply reply = body.startsWith('<') ? Reply::text(body, status) : Reply::json(body, status);
    reply.delay = std::chrono::milliseconds(delayMs);
    peer.on("POST", QStringLiteral("/api/auth/local"), reply);
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));
    // An old token with mode 0644, so a rewrite shows both in the content and in the mode.
    dir.write(QStringLiteral("token.txt"), "old");
    QFile::setPermissions(dir.file(QStringLiteral("token.txt")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ReadGroup | QFileDevice::ReadOther);

    GuiApp gui;
    gui.app().working_screens = testScreens;
    // Short only where the answer is meant to come too late: a 4 MiB answer takes its time on a
    // loaded machine.
    if (delayMs > 0) {
        // The default timeout applies everywhere else.
        gui.app().sign_in_timeout = std::chrono::milliseconds(500);
    }
    // Capture starts before the sign-in so the status line and the body printed on failure are
    // caught.
    StdoutCapture out;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), true);

    // An empty snackbar column means the row expects none, and nothing is waited for here.
    if (!snackbar.isEmpty()) {
        QVERIFY(gui.waitFor([&] { return gui.snackbarText() == snackbar; }));
        gui.shot(QStringLiteral("snackbar-") + QTest::currentDataTag());
    }
    const QStringList written = gui.log();
    QCOMPARE(written.size(), log.size());
    for (int i = 0; i < log.size(); ++i) {
        const QString expected = log[i];
        // An entry ending in '*' is a prefix. For example, "Fehler bei der Anmeldung: *" matches
        // any record containing " - ERROR - Fehler bei der Anmeldung: " followed by anything; all
        // other entries must end the record.
        if (expected.endsWith(QLatin1Char('*'))) {
            QVERIFY2(written[i].contains(" - ERROR - " + expected.chopped(1)),
                     qPrintable(written[i]));
        } else {
            QVERIFY2(written[i].endsWith(" - ERROR - " + expected), qPrintable(written[i]));
        }
    }
    QCOMPARE(dir.read(QStringLiteral("token.txt")), token);
    // Any row whose token is not "old" had token.txt rewritten, so it must be owner read/write
    // only.
    if (token != "old") {
        // Rewritten, also when emptied: readable by its owner only.
        QCOMPARE(QFile::permissions(dir.file(QStringLiteral("token.txt"))) & 0x7077,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Only rows whose answer carries firstname "A" can store it. The others expect anything else,
    // which is why namesStored is checked as a comparison.
    QCOMPARE(value(dir, "USER", "firstname") == QStringLiteral("A"), namesStored);
    // signIn ticked remember in every row, but True is stored only when the sign-in completes; a
    // failure leaves False.
    QCOMPARE(value(dir, "USER", "remember"),
             signedIn ? QStringLiteral("True") : QStringLiteral("False"));
    QCOMPARE(sharedscreen::shared_sm().current(),
             signedIn ? QStringLiteral("main_screen") : QStringLiteral("login_screen"));
    // For a refusal, standard output holds the status line and the body with its token masked by
    // core::logtext::maskToken.
    if (status != 200) {
        QVERIFY(out.lines().contains(QStringLiteral("Error: Received status code %1").arg(status)));
        // The body as it came, its token masked (tokenMaskedWhereBodyShown looks closer).
        QVERIFY(out.lines().contains(QString::fromUtf8(core::logtext::maskToken(body))));
    }
    if (!signedIn) {
        // The fields keep their texts for the next try.
        QCOMPARE(gui.item(QStringLiteral("username_entry"))->property("text").toString(),
                 QStringLiteral("anna"));
        QCOMPARE(gui.item(QStringLiteral("password_entry"))->property("text").toString(),
                 QStringLiteral("pw"));
    }
}

// A body that the log or the console shows keeps everything but the token: a server that sends
// Latin-1 names makes its success a decode failure, and a refusal may carry a token too.
void SignInTest::tokenMaskedWhereBodyShown_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown");  // the body's record (200) or line on standard output

    // The raw byte is not valid UTF-8, so the 200 answer fails to decode. The body is logged with
    // U+FFFD in that byte's place and *** in place of the token's string.
    QTest::newRow("200, Latin-1 name, token")
        << 200 << QByteArray("{\"jwt\":\"eyJ.geheim\",\"user\":{\"lastname\":\"Wei\xdf\"}}")
        << u"{\"jwt\":\"***\",\"user\":{\"lastname\":\"Wei\uFFFD\"}}"_qs;
    // Escaped quotes inside the token do not end the masked text, a blank before the colon is
    // kept, and the nested jwt is masked too.
    QTest::newRow("200, Latin-1 name, two tokens, escaped quotes")
        << 200
        << QByteArray(
               "{\"jwt\" : \"eyJ.\\\"geheim\\\"\", \"alt\":{\"jwt\":\"geheim2\"}, "
               "\"n\":\"\xe9\"}")
        << u"{\"jwt\" : \"***\", \"alt\":{\"jwt\":\"***\"}, \"n\":\"\uFFFD\"}"_qs;
    QTest::newRow("200, Latin-1 name, no token: as it was")
        << 200 << QByteArray("{\"user\":{\"lastname\":\"Wei\xdf\",\"x\":\"\\\"\"}}")
        << u"{\"user\":{\"lastname\":\"Wei\uFFFD\",\"x\":\"\\\"\"}}"_qs;
    // Keys written with escapes still count as jwt, and a value that is no string is replaced
    // whole by *** without quotes.
    QTest::newRow("200, Latin-1 name, escaped names, a token that is no text")
        << 200
        << QByteArray(
               "{\"\\jwt\":{\"t\":\"eyJ.geheim\"},\"a\":[{\"\\u006awt\":42}],"
               "\"n\":\"\xe9\"}")
        << u"{\"\\jwt\":***,\"a\":[{\"\\u006awt\":***}],\"n\":\"\uFFFD\"}"_qs;
    // A refusal body is shown on standard output. Its array value is replaced whole, and the
    // escaped key is matched as jwt.
    QTest::newRow("400, escaped name, the token in an array")
        << 400 << QByteArray(R"({"error":"Invalid","j\wt":["eyJ.geheim"]})")
        << QStringLiteral(R"({"error":"Invalid","j\wt":***})");
    QTest::newRow("400, token") << 400 << QByteArray(R"({"error":"Invalid","jwt":"eyJ.geheim"})")
                                << QStringLiteral(R"({"error":"Invalid","jwt":"***"})");
    QTest::newRow("401, two tokens, escaped quotes")
        << 401 << QByteArray(R"({"jwt":"eyJ.\"geheim\\","data":[{"jwt" :"geheim2"}]})")
        << QStringLiteral(R"({"jwt":"***","data":[{"jwt" :"***"}]})");
}

void SignInTest::tokenMaskedWhereBodyShown() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);

    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json(body, status));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));

    GuiApp gui;
    gui.app().working_screens = testScreens;
    StdoutCapture out;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), false);

    // A 200 body that fails to decode gives two records, the failure and then the masked body. A
    // refusal gives no record, the status line and the masked body on standard output.
    if (status == 200) {
        QVERIFY(gui.waitFor([&] {
            return gui.snackbarText() ==
                   QStringLiteral("Ein Fehler ist aufgetreten. Bitte versuchen Sie es erneut.");
        }));
        const QStringList written = gui.log();
        QCOMPARE(written.size(), 2);
        QVERIFY2(written[0].endsWith(" - ERROR - Failed to decode JSON from response."),
                 qPrintable(written[0]));
        QVERIFY2(written[1].endsWith(" - ERROR - " + shown), qPrintable(written[1]));
    } else {
        QVERIFY(gui.waitFor([&] { return gui.snackbarText() == kFailed; }));
        QCOMPARE(gui.log(), QStringList());
        QVERIFY(out.lines().contains(QStringLiteral("Error: Received status code %1").arg(status)));
        QVERIFY2(out.lines().contains(shown), qPrintable(out.lines().join('\n')));
    }
    // The secret text appears in neither log.txt nor standard output.
    QVERIFY(!dir.read(QStringLiteral("log.txt")).contains("geheim"));
    QVERIFY(!out.lines().join('\n').contains(QStringLiteral("geheim")));
    // No sign-in completed, so token.txt was never created.
    QVERIFY(!dir.exists(QStringLiteral("token.txt")));
}

// config.ini cannot hold half a surrogate pair, which JSON lets an answer send: the name keeps
// U+FFFD in its place, and the sign-in completes.
void SignInTest::loneSurrogateInNameStoredAsReplacement_data() {
    QTest::addColumn<QByteArray>("firstname");  // JSON text
    QTest::addColumn<QByteArray>("lastname");
    QTest::addColumn<QString>("storedFirst");
    QTest::addColumn<QString>("storedLast");

    // Each lone half becomes one U+FFFD, wherever it sits and in whatever order.
    QTest::newRow("high half in the first name")
        << QByteArray(R"("J\ud800rg")") << QByteArray(R"("Weiß")") << u"J\uFFFDrg"_qs
        << QStringLiteral("Weiß");
    QTest::newRow("low half in the last name, high half at its end")
        << QByteArray(R"("Anna")") << QByteArray(R"("\udc00Wei\ud83d")") << QStringLiteral("Anna")
        << u"\uFFFDWei\uFFFD"_qs;
    QTest::newRow("halves in the wrong order")
        << QByteArray(R"("\ude00\ud83d")") << QByteArray(R"("B")") << u"\uFFFD\uFFFD"_qs
        << QStringLiteral("B");
    // A well-formed pair decodes to a single code point and is stored unchanged.
    QTest::newRow("a whole pair stays") << QByteArray(R"("\ud83d\ude00")") << QByteArray(R"("B")")
                                        << u"\U0001F600"_qs << QStringLiteral("B");
}

void SignInTest::loneSurrogateInNameStoredAsReplacement() {
    QFETCH(QByteArray, firstname);
    QFETCH(QByteArray, lastname);
    QFETCH(QString, storedFirst);
    QFETCH(QString, storedLast);

    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"),
            Reply::json(R"({"jwt":"eyJ.t","user":{"firstname":)" + firstname + R"(,"lastname":)" +
                        lastname + R"(,"telephone":"0711"}})"));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));

    GuiApp gui;
    gui.app().working_screens = testScreens;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), true);

    QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
    // A replaced half is no error: nothing is logged and the token and telephone are stored as
    // sent.
    QCOMPARE(gui.log(), QStringList());
    QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("eyJ.t"));
    QCOMPARE(value(dir, "USER", "firstname"), storedFirst);
    QCOMPARE(value(dir, "USER", "lastname"), storedLast);
    QCOMPARE(value(dir, "USER", "telephone"), QStringLiteral("0711"));
    QCOMPARE(value(dir, "USER", "username"), QStringLiteral("anna"));
}

// Names are stored as the answer gives them, references of config.ini's dialect included. The
// record screen reads them back at once, while it is created: that read ends, with the names or
// with the error of a value that would expand past its bound, and the sign-in completes.
void SignInTest::namesMadeOfReferences_data() {
    QTest::addColumn<QString>("telephone");
    QTest::addColumn<QString>("error");  // empty: the names read back empty

    // Reference by reference, a read of these names would take 8 * 10^12 steps.
    QTest::newRow("references to references to an empty user name")
        << QStringLiteral("%(username)s").repeated(20000) << QString();
    // Here each of 20000 %(lastname)s expands to 20000 %(telephone)s, and each of those to eight
    // characters. That is 20000 × 20000 × 8 characters, far past the 65536 bound, so the read
    // stops with this error.
    QTest::newRow("references to a telephone number")
        << QStringLiteral("0711 123")
        << QStringLiteral(
               "Value substitution of option 'firstname' in section 'USER' exceeds "
               "65536 characters");
}

void SignInTest::namesMadeOfReferences() {
    QFETCH(QString, telephone);
    QFETCH(QString, error);

    WorkDir dir;
    HttpPeer peer;
    QJsonObject user;
    // The first name refers to the last name, and the last name refers to the telephone, which
    // comes from the row.
    user.insert(QStringLiteral("firstname"), QStringLiteral("%(lastname)s").repeated(20000));
    user.insert(QStringLiteral("lastname"), QStringLiteral("%(telephone)s").repeated(20000));
    user.insert(QStringLiteral("telephone"), telephone);
    peer.on("POST", QStringLiteral("/api/auth/local"),
            Reply::json(QJsonDocument(QJsonObject{{QStringLiteral("jwt"), QStringLiteral("t")},
                                                  {QStringLiteral("user"), user}})
                            .toJson(QJsonDocument::Compact)));
    core::IniFile ini = core::IniFile::parse(configWithUrl(peer.url()));
    // path_qrcodes points at a CSV with only its header line, so the real record screen has data
    // to load while it is created.
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"),
            dir.file(QStringLiteral("qrcodes.csv")));
    dir.write(QStringLiteral("config.ini"), ini.serialize());
    dir.write(QStringLiteral("qrcodes.csv"), "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n");

    GuiApp gui;
    // Only the last factory, datensatz_screen, builds the real DatensatzScreen; the other two stay
    // TestScreens.
    gui.app().working_screens = [] {
        std::vector<shell::WorkingScreen> screens = testScreens();
        screens.back().create = [] { return new datensatz::DatensatzScreen; };
        return screens;
    };
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), false);

    QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
    // The record screen is registered even when its read of the names failed.
    QVERIFY(sharedscreen::shared_sm().has_screen(QStringLiteral("datensatz_screen")));
    QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("t"));
    if (error.isEmpty()) {
        QCOMPARE(gui.log(), QStringList());
        // A fresh read of the stored names gives empty texts with no error.
        const datensatz::Config config = datensatz::read_config();
        QCOMPARE(config.firstname, QString());
        QCOMPARE(config.lastname, QString());
        return;
    }
    const QStringList written = gui.log();
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().endsWith(" - ERROR - Fehler beim Laden der QR-Code-Daten: " + error),
             qPrintable(written.first()));
    // Reading the config again throws core::IniError with the same text, so the bound holds
    // outside the screen too.
    QCOMPARE(errorOf<core::IniError>([] { datensatz::read_config(); }), error);
}

void SignInTest::unexpectedErrors_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QStringList>("log");

    // Nothing accepts connections on refusedPort, so the POST fails before any answer.
    QTest::newRow("no connection")
        << configWithUrl(QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()))
        << QStringList{QStringLiteral("Fehler bei der Anmeldung: ")};
    // The config lacks PROXY.https and the USER and DATABASE sections. The row expects a
    // config-load record followed by a sign-in record.
    core::IniFile noHttps =
        core::IniFile::parse("[API]\r\nurl = http://127.0.0.1:9\r\n\r\n[PROXY]\r\nhttp = \r\n\r\n");
    QTest::newRow("config without PROXY.https")
        << noHttps.serialize()
        << QStringList{QStringLiteral("Fehler beim Laden der Konfiguration: "),
                       QStringLiteral("Fehler bei der Anmeldung: ")};
}

void SignInTest::unexpectedErrors() {
    QFETCH(QByteArray, config);
    QFETCH(QStringList, log);

    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), config);
    GuiApp gui;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), false);
    // Both rows end in kUnexpected.
    QVERIFY(gui.waitFor([&] { return gui.snackbarText() == kUnexpected; }));
    const QStringList written = gui.log();
    QCOMPARE(written.size(), log.size());
    for (int i = 0; i < log.size(); ++i) {
        QVERIFY2(written[i].contains(" - ERROR - " + log[i]), qPrintable(written[i]));
    }
    // No token file appears and config.ini is not rewritten.
    QVERIFY(!dir.exists(QStringLiteral("token.txt")));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), config);
}

// The password goes only to the origin of API.url: a redirect elsewhere fails like a broken
// connection, and the other server never sees the form.
void SignInTest::redirectedSignIn_data() {
    QTest::addColumn<QString>("target");  // "same", "other host", "other port", "other scheme"
    QTest::addColumn<bool>("signedIn");

    // Only a redirect to the same origin completes the sign-in; another host, port or scheme is
    // refused.
    QTest::newRow("same origin") << "same" << true;
    QTest::newRow("other host") << "other host" << false;
    QTest::newRow("other port") << "other port" << false;
    QTest::newRow("other scheme") << "other scheme" << false;
}

void SignInTest::redirectedSignIn() {
    QFETCH(QString, target);
    QFETCH(bool, signedIn);

    WorkDir dir;
    HttpPeer origin;
    HttpPeer other;
    const Reply success = Reply::json(R"({"jwt":"neu","user":{"firstname":"A"}})");
    // The Location for this row is built from the target kind and the two peers' addresses.
    const QString location =
        redirectLocation(target, origin, other, QStringLiteral("/api/auth/moved"));
    // 307 keeps the method and body, so a followed redirect is a second POST carrying the same
    // form.
    origin.on("POST", QStringLiteral("/api/auth/local"), Reply::redirect(location.toUtf8(), 307));
    origin.on("POST", QStringLiteral("/api/auth/moved"), success);
    other.on("POST", QStringLiteral("/api/auth/moved"), success);
    dir.write(QStringLiteral("config.ini"), configWithUrl(origin.url()));
    dir.write(QStringLiteral("token.txt"), "old");

    GuiApp gui;
    gui.app().working_screens = testScreens;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("geheim"), false);

    if (signedIn) {
        QVERIFY(gui.waitFor([] { return sharedscreen::shared_sm().current() == "main_screen"; }));
        // The last request on origin is the followed POST, with the unchanged form.
        QCOMPARE(origin.requests().constLast().body, QByteArray("identifier=anna&password=geheim"));
        QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("neu"));
        return;
    }
    QVERIFY(gui.waitFor([&] { return gui.snackbarText() == kUnexpected; }));
    const QStringList written = gui.log();
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().contains(" - ERROR - Fehler bei der Anmeldung: Redirect refused"),
             qPrintable(written.first()));
    // On a refusal, origin saw only the first POST and the other peer nothing.
    QCOMPARE(origin.requestCount(), 1);
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("old"));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("login_screen"));
}

// What decides a redirect is the Location that curl itself goes to, however the answer spells
// the others: the form never reaches another server, and token.txt stays as it was.
void SignInTest::redirectAsCurlReadsIt_data() {
    QTest::addColumn<QByteArray>("locations");  // "%1" stands for the other server's address

    // A header with a blank before the colon, followed by a Location that names the other server.
    QTest::newRow("name with a blank before the colon")
        << QByteArray("Location : /api/auth/moved\r\nLocation: %1/api/auth/moved\r\n");
    // An empty Location whose value continues on a folded line, followed by a Location that names
    // the other server.
    QTest::newRow("empty Location folded onto a second line")
        << QByteArray("Location:\r\n /api/auth/moved\r\nLocation: %1/api/auth/moved\r\n");
}

void SignInTest::redirectAsCurlReadsIt() {
    QFETCH(QByteArray, locations);

    WorkDir dir;
    HttpPeer other;
    other.on("POST", QStringLiteral("/api/auth/moved"), Reply::json(R"({"jwt":{}})"));
    // The raw head is built with %1 replaced by the other peer's address. Its Content-Length of 0
    // and Connection: close end the answer after the headers.
    const QByteArray head = "HTTP/1.1 307 Temporary Redirect\r\n" +
                            QString::fromLatin1(locations).arg(other.url()).toLatin1() +
                            "Content-Length: 0\r\nConnection: close\r\n\r\n";
    // RawPeer answers every request with these same bytes.
    RawPeer origin([&head](const QByteArray&) { return head; });
    dir.write(QStringLiteral("config.ini"), configWithUrl(origin.url()));
    dir.write(QStringLiteral("token.txt"), "old");

    GuiApp gui;
    gui.app().working_screens = testScreens;
    signIn(gui, QStringLiteral("anna"), QStringLiteral("geheim"), false);

    QVERIFY(gui.waitFor([&] { return gui.snackbarText() == kUnexpected; }));
    const QStringList written = gui.log();
    QCOMPARE(written.size(), 1);
    QVERIFY2(written.first().contains(" - ERROR - Fehler bei der Anmeldung: Redirect refused"),
             qPrintable(written.first()));
    // Exactly one request line reached origin, so the redirect was not followed back to origin
    // either.
    QCOMPARE(origin.requestLines(), QList<QByteArray>{"POST /api/auth/local HTTP/1.1"});
    QCOMPARE(other.requestCount(), 0);
    QCOMPARE(dir.read(QStringLiteral("token.txt")), QByteArray("old"));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("login_screen"));
}

void SignInTest::enterSignsInOnlyFromPasswordField() {
    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json("{}", 401));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));

    GuiApp gui;
    QQuickItem* user = gui.item(QStringLiteral("username_entry"));
    QVERIFY(gui.waitFor([&] { return user->hasActiveFocus(); }));
    gui.typeText(QStringLiteral("anna"));
    // Return in the user-name field must not send anything; 100 ms gives a wrongly started request
    // time to arrive.
    gui.key(Qt::Key_Return);
    QTest::qWait(100);
    QCOMPARE(peer.requestCount(), 0);

    // Tab moves on to the password field instead of typing a tab.
    gui.key(Qt::Key_Tab);
    QVERIFY(gui.item(QStringLiteral("password_entry"))->hasActiveFocus());
    QCOMPARE(user->property("text").toString(), QStringLiteral("anna"));
    gui.typeText(QStringLiteral("pw"));
    // Return in the password field sends the form once.
    gui.key(Qt::Key_Return);
    QVERIFY(gui.waitFor([&] { return peer.requestCount() == 1; }));
    QCOMPARE(peer.requests().constFirst().body, QByteArray("identifier=anna&password=pw"));
}

void SignInTest::screenCreationFailure_data() {
    QTest::addColumn<int>("failing");  // index of the screen whose constructor throws
    QTest::addColumn<QString>("current");
    // Screens are built in list order, so every screen before the failing index is registered.
    // With DatensatzScreen (index 2) failing, main_screen and statistik_screen exist and the
    // switch still succeeds.
    QTest::newRow("DatensatzScreen") << 2 << QStringLiteral("main_screen");
    QTest::newRow("StatistikScreen") << 1 << QStringLiteral("main_screen");
    QTest::newRow("MainScreen") << 0 << QStringLiteral("login_screen");
}

void SignInTest::screenCreationFailure() {
    QFETCH(int, failing);
    QFETCH(QString, current);
    WorkDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json(R"({"jwt":"t"})"));
    dir.write(QStringLiteral("config.ini"), configWithUrl(peer.url()));

    GuiApp gui;
    const QStringList names = {QStringLiteral("main_screen"), QStringLiteral("statistik_screen"),
                               QStringLiteral("datensatz_screen")};
    gui.app().working_screens = [&] {
        std::vector<shell::WorkingScreen> screens;
        for (int i = 0; i < names.size(); ++i) {
            // The factory for the failing index throws, and all others build a TestScreen.
            screens.push_back({names[i], [i, failing]() -> Screen* {
                                   if (i == failing) {
                                       throw std::runtime_error("Datei fehlt");
                                   }
                                   return new TestScreen;
                               }});
        }
        return screens;
    };
    signIn(gui, QStringLiteral("anna"), QStringLiteral("pw"), false);
    // The wait ends at the first error record; the checks below need it to be the screens' error.
    QVERIFY(gui.waitFor([&] { return !gui.log().isEmpty(); }));

    SharedScreenManager& sm = sharedscreen::shared_sm();
    QCOMPARE(sm.current(), current);
    for (int i = 0; i < names.size(); ++i) {
        // has_screen must be true exactly for the indices below failing. For failing 1 that is
        // main_screen only.
        QCOMPARE(sm.has_screen(names[i]), i < failing);
    }
    QStringList expected = {
        QStringLiteral("Fehler beim Initialisieren der Bildschirme: Datei fehlt")};
    if (failing == 0) {
        // Without the register the switch fails too, and the user stays to try again.
        expected.append(QStringLiteral("Fehler bei der Anmeldung: "));
        QVERIFY(gui.waitFor([&] { return gui.snackbarText() == kUnexpected; }));
    }
    const QStringList written = gui.log();
    QCOMPARE(written.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(written[i].contains(" - ERROR - " + expected[i]), qPrintable(written[i]));
    }
}

void SignInTest::unreadableConfigAtStart() {
    WorkDir dir;
    // The USER section appears twice. Reading the file fails at start, so the snackbar asks for a
    // restart and the remember box stays unticked even though the file holds True.
    dir.write(QStringLiteral("config.ini"), "[USER]\r\nremember = True\r\n[USER]\r\n");
    GuiApp gui;
    QVERIFY(gui.waitFor([&] {
        return gui.snackbarText() ==
               QStringLiteral(
                   "Ein unerwarteter Fehler ist aufgetreten. Bitte starten Sie die "
                   "Anwendung erneut.");
    }));
    // fullLog is searched here, and exactly one start-failure record must be present.
    QVERIFY(gui.fullLog().filter(" - ERROR - Fehler beim Start der Anwendung: ").size() == 1);
    QCOMPARE(gui.item(QStringLiteral("remember_username"))->property("checked").toBool(), false);
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("login_screen"));
}

void SignInTest::captionStaysThroughEveryScreen() {
    RecordDir dir;
    HttpPeer peer;
    peer.on("POST", QStringLiteral("/api/auth/local"), Reply::json(R"({"jwt":"t"})"));
    // Loads the config file already in place and repoints only API.url at the peer.
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    ini.set(QStringLiteral("API"), QStringLiteral("url"), peer.url());
    ini.save(core::kConfigFile);
    const QByteArray owner = "5d1f0b7e-3c2a-4e6b-9f80-1a2b3c4d5e6f";
    // One resident and one QR code share the same owner id, so the main screen lists a card and
    // the record screen a QR card.
    dir.writeResidents(RecordDir::kResidentHeader + owner +
                       ";Frau;Eva;Roth;Am Markt;3;Morlenbrück;05318\r\n");
    dir.writeQrCodes(RecordDir::kQrHeader + "c0de0000-0000-4000-8000-000000000000;" + owner +
                     ";2024-03-01T14:07:09.123Z;kein Aktualisierungsdatum;gültig;\r\n");

    // The real screens and their views, reached as a user reaches them.
    GuiApp gui;
    // Waits until the named screen is current, the item exists and is visible, and the window's
    // sliding property is false, so no screen change is still running.
    const auto shows = [&gui](const char* screen, const char* item) {
        return gui.waitFor([&] {
            QQuickItem* found = gui.item(QString::fromLatin1(item));
            return sharedscreen::shared_sm().current() == QLatin1String(screen) &&
                   found != nullptr && found->isVisible() &&
                   !gui.window()->property("sliding").toBool();
        });
    };
    QVERIFY(shows("login_screen", "login_button"));
    QCOMPARE(gui.window()->title(), kCaption);

    signIn(gui, QStringLiteral("eva"), QStringLiteral("pw"), false);
    QVERIFY(shows("main_screen", "card_0"));
    QCOMPARE(gui.window()->title(), kCaption);

    QVERIFY(gui.click(QStringLiteral("sidebar_statistik_screen")));
    QVERIFY(shows("statistik_screen", "data_table"));
    QCOMPARE(gui.window()->title(), kCaption);

    QVERIFY(gui.click(QStringLiteral("sidebar_main_screen")));
    QVERIFY(shows("main_screen", "card_0"));
    QQuickItem* row = gui.item(QStringLiteral("card_0"));
    // A double click at the centre of card_0 opens the record screen.
    QTest::mouseDClick(gui.window(), Qt::LeftButton, Qt::NoModifier,
                       row->mapToScene(row->boundingRect().center()).toPoint());
    QVERIFY(shows("datensatz_screen", "qrcard_0"));
    QCOMPARE(gui.window()->title(), kCaption);
    // The whole walk through the real screens writes no error record.
    QCOMPARE(gui.log(), QStringList());
}

QTEST_MAIN(SignInTest)
#include "tst_signin.moc"
