// A file replaced whole: the old or the new content, never a part, and never through a link.
#include "core/replacementfile.h"
#include "support/smalldisk.h"

#include <QDir>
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
        const auto modeBits = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                              QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                              QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                              QFileDevice::ReadOther | QFileDevice::WriteOther |
                              QFileDevice::ExeOther;
        QCOMPARE(QFileInfo(path).permissions() & modeBits, mode);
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
        QCOMPARE(QFileInfo(created).permissions() & modeBits,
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
};

QTEST_GUILESS_MAIN(TestReplacementFile)
#include "tst_replacementfile.moc"
