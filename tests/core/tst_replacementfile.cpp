// A file replaced whole: the old or the new content, never a part, and never through a link.
#include "core/replacementfile.h"
#include "support/smalldisk.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("cannot open");
}

void put(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// The permission bits, without the file type and special bits.
const QFileDevice::Permissions kModeBits =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

using Files = QMap<QString, QByteArray>;  // relative path -> content

// The files below `root`, folders left out.
Files filesBelow(const QString& root) {
    Files files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(root.size() + 1), contentOf(path));
    }
    return files;
}

}  // namespace

class TestReplacementFile : public QObject {
    Q_OBJECT

private slots:
    void replacesContentKeepingPermissions() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("status.txt"));
        put(path, "alt\n");
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(path, mode));

        core::replaceFile(path, "neu\n");
        QCOMPARE(contentOf(path), QByteArray("neu\n"));
        QCOMPARE(QFileInfo(path).permissions() & kModeBits, mode);
        // Nothing but the file itself is left in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("status.txt")});

        const QString fresh = dir.filePath(QStringLiteral("neu.txt"));
        core::replaceFile(fresh, "x", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        QCOMPARE(contentOf(fresh), QByteArray("x"));
        QVERIFY(QFileInfo(fresh).isExecutable());

#ifdef Q_OS_UNIX
        // A new file without given permissions gets what the umask leaves of read and write.
        const mode_t before = ::umask(027);
        const QString created = dir.filePath(QStringLiteral("erstellt.txt"));
        core::replaceFile(created, "x");
        ::umask(before);
        QCOMPARE(QFileInfo(created).permissions() & kModeBits,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
#endif
    }

    // A link planted at the name is replaced; the file it points to is not written.
    void replacesALinkNotItsTarget() {
        QTemporaryDir dir;
        const QString other = dir.filePath(QStringLiteral("fremd.txt"));
        put(other, "fremd\n");
        const QString path = dir.filePath(QStringLiteral("status.txt"));
        QVERIFY(QFile::link(other, path));

        core::replaceFile(path, "neu\n");
        QCOMPARE(contentOf(other), QByteArray("fremd\n"));
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contentOf(path), QByteArray("neu\n"));
    }

    // An abandoned replacement (a failure before commit) leaves the old file and no new one.
    void abandonedLeavesTheOldFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("main"));
        put(path, "alt");
        {
            core::ReplacementFile out(path);
            out.open();
            out.write("neu und halb", 12);
        }
        QCOMPARE(contentOf(path), QByteArray("alt"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("main")});
    }

    // A disk that fills up mid-write: the system's reason, the old file whole, nothing left over.
    void fullDiskKeepsTheOldFile() {
        QTemporaryDir dir;
        const testsupport::SmallDisk disk(dir.path(), 256 * 1024);
        if (!disk.mounted()) {
            QSKIP("a small tmpfs cannot be mounted here (needs root)");
        }
        const QString path = dir.filePath(QStringLiteral("main"));
        put(path, QByteArray(100 * 1024, 'a'));
        QString error;
        try {
            core::replaceFile(path, QByteArray(200 * 1024, 'b'));
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QVERIFY2(error.contains(QStringLiteral("No space left on device")), qPrintable(error));
        QVERIFY(error.startsWith(path));
        QCOMPARE(contentOf(path), QByteArray(100 * 1024, 'a'));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("main")});
    }

    void batch_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<Files>("expected");
        QTest::addColumn<QString>("failedAt");  // the path the error names; empty: no error

        QTest::newRow("committed: every file new, in any folder")
            << QStringLiteral("commit")
            << Files{{"a", "neu a"}, {"b", "neu b"}, {"sub/c", "neu sub/c"}} << QString();
        QTest::newRow("abandoned before the commit: every file old, nothing added")
            << QStringLiteral("abandon") << Files{{"a", "alt a"}, {"sub/c", "alt sub/c"}}
            << QString();
        QTest::newRow("a rename fails: the files before it new, the rest old")
            << QStringLiteral("folder at b") << Files{{"a", "neu a"}, {"sub/c", "alt sub/c"}}
            << QStringLiteral("b");
    }

    // Files replaced together: each old or new whole, and no new file left beside them.
    void batch() {
        QFETCH(QString, ending);
        QFETCH(Files, expected);
        QFETCH(QString, failedAt);
        QTemporaryDir dir;
        put(dir.filePath(QStringLiteral("a")), "alt a");
        const auto mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("a")), mode));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        put(dir.filePath(QStringLiteral("sub/c")), "alt sub/c");
        if (ending == QLatin1String("folder at b")) {
            // A file cannot be renamed over a folder that holds something.
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("b/inside")));
        }

        QString error;
        try {
            core::ReplacementBatch batch;
            for (const QString name : {"a", "b", "sub/c"}) {
                core::ReplacementFile out(dir.filePath(name));
                out.open();
                const QByteArray content = "neu " + name.toUtf8();
                out.write(content.constData(), content.size());
                batch.add(out);
            }
            if (ending != QLatin1String("abandon")) {
                batch.commit();
            }
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        if (failedAt.isEmpty()) {
            QCOMPARE(error, QString());
        } else {
            QVERIFY2(error.startsWith(dir.filePath(failedAt) + QStringLiteral(": ")),
                     qPrintable(error));
        }
        QCOMPARE(filesBelow(dir.path()), expected);
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("a"))).permissions() & kModeBits, mode);
    }
};

QTEST_GUILESS_MAIN(TestReplacementFile)
#include "tst_replacementfile.moc"
