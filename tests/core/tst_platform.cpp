#include "core/platform.h"
#include "support/fakeplatform.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <functional>
#include <memory>

using testsupport::FakePlatform;
using testsupport::WorkDir;

namespace {

// All items below `item`, depth first.
void collectItems(QQuickItem* item, QList<QQuickItem*>& out) {
    out.append(item);
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        collectItems(child, out);
    }
}

QQuickItem* findItem(const std::function<bool(QQuickItem*)>& match) {
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow* window : windows) {
        auto* quick = qobject_cast<QQuickWindow*>(window);
        if (quick == nullptr || !quick->isVisible()) {
            continue;
        }
        QList<QQuickItem*> items;
        collectItems(quick->contentItem(), items);
        for (QQuickItem* item : items) {
            if (item->isVisible() && match(item)) {
                return item;
            }
        }
    }
    return nullptr;
}

QQuickItem* findButton(const QString& text) {
    return findItem([&](QQuickItem* item) {
        return item->inherits("QQuickAbstractButton") && item->property("text").toString() == text;
    });
}

void clickItem(QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
}

// Answers the save dialog as a user would, once it shows: types `name` and saves, or cancels.
void answerSaveDialog(const QString& name) {
    auto* poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, name, ticks] {
        if (++*ticks > 500) {  // the dialog never showed
            poll->deleteLater();
            poll->stop();
            return;
        }
        QQuickItem* field =
            findItem([](QQuickItem* item) { return item->objectName() == "fileNameTextField"; });
        QQuickItem* cancel = findButton(QStringLiteral("Abbrechen"));
        if (field == nullptr || cancel == nullptr) {
            return;
        }
        poll->deleteLater();
        poll->stop();
        if (name.isEmpty()) {
            clickItem(cancel);
            return;
        }
        field->setProperty("text", name);
        QMetaObject::invokeMethod(field, "editingFinished");
        clickItem(findButton(QStringLiteral("Speichern")));
    });
    poll->start(20);
}

}  // namespace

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
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
    }

    QCOMPARE(
        core::Platform::instance().renameNoReplace(dir.file("in.pdf"), targetDir.filePath(target)),
        renamed);

    QCOMPARE(dir.exists("in.pdf"), sourceExists && !renamed);
    if (renamed) {
        QCOMPARE(read(targetDir.filePath(target)), QByteArray("new"));
    } else if (targetExists) {
        QCOMPARE(read(targetDir.filePath(target)), QByteArray("old"));
        QCOMPARE(dir.read("in.pdf"), QByteArray("new"));
    } else {
        QVERIFY(!QFile::exists(targetDir.filePath(target)));
    }
}

void TestPlatform::tempFolderFollowsTheEnvironment() {
    WorkDir dir;
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    const QString folder = core::Platform::instance().tempFolder();
    qputenv("TMPDIR", previous);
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
    QVERIFY(!platform.startProcess("./updater/updater", {}));
    QString reason;
    QVERIFY(!platform.startDetached(dir.file("missing"), {}, dir.path(), &reason));
    QVERIFY2(reason.contains(QStringLiteral("No such file or directory")), qPrintable(reason));
}

void TestPlatform::saveDialogReturnsTheChosenPath_data() {
    QTest::addColumn<bool>("overAppWindow");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("name without suffix")
        << false << QString("certificate") << QString("certificate.pdf");
    QTest::newRow("name with suffix")
        << false << QString("certificate.pdf") << QString("certificate.pdf");
    QTest::newRow("cancelled") << false << QString() << QString();
    QTest::newRow("over the app's window")
        << true << QString("certificate") << QString("certificate.pdf");
    QTest::newRow("cancelled over the app's window") << true << QString() << QString();
}

void TestPlatform::saveDialogReturnsTheChosenPath() {
    QFETCH(bool, overAppWindow);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    WorkDir dir;
    QQmlApplicationEngine app;
    if (overAppWindow) {
        app.loadData(
            "import QtQuick.Controls\nApplicationWindow { visible: true; width: 800; "
            "height: 600 }");
        QCOMPARE(app.rootObjects().size(), 1);
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QWindow*>(app.rootObjects()[0])));
    }
    // The dialog opens in the working folder; the user types a name there.
    answerSaveDialog(typed);
    const QString chosen = core::Platform::instance().saveFileDialog(
        QString(), QString(), {QStringLiteral("PDF files (*.pdf)")});

    QCOMPARE(chosen, expected.isEmpty() ? expected : dir.file(expected));
}

void TestPlatform::fakeRecordsCallsAndRestoresThePlatform() {
    core::Platform* real = &core::Platform::instance();
    WorkDir dir;
    dir.write("in.pdf", "x");
    {
        FakePlatform fake;
        QCOMPARE(&core::Platform::instance(), &fake);
        fake.startResult = false;
        fake.saveDialogAnswer = dir.file("chosen.pdf");

        auto& platform = core::Platform::instance();
        QVERIFY(!platform.startProcess("./updater/updater", {"a"}));
        QVERIFY(!platform.startDetached("/opt/main", {}, "/opt"));
        QVERIFY(platform.openFile("x.pdf"));
        QVERIFY(platform.openText("mailto:?attach=x.pdf"));
        const QString temp = platform.tempFolder();
        QVERIFY(QDir(temp).exists());
        QVERIFY(temp != QDir::tempPath());
        QCOMPARE(platform.saveFileDialog("t", "s", {"PDF files (*.pdf)"}), dir.file("chosen.pdf"));
        // Without a set answer the fake renames for real, and never over an existing file.
        QVERIFY(platform.renameNoReplace(dir.file("in.pdf"), dir.file("chosen.pdf")));
        QVERIFY(dir.exists("chosen.pdf") && !dir.exists("in.pdf"));
        dir.write("in.pdf", "y");
        QVERIFY(!platform.renameNoReplace(dir.file("in.pdf"), dir.file("chosen.pdf")));
        fake.renameResult = false;
        QVERIFY(!platform.renameNoReplace(dir.file("in.pdf"), dir.file("other.pdf")));
        QVERIFY(!dir.exists("other.pdf"));

        using Kind = FakePlatform::Kind;
        const QList<Kind> kinds{
            Kind::StartProcess,    Kind::StartDetached,   Kind::OpenFile,
            Kind::OpenText,        Kind::TempFolder,      Kind::SaveFileDialog,
            Kind::RenameNoReplace, Kind::RenameNoReplace, Kind::RenameNoReplace};
        QCOMPARE(fake.calls.size(), kinds.size());
        for (qsizetype i = 0; i < kinds.size(); ++i) {
            QVERIFY2(fake.calls[i].kind == kinds[i], qPrintable(QString::number(i)));
        }
        QCOMPARE(fake.calls[0].program, "./updater/updater");
        QCOMPARE(fake.calls[0].arguments, QStringList{"a"});
        QCOMPARE(fake.calls[1].workingFolder, "/opt");
        QCOMPARE(fake.calls[2].path, "x.pdf");
        QCOMPARE(fake.calls[3].text, "mailto:?attach=x.pdf");
        QCOMPARE(fake.calls[5].nameFilters, QStringList{"PDF files (*.pdf)"});
        QCOMPARE(fake.callsOf(Kind::RenameNoReplace).constLast().target, dir.file("other.pdf"));
    }
    QCOMPARE(&core::Platform::instance(), real);
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
