/*
 * Tests the updater window through UpdaterApp, from the QML status line and progress bar to the
 * files left under inst/ and whether the main program restarts. Each test builds a Fixture that
 * makes inst/updater in a work directory, builds and exposes the window, and records every change
 * of status text or progress as a Status pair. Tests then write config.ini and a release archive,
 * serve the archive from an HttpPeer named through ZELVAR_RELEASE_SERVER, and call on_start or
 * install_update. They check the recorded pairs, the displayed label and bar, the logged messages,
 * the files, and FakePlatform's recorded StartDetached calls.
 */
#include "core/displaytext.h"
#include "core/errorlog.h"
#include "download.h"
#include "support/fakeplatform.h"
#include "support/httppeer.h"
#include "support/loggedmessages.h"
#include "support/smalldisk.h"
#include "support/workdir.h"
#include "support/zipfixture.h"
#include "updaterapp.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// Links the statically built QML plugin so the window's QML types are registered before UpdaterApp
// builds it.
Q_IMPORT_QML_PLUGIN(ZelvarUpdaterPlugin)

using namespace testsupport;

namespace {

// One recorded pair; the defaulted == lets QCOMPARE and QList::contains match whole pairs, and the
// QTest::toString below prints them when a comparison fails.
struct Status {
    QString text;
    int progress;
    bool operator==(const Status&) const = default;
};

// The installation folder inst/ with the updater folder inst/updater/, and the updater's window.
struct Fixture {
    WorkDir dir;
    // Declared after dir, so dir is already constructed when its path is taken; reordering the
    // members would read an unconstructed WorkDir.
    QString inst = dir.file(QStringLiteral("inst"));
    QString updaterFolder = inst + QStringLiteral("/updater");
    std::unique_ptr<UpdaterApp> app;
    QList<Status> shown;

    // The error log is reset and set up again before the app exists, so messages from an earlier
    // test never reach this one's loggedMessages.
    Fixture() {
        QDir().mkpath(updaterFolder);
        core::resetErrorLogForTests();
        core::setupErrorLog();
        app = std::make_unique<UpdaterApp>(updaterFolder);
        app->build();
        // Only warns: a test on a headless platform still runs, although screenshots and item
        // lookups may then see an unexposed window.
        if (!QTest::qWaitForWindowExposed(app->window())) {
            qWarning("the updater window was not exposed");
        }
        UpdaterScreen* screen = app->root();
        // Connected only after build, so the initial text is not recorded and shown.first() is the
        // first change. Both signals call record, so one update that changes text and value can
        // append two pairs. Tests therefore check first, last or contains, never the whole list.
        QObject::connect(screen, &UpdaterScreen::status_textChanged, screen, [this] { record(); });
        QObject::connect(screen, &UpdaterScreen::progress_valueChanged, screen,
                         [this] { record(); });
    }
    // The app is destroyed while the error log is still set up; only then is the log reset for the
    // next test.
    ~Fixture() {
        app.reset();
        core::resetErrorLogForTests();
    }

    // Reads the screen object's properties, while label and bar read the QML items, so comparing
    // the two checks that the window shows what the screen holds.
    void record() { shown.append({app->root()->status_text(), app->root()->progress_value()}); }
    QString label() const { return item("status_label")->property("text").toString(); }
    // The bar's value is a double; rounding lets 29.6 compare equal to 30.
    int bar() const { return qRound(item("progress_bar")->property("value").toDouble()); }
    QQuickItem* item(const char* name) const { return find(app->window()->contentItem(), name); }
    // Depth-first search that returns the first item, in pre-order, whose objectName matches, or
    // nullptr when none does.
    static QQuickItem* find(QQuickItem* item, const char* name) {
        if (item->objectName() == QLatin1String(name)) {
            return item;
        }
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = find(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    void shot(const QString& name) const {
        // Screenshots are taken only when this variable is set and non-empty; otherwise shot does
        // nothing.
        const QString shots = qEnvironmentVariable("ZELVAR_SHOTS_DIR");
        if (!shots.isEmpty()) {
            app->window()->grabWindow().save(QDir(shots).filePath(name + ".png"));
        }
    }
};

// Whether the status line shows a failed download: the logged failure (cut as the window cuts
// it), or the download's failure status where the download posted none of its own.
bool showsDownloadFailure(const QString& label, const WorkDir& dir) {
    // An empty log always counts as no failure shown, even when the label equals kStatusNoLength.
    const QStringList log = loggedMessages(dir);
    return !log.isEmpty() &&
           (label == updater::kStatusNoLength || label == core::displayText(log.last()));
}

const QString kConfig = QStringLiteral("inst/config.ini");
// A config whose PROXY entries are empty, with CRLF line ends.
const QByteArray kDirectConfig = "[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n";

// The release server's address for the updater, for one test.
struct ReleaseServerEnv {
    // The variable is set for the object's lifetime and removed in the destructor, not restored to
    // any earlier value.
    explicit ReleaseServerEnv(const QString& url) {
        qputenv("ZELVAR_RELEASE_SERVER", url.toUtf8());
    }
    ~ReleaseServerEnv() { qunsetenv("ZELVAR_RELEASE_SERVER"); }
};

}  // namespace

namespace QTest {
template <>
char* toString(const Status& s) {
    // QTest frees the returned string with delete[], which matches qstrdup's allocation; the text
    // reads as "(status, progress)".
    return qstrdup(QStringLiteral("(%1, %2)").arg(s.text).arg(s.progress).toUtf8().constData());
}
}  // namespace QTest

// Each private slot runs as one test; a slot ending in _data supplies the rows for the slot of the
// same name.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void statusLineAndBarFollowTheScreen();
    void wholeRunInstallsAndRestarts();
    void withoutConfigNothingIsRequested();
    void failedDownloadIsShown_data();
    void failedDownloadIsShown();
    void failedInstallationStaysOnScreen_data();
    void failedInstallationStaysOnScreen();
    void closingDuringDownloadWaitsAndInstallsNothing();
};

void WindowTest::statusLineAndBarFollowTheScreen() {
    Fixture f;
    QCOMPARE(f.label(), QStringLiteral("Überprüfung auf Updates..."));
    QCOMPARE(f.bar(), 0);

    f.app->root()->update_status(updater::kStatusDownloading, 30);
    QCOMPARE(f.label(), updater::kStatusDownloading);
    QCOMPARE(f.bar(), 30);
    f.shot(QStringLiteral("updater_downloading"));

    // Called with text only, so the bar keeps 30; the markup must appear literally because the
    // label's textFormat is PlainText.
    f.app->root()->update_status(QStringLiteral("<b>kein</b> Markup"));
    QCOMPARE(f.label(), QStringLiteral("<b>kein</b> Markup"));
    QCOMPARE(f.item("status_label")->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(f.bar(), 30);
}

void WindowTest::wholeRunInstallsAndRestarts() {
    Fixture f;
    QDir().mkpath(f.inst);
    f.dir.write(kConfig, kDirectConfig);
    f.dir.write(QStringLiteral("inst/main"), "old");
    const QString zip = f.dir.file(QStringLiteral("release.zip"));
    // A release archive with a single 10000-byte main under the top folder
    // zelvar_dashboard_release/.
    writeZip(zip, {{QStringLiteral("zelvar_dashboard_release/main"), QByteArray(10000, 'm')}});
    QFile zipFile(zip);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    HttpPeer peer;
    peer.on("GET", updater::kArchivePath, Reply(200, zipFile.readAll(), "application/zip"));
    ReleaseServerEnv env(peer.url());
    FakePlatform platform;
    QSignalSpy stopped(f.app.get(), &UpdaterApp::stopped);

    f.app->on_start();
    // Runs the event loop for up to 10000 ms until stopped is emitted.
    QVERIFY(stopped.wait(10000));
    QCOMPARE(f.shown.first(), (Status{updater::kStatusConnecting, 0}));
    QVERIFY(f.shown.contains(Status{updater::kStatusInstalling, 50}));
    QCOMPARE(
        f.shown.last(),
        (Status{QStringLiteral("Update abgeschlossen. Anwendung wird neu gestartet..."), 100}));
    QCOMPARE(f.dir.read(QStringLiteral("inst/main")), QByteArray(10000, 'm'));
    QVERIFY(!f.dir.exists(QStringLiteral("inst/updater/master.zip")));
    QVERIFY(!f.dir.exists(QStringLiteral("inst/updater/update_temp")));
    QCOMPARE(platform.callsOf(FakePlatform::Kind::StartDetached).size(), 1);
    // The restart runs the cleaned inst/main path, i.e. the file the archive just replaced.
    QCOMPARE(platform.calls.first().program, QDir::cleanPath(f.inst + "/main"));
    QVERIFY(!f.app->window()->isVisible());
    QCOMPARE(loggedMessages(f.dir), QStringList());
}

// No config.ini is written, so loading the proxy settings fails, no request reaches the peer, and
// the log holds exactly two failures.
void WindowTest::withoutConfigNothingIsRequested() {
    Fixture f;
    HttpPeer peer;
    ReleaseServerEnv env(peer.url());

    f.app->on_start();
    f.app->waitForWorker();
    // The failure reaches the label through the event loop, so QTRY_VERIFY2 retries with events
    // processed until it shows or its timeout passes.
    QTRY_VERIFY2(showsDownloadFailure(f.label(), f.dir), qPrintable(f.label()));
    QCOMPARE(f.bar(), 0);
    QCOMPARE(peer.requestCount(), 0);
    QVERIFY(!f.dir.exists(QStringLiteral("inst/updater/master.zip")));
    const QStringList log = loggedMessages(f.dir);
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[0].startsWith(QStringLiteral("Fehler beim Laden der Proxy-Einstellungen: ")),
             qPrintable(log[0]));
    QVERIFY2(log[1].startsWith(QStringLiteral("Fehler beim Download und der Installation: ")),
             qPrintable(log[1]));
}

void WindowTest::failedDownloadIsShown_data() {
    QTest::addColumn<bool>("serverListens");
    // cutAfter is -1 in rows that keep the connection open, and bar is the progress expected once
    // the failure is shown.
    QTest::addColumn<QByteArray>("contentLength");  // empty: the body's own
    QTest::addColumn<qint64>("cutAfter");
    QTest::addColumn<int>("bar");

    QTest::newRow("no server listening") << false << QByteArray() << qint64(-1) << 0;
    QTest::newRow("Content-Length not a number") << true << QByteArray("zehn") << qint64(-1) << 0;
    // The 20000-byte body is broken after 12288 bytes; the bar must then stay at 30.
    QTest::newRow("connection broken during the body")
        << true << QByteArray() << qint64(3 * 4096) << 30;
}

void WindowTest::failedDownloadIsShown() {
    QFETCH(bool, serverListens);
    QFETCH(QByteArray, contentLength);
    QFETCH(qint64, cutAfter);
    QFETCH(int, bar);
    Fixture f;
    f.dir.write(kConfig, kDirectConfig);
    HttpPeer peer;
    Reply reply(200, QByteArray(20000, 'z'), "application/zip");
    if (!contentLength.isEmpty()) {
        reply.headers.append({"Content-Length", contentLength});
    }
    reply.cutAfter = cutAfter;
    peer.on("GET", updater::kArchivePath, reply);
    // With serverListens false, the release server points at a port where connections are refused.
    ReleaseServerEnv env(serverListens ? peer.url()
                                       : QStringLiteral("http://127.0.0.1:%1").arg(refusedPort()));
    QSignalSpy stopped(f.app.get(), &UpdaterApp::stopped);

    f.app->on_start();
    f.app->waitForWorker();
    QTRY_VERIFY2(showsDownloadFailure(f.label(), f.dir), qPrintable(f.label()));
    QCOMPARE(f.bar(), bar);
    f.shot(QStringLiteral("updater_download_failed_") +
           QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    // Keeps the event loop running so a late installation or stop would show in the checks below.
    QTest::qWait(1500);  // past the moment an installation would start
    QCOMPARE(f.label(), f.app->root()->status_text());
    QVERIFY(showsDownloadFailure(f.label(), f.dir));
    QVERIFY(f.app->window()->isVisible());
    QCOMPARE(stopped.count(), 0);
}

void WindowTest::failedInstallationStaysOnScreen_data() {
    QTest::addColumn<QByteArray>("archive");  // used when `members` is empty
    QTest::addColumn<QList<ZipMember>>("members");
    QTest::addColumn<QString>("installedFile");  // made below inst/
    QTest::addColumn<bool>("cut");
    // Any value of freeLeft that is zero or more mounts a 16 MiB file system on inst/ and fills it
    // until only freeLeft bytes stay free.
    QTest::addColumn<qint64>("freeLeft");  // >= 0: inst/ is a small disk with this much free
    const QString top = QStringLiteral("zelvar_dashboard_release/");
    const QList<ZipMember> newMain{{top + "main", "new"}, {top + "version.txt", "2.0"}};

    QTest::newRow("not a zip archive")
        << QByteArray("Not found.") << QList<ZipMember>{} << QString() << false << qint64(-1);
    QTest::newRow("no top folder")
        << QByteArray() << QList<ZipMember>{{"zelvar_dashboard-master/main", "new"}} << QString()
        << false << qint64(-1);
    // The resident file that config.ini names by default, where the release has a file.
    QTest::newRow("a file in the way that must stay")
        << QByteArray() << newMain + QList<ZipMember>{{top + "G:", "a file"}}
        << QStringLiteral("G:/datenbank.csv") << false << qint64(-1);
    // The second member's name is "../" followed by 2000 characters, so the logged failure is
    // longer than the label may show and must be cut.
    QTest::newRow("a failure longer than the window")
        << QByteArray()
        << QList<ZipMember>{{top + "main", "new"}, {"../" + QString(2000, 'x'), "x"}} << QString()
        << true << qint64(-1);
    // 256 << 10 makes main 262144 bytes, and 2 << 20 leaves 2097152 bytes free on the small disk.
    QTest::newRow("a disk too full for the release")
        << QByteArray()
        << QList<ZipMember>{{top + "main", QByteArray(256 << 10, 'n')},
                            {top + "version.txt", "2.0"}}
        << QStringLiteral("main") << false << qint64(2 << 20);
}

void WindowTest::failedInstallationStaysOnScreen() {
    QFETCH(QByteArray, archive);
    QFETCH(QList<ZipMember>, members);
    QFETCH(QString, installedFile);
    QFETCH(bool, cut);
    QFETCH(qint64, freeLeft);
    Fixture f;
    std::optional<SmallDisk> disk;
    if (freeLeft >= 0) {
        disk.emplace(f.inst, 16 << 20);
        if (!disk->mounted()) {
            QSKIP("needs permission to mount a small file system");
        }
        // The updater folder is made again once the small disk is mounted on inst/, before any
        // file is written below it.
        QVERIFY(QDir().mkpath(f.updaterFolder));
    }
    f.dir.write(QStringLiteral("inst/version.txt"), "1.0");
    const QString master = f.updaterFolder + "/master.zip";
    if (members.isEmpty()) {
        f.dir.write(QStringLiteral("inst/updater/master.zip"), archive);
    } else {
        writeZip(master, members);
    }
    if (!installedFile.isEmpty()) {
        QDir().mkpath(QFileInfo(f.inst + "/" + installedFile).path());
        f.dir.write("inst/" + installedFile, "installed");
    }
    if (disk) {
        // Filled only after the files above are written, so they do not use the free space left
        // for the installation.
        QVERIFY(disk->fillLeaving(freeLeft));
    }
    FakePlatform platform;
    QSignalSpy stopped(f.app.get(), &UpdaterApp::stopped);
    // Where the download leaves the window.
    f.app->root()->update_status(updater::kStatusInstalling, 50);

    f.app->install_update(master);
    // Read right after install_update returns, so the failure is already logged and shown by then.
    const QStringList log = loggedMessages(f.dir);
    QCOMPARE(log.size(), 1);
    QVERIFY2(log.first().startsWith(QStringLiteral("Fehler bei der Installation des Updates: ")),
             qPrintable(log.first()));
    const QString shown = f.label();
    if (cut) {
        // A cut label holds kDisplayChars characters followed by U+2026, and those characters
        // start the logged message.
        QCOMPARE(shown.size(), core::kDisplayChars + 1);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(log.first().startsWith(shown.chopped(1)));
    } else {
        QCOMPARE(shown, log.first());
    }
    if (disk) {
        QVERIFY2(shown.contains(QStringLiteral("Nicht genug freier Speicherplatz")),
                 qPrintable(shown));
    }
    QCOMPARE(f.bar(), 50);
    // Nothing of the release was installed.
    QCOMPARE(f.dir.read(QStringLiteral("inst/version.txt")), QByteArray("1.0"));
    if (!installedFile.isEmpty()) {
        QCOMPARE(f.dir.read("inst/" + installedFile), QByteArray("installed"));
    }
    f.shot(QStringLiteral("updater_install_failed_") +
           QString::fromUtf8(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    // No restart follows: the window stays open on the failure until the user closes it.
    QVERIFY(!stopped.wait(2500));
    QVERIFY(f.app->window()->isVisible());
    QCOMPARE(f.label(), shown);
    QVERIFY(platform.callsOf(FakePlatform::Kind::StartDetached).isEmpty());
    // The downloaded archive stays in place after a failed installation.
    QVERIFY(QFileInfo::exists(master));
}

void WindowTest::closingDuringDownloadWaitsAndInstallsNothing() {
    Fixture f;
    f.dir.write(kConfig, kDirectConfig);
    f.dir.write(QStringLiteral("inst/main"), "old");
    const QString zip = f.dir.file(QStringLiteral("release.zip"));
    writeZip(zip, {{QStringLiteral("zelvar_dashboard_release/main"), "new"}});
    QFile zipFile(zip);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    const QByteArray archive = zipFile.readAll();
    HttpPeer peer;
    Reply slow(200, archive, "application/zip");
    // The reply is held back 1500 ms, so the window is closed while the download is still running.
    slow.delay = std::chrono::milliseconds(1500);
    peer.on("GET", updater::kArchivePath, slow);
    ReleaseServerEnv env(peer.url());

    f.app->on_start();
    f.app->window()->close();
    // As when the event loop has ended: the app goes, and with it every callback not yet run.
    f.app.reset();
    QCOMPARE(f.dir.read(QStringLiteral("inst/updater/master.zip")), archive);
    QCOMPARE(f.dir.read(QStringLiteral("inst/main")), QByteArray("old"));
    QVERIFY(!f.dir.exists(QStringLiteral("inst/updater/update_temp")));
}

// Creates the application object and runs every private slot of WindowTest; the moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
