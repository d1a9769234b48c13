/*
 * Tests core::Platform, the shared instance through which the app renames files without replacing
 * them, finds the temp folder, starts processes and shows a save dialog. It also tests
 * FakePlatform, which stands in for that instance while it lives, records each call and restores
 * the real one when destroyed. WorkDir gives each test a fresh working folder, so relative names
 * and a child's inherited folder resolve inside it. Several checks depend on outside state: a
 * second file system at /dev/shm, a POSIX shell, and the TMPDIR variable, which the test sets and
 * restores.
 */
#include "core/platform.h"
#include "support/fakeplatform.h"
#include "support/savedialoguser.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using testsupport::FakePlatform;
using testsupport::WorkDir;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void renameNeverReplaces_data();
    void renameNeverReplaces();
    void tempFolderFollowsTheEnvironment();
    void startsProcessesInTheirWorkingFolder();
    void reportsAProgramThatCannotStart();
    void saveDialogReturnsTheChosenPath_data();
    void saveDialogReturnsTheChosenPath();
    void fakeRecordsCallsAndRestoresThePlatform();
};

// A rename succeeds only when the source exists, the target does not, and the target's folder
// exists; the rows ending in true repeat this across file systems.
void TestPlatform::renameNeverReplaces_data() {
    QTest::addColumn<bool>("sourceExists");
    QTest::addColumn<bool>("targetExists");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("renamed");
    QTest::addColumn<bool>("otherFileSystem");

    QTest::newRow("free target") << true << false << "out.pdf" << true << false;
    QTest::newRow("existing target") << true << true << "out.pdf" << false << false;
    QTest::newRow("missing source") << false << false << "out.pdf" << false << false;
    QTest::newRow("missing folder") << true << false << "nowhere/out.pdf" << false << false;
    // Another drive is reached by copy and delete, still without replacing.
    QTest::newRow("free target elsewhere") << true << false << "out.pdf" << true << true;
    QTest::newRow("existing target elsewhere") << true << true << "out.pdf" << false << true;
    QTest::newRow("missing folder elsewhere")
        << true << false << "nowhere/out.pdf" << false << true;
}

void TestPlatform::renameNeverReplaces() {
    QFETCH(bool, sourceExists);
    QFETCH(bool, targetExists);
    QFETCH(QString, target);
    QFETCH(bool, renamed);
    QFETCH(bool, otherFileSystem);
    WorkDir dir;
    // /dev/shm is a file system of its own on Linux.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/zelvar-test-XXXXXX"));
    if (otherFileSystem) {
        // Equal st_dev values mean both folders sit on one device, so the cross-file-system case
        // cannot be reached and the row is skipped rather than failed.
        struct stat here {
        }, there{};
        if (!elsewhere.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
            ::stat(QFile::encodeName(elsewhere.path()).constData(), &there) != 0 ||
            here.st_dev == there.st_dev) {
            QSKIP("no second file system at /dev/shm");
        }
    }
    const QDir targetDir(otherFileSystem ? elsewhere.path() : dir.path());
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    if (sourceExists) {
        dir.write("in.pdf", "new");
    }
    if (targetExists) {
        QFile file(targetDir.filePath(target));
        // The target is given content that differs from the source, so a replacement would show up
        // when it is read back.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
    }

    QCOMPARE(
        core::Platform::instance().renameNoReplace(dir.file("in.pdf"), targetDir.filePath(target)),
        renamed);

    // The source is gone only after a successful rename; a failed one must leave it in place.
    QCOMPARE(dir.exists("in.pdf"), sourceExists && !renamed);
    if (renamed) {
        QCOMPARE(read(targetDir.filePath(target)), QByteArray("new"));
    } else if (targetExists) {
        QCOMPARE(read(targetDir.filePath(target)), QByteArray("old"));
        QCOMPARE(dir.read("in.pdf"), QByteArray("new"));
    } else {
        // A failed rename must not leave a partial target, not even an empty one on the other
        // drive.
        QVERIFY(!QFile::exists(targetDir.filePath(target)));
    }
}

void TestPlatform::tempFolderFollowsTheEnvironment() {
    WorkDir dir;
    const QByteArray previous = qgetenv("TMPDIR");
    // TMPDIR is restored before the comparison, so a failing compare cannot leave it changed for
    // later tests.
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString folder = core::Platform::instance().tempFolder();
    qputenv("TMPDIR", previous);
    // Canonical paths are compared, so symlinks or trailing slashes in either path do not matter.
    QCOMPARE(QDir(folder).canonicalPath(), QDir(dir.path()).canonicalPath());
}

void TestPlatform::startsProcessesInTheirWorkingFolder() {
#ifdef Q_OS_UNIX
    WorkDir dir;
    QDir().mkdir("sub");
    auto& platform = core::Platform::instance();
    // The plain child inherits the working folder; the detached one gets the folder it is given.
    QVERIFY(platform.startProcess("/bin/sh", {"-c", "pwd > child.txt"}));
    QVERIFY(platform.startDetached("/bin/sh", {"-c", "pwd > detached.txt"}, dir.file("sub")));
    // The shells run on their own, so QTRY_VERIFY polls until each has written its file.
    QTRY_VERIFY(!dir.read("child.txt").isEmpty());
    QTRY_VERIFY(!dir.read("sub/detached.txt").isEmpty());
    QCOMPARE(QDir(dir.read("child.txt").trimmed()).canonicalPath(),
             QDir(dir.path()).canonicalPath());
    QCOMPARE(QDir(dir.read("sub/detached.txt").trimmed()).canonicalPath(),
             QDir(dir.file("sub")).canonicalPath());
#else
    QSKIP("needs a POSIX shell");
#endif
}

void TestPlatform::reportsAProgramThatCannotStart() {
    WorkDir dir;
    auto& platform = core::Platform::instance();
    // The fresh working folder holds no such program, so the start must fail.
    QVERIFY(!platform.startProcess("./updater/updater", {}));
    QString reason;
    // On failure the reason is filled with the system's error text; ENOENT gives "No such file or
    // directory".
    QVERIFY(!platform.startDetached(dir.file("missing"), {}, dir.path(), &reason));
    QVERIFY2(reason.contains(QStringLiteral("No such file or directory")), qPrintable(reason));
}

void TestPlatform::saveDialogReturnsTheChosenPath_data() {
    QTest::addColumn<bool>("overAppWindow");
    QTest::addColumn<QStringList>("entries");  // clicked in the list before typing
    QTest::addColumn<QString>("typed");        // "<other>" stands for another folder's path
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("expected");  // relative to the working folder unless absolute

    // The .pdf suffix comes from the one name filter when the typed name has none.
    QTest::newRow("name without suffix")
        << false << QStringList() << "certificate" << false << "certificate.pdf";
    QTest::newRow("name with suffix")
        << false << QStringList() << "certificate.pdf" << false << "certificate.pdf";
    QTest::newRow("cancelled") << false << QStringList() << QString() << true << QString();
    QTest::newRow("over the app's window")
        << true << QStringList() << "certificate" << false << "certificate.pdf";
    QTest::newRow("cancelled over the app's window")
        << true << QStringList() << QString() << true << QString();
    // An absolute path is taken as typed, with only the suffix added, and the result is not moved
    // into the working folder.
    QTest::newRow("full path taken as it is")
        << false << QStringList() << "<other>/Bescheinigung Müller" << false
        << "<other>/Bescheinigung Müller.pdf";
    // Clicking a folder opens it, so the typed name lands inside that folder.
    QTest::newRow("folder opened by a click")
        << true << QStringList{"Bescheinigungen"} << "neu" << false << "Bescheinigungen/neu.pdf";
    // Clicking an existing file chooses it without any typing.
    QTest::newRow("existing file picked by a click")
        << false << QStringList{"alt.pdf"} << QString() << false << "alt.pdf";
}

void TestPlatform::saveDialogReturnsTheChosenPath() {
    QFETCH(bool, overAppWindow);
    QFETCH(QStringList, entries);
    QFETCH(QString, typed);
    QFETCH(bool, cancel);
    QFETCH(QString, expected);
    WorkDir dir;
    QDir().mkdir("Bescheinigungen");
    dir.write("alt.pdf", "earlier");
    dir.write("notiz.txt", "not listed");
    QTemporaryDir other;
    // The placeholder becomes a real temporary path in both the input and the expected result.
    typed.replace("<other>", other.path());
    expected.replace("<other>", other.path());
    QQmlApplicationEngine app;
    if (overAppWindow) {
        // The window is waited on until exposed, so the dialog opens over a visible window and not
        // over nothing.
        app.loadData(
            "import QtQuick.Controls\nApplicationWindow { visible: true; width: 800; "
            "height: 600 }");
        QCOMPARE(app.rootObjects().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QWindow*>(app.rootObjects()[0])));
    }
    // The dialog opens in the working folder.
    testsupport::SaveDialogUser user({entries, typed, cancel});
    const QString chosen = core::Platform::instance().saveFileDialog(
        QString(), QString(), {QStringLiteral("PDF files (*.pdf)")});

    QVERIFY(user.done);
    QCOMPARE(chosen,
             expected.isEmpty() || QDir::isAbsolutePath(expected) ? expected : dir.file(expected));
    // Saving needs no Enter: the button works once there is a name.
    QVERIFY(!user.acceptEnabledAtStart);
    // The accept button turns on as soon as a name has been typed or an entry clicked.
    QCOMPARE(user.acceptEnabledAfterTyping, !typed.isEmpty() || !entries.isEmpty());
    // Folders and files of the type asked for, and that type named as given.
    QCOMPARE(user.listed, (QStringList{"Bescheinigungen", "alt.pdf"}));
    QCOMPARE(user.fileType, QStringLiteral("PDF files (*.pdf)"));
}

void TestPlatform::fakeRecordsCallsAndRestoresThePlatform() {
    // The real instance is kept, so the end of the test can check that it is back.
    core::Platform* real = &core::Platform::instance();
    WorkDir dir;
    dir.write("in.pdf", "x");
    {
        FakePlatform fake;
        QCOMPARE(&core::Platform::instance(), &fake);
        // startResult makes both starts fail, and saveDialogAnswer is returned from the dialog
        // call without any dialog.
        fake.startResult = false;
        fake.saveDialogAnswer = dir.file("chosen.pdf");

        auto& platform = core::Platform::instance();
        QVERIFY(!platform.startProcess("./updater/updater", {"a"}));
        QVERIFY(!platform.startDetached("/opt/main", {}, "/opt"));
        QVERIFY(platform.openFile("x.pdf"));
        QVERIFY(platform.openText("mailto:?attach=x.pdf"));
        const QString temp = platform.tempFolder();
        QVERIFY(QDir(temp).exists());
        // The fake's temp folder exists but differs from the system one, so files the code writes
        // there stay out of shared space.
        QVERIFY(temp != QDir::tempPath());
        QCOMPARE(platform.saveFileDialog("t", "s", {"PDF files (*.pdf)"}), dir.file("chosen.pdf"));
        // Without a set answer the fake renames for real, and never over an existing file.
        QVERIFY(platform.renameNoReplace(dir.file("in.pdf"), dir.file("chosen.pdf")));
        QVERIFY(dir.exists("chosen.pdf") && !dir.exists("in.pdf"));
        dir.write("in.pdf", "y");
        // The target now exists from the first rename, so a real rename without replacing fails.
        QVERIFY(!platform.renameNoReplace(dir.file("in.pdf"), dir.file("chosen.pdf")));
        // A set renameResult forces failure without touching the files, as the missing other.pdf
        // shows.
        fake.renameResult = false;
        QVERIFY(!platform.renameNoReplace(dir.file("in.pdf"), dir.file("other.pdf")));
        QVERIFY(!dir.exists("other.pdf"));

        using Kind = FakePlatform::Kind;
        // Each call is recorded once, in call order, and all three rename attempts appear.
        const QList<Kind> kinds{
            Kind::StartProcess,    Kind::StartDetached,   Kind::OpenFile,
            Kind::OpenText,        Kind::TempFolder,      Kind::SaveFileDialog,
            Kind::RenameNoReplace, Kind::RenameNoReplace, Kind::RenameNoReplace};
        QCOMPARE(fake.calls.size(), kinds.size());
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            QVERIFY2(fake.calls[i].kind == kinds[i], qPrintable(QString::number(i)));
        }
        // The recorded fields keep exactly the arguments each call was given.
        QCOMPARE(fake.calls[0].program, "./updater/updater");
        QCOMPARE(fake.calls[0].arguments, QStringList{"a"});
        QCOMPARE(fake.calls[1].workingFolder, "/opt");
        QCOMPARE(fake.calls[2].path, "x.pdf");
        QCOMPARE(fake.calls[3].text, "mailto:?attach=x.pdf");
        QCOMPARE(fake.calls[5].nameFilters, QStringList{"PDF files (*.pdf)"});
        // callsOf keeps only one kind of call, and its last rename holds the final target.
        QCOMPARE(fake.callsOf(Kind::RenameNoReplace).constLast().target, dir.file("other.pdf"));
    }
    // The fake's destructor has put the real instance back.
    QCOMPARE(&core::Platform::instance(), real);
}

// QTEST_MAIN creates a GUI application object, which the QML window, the dialog and the polling
// waits need.
QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
