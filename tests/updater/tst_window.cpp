#include "core/errorlog.h"
#include "download.h"
#include "support/fakeplatform.h"
#include "support/httppeer.h"
#include "support/loggedmessages.h"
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

Q_IMPORT_QML_PLUGIN(ZelvarUpdaterPlugin)

using namespace testsupport;

namespace {

struct Status {
    QString text;
    int progress;
    bool operator==(const Status&) const = default;
};

// The installation folder inst/ with the updater folder inst/updater/, and the updater's window.
struct Fixture {
    WorkDir dir;
    QString inst = dir.file(QStringLiteral("inst"));
    QString updaterFolder = inst + QStringLiteral("/updater");
    std::unique_ptr<UpdaterApp> app;
    QList<Status> shown;

    Fixture() {
        QDir().mkpath(updaterFolder);
        core::resetErrorLogForTests();
        core::setupErrorLog();
        app = std::make_unique<UpdaterApp>(updaterFolder);
        app->build();
        if (!QTest::qWaitForWindowExposed(app->window())) {
            qWarning("the updater window was not exposed");
        }
        UpdaterScreen* screen = app->root();
        QObject::connect(screen, &UpdaterScreen::status_textChanged, screen, [this] { record(); });
        QObject::connect(screen, &UpdaterScreen::progress_valueChanged, screen,
                         [this] { record(); });
    }
    ~Fixture() {
        app.reset();
        core::resetErrorLogForTests();
    }

    void record() { shown.append({app->root()->status_text(), app->root()->progress_value()}); }
    QString label() const { return item("status_label")->property("text").toString(); }
    int bar() const { return qRound(item("progress_bar")->property("value").toDouble()); }
    QQuickItem* item(const char* name) const { return find(app->window()->contentItem(), name); }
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
        const QString shots = qEnvironmentVariable("ZELVAR_SHOTS_DIR");
        if (!shots.isEmpty()) {
            app->window()->grabWindow().save(QDir(shots).filePath(name + ".png"));
        }
    }
};

// The release server's address for the updater, for one test.
struct ReleaseServerEnv {
    explicit ReleaseServerEnv(const QString& url) {
        qputenv("ZELVAR_RELEASE_SERVER", url.toUtf8());
    }
    ~ReleaseServerEnv() { qunsetenv("ZELVAR_RELEASE_SERVER"); }
};

}  // namespace

namespace QTest {
template <>
char* toString(const Status& s) {
    return qstrdup(QStringLiteral("(%1, %2)").arg(s.text).arg(s.progress).toUtf8().constData());
}
}  // namespace QTest

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void statusLineAndBarFollowTheScreen();
    void wholeRunInstallsAndRestarts();
    void withoutConfigNothingIsRequested();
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

    f.app->root()->update_status(QStringLiteral("<b>kein</b> Markup"));
    QCOMPARE(f.label(), QStringLiteral("<b>kein</b> Markup"));
    QCOMPARE(f.item("status_label")->property("textFormat").toInt(), int(Qt::PlainText));
    QCOMPARE(f.bar(), 30);
}

void WindowTest::wholeRunInstallsAndRestarts() {
    Fixture f;
    QDir().mkpath(f.inst);
    f.dir.write(QStringLiteral("inst/config.ini"), "[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n");
    f.dir.write(QStringLiteral("inst/main"), "old");
    const QString zip = f.dir.file(QStringLiteral("release.zip"));
    writeZip(zip, {{QStringLiteral("zelvar_dashboard_release/main"), QByteArray(10000, 'm')}});
    QFile zipFile(zip);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    HttpPeer peer;
    peer.on("GET", updater::kArchivePath, Reply(200, zipFile.readAll(), "application/zip"));
    ReleaseServerEnv env(peer.url());
    FakePlatform platform;
    QSignalSpy stopped(f.app.get(), &UpdaterApp::stopped);

    f.app->on_start();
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
    QCOMPARE(platform.calls.first().program, QDir::cleanPath(f.inst + "/main"));
    QVERIFY(!f.app->window()->isVisible());
    QCOMPARE(loggedMessages(f.dir), QStringList());
}

void WindowTest::withoutConfigNothingIsRequested() {
    Fixture f;
    HttpPeer peer;
    ReleaseServerEnv env(peer.url());

    f.app->on_start();
    f.app->waitForWorker();
    QTest::qWait(100);
    QCOMPARE(f.label(), updater::kStatusConnecting);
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

void WindowTest::closingDuringDownloadWaitsAndInstallsNothing() {
    Fixture f;
    f.dir.write(QStringLiteral("inst/config.ini"), "[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n");
    f.dir.write(QStringLiteral("inst/main"), "old");
    const QString zip = f.dir.file(QStringLiteral("release.zip"));
    writeZip(zip, {{QStringLiteral("zelvar_dashboard_release/main"), "new"}});
    QFile zipFile(zip);
    QVERIFY(zipFile.open(QIODevice::ReadOnly));
    const QByteArray archive = zipFile.readAll();
    HttpPeer peer;
    Reply slow(200, archive, "application/zip");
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

QTEST_MAIN(WindowTest)
#include "tst_window.moc"
