// The journal rules of core::sharedfile, in one process: a rewrite abandoned at a step (the hook
// throws there) leaves the files as a writer that died there would. Separate processes killed at
// every step are in tests/crashsafety.
#include "core/filelock.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <atomic>

using core::FileLock;
using core::sharedfile::Step;

namespace {

const QByteArray kOld = "UUID;Name\r\n1;alt\r\n2;alt\r\n3;alt\r\n";
const QByteArray kNew = "UUID;Name\r\n1;neu und länger\r\n2;neu\r\n3;neu\r\n4;neu\r\n";

struct Abandoned {};

// How a reader opens and locks the file.
enum class Reader { Shared, ExclusiveReadOnly, ExclusiveAppend, ExclusiveWritable, Unlocked };

QByteArray readAs(const QString& path, Reader reader) {
    QFile file(path);
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (reader == Reader::ExclusiveWritable) {
        mode = QIODevice::ReadWrite;
    } else if (reader == Reader::ExclusiveAppend) {
        mode = QIODevice::ReadWrite | QIODevice::Append;
    }
    if (!file.open(mode)) {
        return "cannot open";
    }
    if (reader == Reader::Unlocked) {
        return core::sharedfile::readUnlocked(file);
    }
    FileLock lock(file,
                  reader == Reader::Shared ? FileLock::Mode::Shared : FileLock::Mode::Exclusive);
    return core::sharedfile::read(file, lock);
}

// Rewrites `path` with `content`, giving up at `stop` as a writer that dies there. Counts the
// journals written under the lock into `journals`.
void rewriteUntil(const QString& path, const QByteArray& content, std::optional<Step> stop,
                  core::sharedfile::PreparedJournal* prepared = nullptr, int* journals = nullptr) {
    int written = 0;
    core::sharedfile::setStepHook([stop, &written](Step step) {
        written += step == Step::InsideJournal;
        if (step == stop) {
            throw Abandoned{};
        }
    });
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    FileLock lock(file);
    try {
        core::sharedfile::rewrite(file, lock, content, prepared);
        QVERIFY(!stop);
    } catch (const Abandoned&) {
        QVERIFY(stop);
    }
    core::sharedfile::setStepHook({});
    if (journals != nullptr) {
        *journals = written;
    }
}

// CRC-32 as zip and PNG use it, written out here so that the journal format is pinned down.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

QByteArray journalFor(const QByteArray& content) {
    return "zelvar-journal 1 " + QByteArray::number(content.size()) + ' ' +
           QByteArray::number(crc32(content), 16) + '\n' + content;
}

}  // namespace

Q_DECLARE_METATYPE(Reader)

class SharedFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rewriteReplacesContentInTheSameFile_data();
    void rewriteReplacesContentInTheSameFile();
    void completeJournalIsReadInPlaceOfTheFile_data();
    void completeJournalIsReadInPlaceOfTheFile();
    void writerFinishesCompleteJournal_data();
    void writerFinishesCompleteJournal();
    void incompleteJournalIsIgnored_data();
    void incompleteJournalIsIgnored();
    void pendingJournalReachesTheFileBeforeTheNextRewrite();
    void recoverFinishesJournalBeforeAnAppend();
    void changesNeedTheExclusiveLockOnAWritableHandle_data();
    void changesNeedTheExclusiveLockOnAWritableHandle();
    void journalThatCannotBeWrittenLeavesTheFile();
    void largeFileIsReadWhole_data();
    void largeFileIsReadWhole();
    void workSeesTheContentAsItArrives_data();
    void workSeesTheContentAsItArrives();
    void preparedJournalServesTheContentItHolds_data();
    void preparedJournalServesTheContentItHolds();
    void preparedJournalLeavesNothingWhenUnused();

private:
    std::unique_ptr<testsupport::WorkDir> dir_;
    QString path_;
};

void SharedFileTest::init() {
    dir_ = std::make_unique<testsupport::WorkDir>();
    path_ = dir_->file(QStringLiteral("shared.csv"));
    dir_->write(QStringLiteral("shared.csv"), kOld);
}

void SharedFileTest::cleanup() {
    core::sharedfile::setStepHook({});
    dir_.reset();
}

void SharedFileTest::rewriteReplacesContentInTheSameFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("longer") << kNew;
    QTest::newRow("shorter") << QByteArray("UUID;Name\n");
    QTest::newRow("empty") << QByteArray();
}

void SharedFileTest::rewriteReplacesContentInTheSameFile() {
    QFETCH(QByteArray, content);
    const qulonglong identity = testsupport::fileIdentity(path_);
    // Another workstation's handle, open before the rewrite, sees the new content: same file.
    QFile other(path_);
    QVERIFY(other.open(QIODevice::ReadOnly));

    rewriteUntil(path_, content, std::nullopt);

    QCOMPARE(other.readAll(), content);
    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), content);
    QCOMPARE(testsupport::fileIdentity(path_), identity);
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path_)));
}

void SharedFileTest::completeJournalIsReadInPlaceOfTheFile_data() {
    QTest::addColumn<Reader>("reader");
    QTest::newRow("shared lock") << Reader::Shared;
    QTest::newRow("exclusive lock, read-only") << Reader::ExclusiveReadOnly;
    QTest::newRow("exclusive lock, append mode") << Reader::ExclusiveAppend;
    QTest::newRow("no lock") << Reader::Unlocked;
}

// A writer died half-way through the file; these readers may not repair it.
void SharedFileTest::completeJournalIsReadInPlaceOfTheFile() {
    QFETCH(Reader, reader);
    rewriteUntil(path_, kNew, Step::InsideWrite);
    const QByteArray torn = dir_->read(QStringLiteral("shared.csv"));
    QVERIFY(torn != kOld && torn != kNew);

    QCOMPARE(readAs(path_, reader), kNew);

    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), torn);
    QVERIFY(QFile::exists(core::sharedfile::journalPath(path_)));
}

void SharedFileTest::writerFinishesCompleteJournal_data() {
    QTest::addColumn<Step>("step");
    QTest::newRow("after the journal") << Step::AfterJournal;
    QTest::newRow("inside the write") << Step::InsideWrite;
    QTest::newRow("before the cut") << Step::BeforeTruncate;
    QTest::newRow("before the removal") << Step::BeforeRemove;
}

void SharedFileTest::writerFinishesCompleteJournal() {
    QFETCH(Step, step);
    rewriteUntil(path_, kNew, step);

    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), kNew);

    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kNew);
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path_)));
}

void SharedFileTest::incompleteJournalIsIgnored_data() {
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<Reader>("reader");
    const QByteArray whole = journalFor(kNew);
    const QList<std::pair<const char*, QByteArray>> journals{
        {"empty", {}},
        {"head only", whole.first(whole.indexOf('\n') + 1)},
        {"content cut short", whole.chopped(3)},
        {"content too long", whole + "x"},
        {"content changed", QByteArray(whole).replace("neu", "NEU")},
        {"no head", kNew},
        {"head without line end", "zelvar-journal 1 " + QByteArray(80, '1')},
    };
    for (const auto& [name, journal] : journals) {
        QTest::addRow("%s, shared lock", name) << journal << Reader::Shared;
        QTest::addRow("%s, writer", name) << journal << Reader::ExclusiveWritable;
        QTest::addRow("%s, no lock", name) << journal << Reader::Unlocked;
    }
}

// An incomplete journal means its writer died before touching the file.
void SharedFileTest::incompleteJournalIsIgnored() {
    QFETCH(QByteArray, journal);
    QFETCH(Reader, reader);
    const QString journalPath = core::sharedfile::journalPath(path_);
    dir_->write(QFileInfo(journalPath).fileName(), journal);

    QCOMPARE(readAs(path_, reader), kOld);

    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kOld);
    // Only the holder of the exclusive lock may clear it away.
    QCOMPARE(QFile::exists(journalPath), reader != Reader::ExclusiveWritable);
}

// The new journal replaces the pending one: until it is complete, the file must already hold
// what the pending one said.
void SharedFileTest::pendingJournalReachesTheFileBeforeTheNextRewrite() {
    rewriteUntil(path_, kNew, Step::InsideWrite);
    rewriteUntil(path_, "UUID;Name\r\n", Step::InsideJournal);

    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), kNew);
}

void SharedFileTest::recoverFinishesJournalBeforeAnAppend() {
    rewriteUntil(path_, kNew, Step::BeforeTruncate);
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    FileLock lock(file);

    core::sharedfile::recover(file, lock);
    QVERIFY(file.seek(file.size()));
    QCOMPARE(file.write("5;angehängt\r\n"), qint64(qstrlen("5;angehängt\r\n")));
    lock.unlock();
    file.close();

    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), kNew + "5;angehängt\r\n");
}

void SharedFileTest::changesNeedTheExclusiveLockOnAWritableHandle_data() {
    QTest::addColumn<int>("openMode");
    QTest::addColumn<FileLock::Mode>("lockMode");
    QTest::addColumn<bool>("released");
    QTest::newRow("shared lock") << int(QIODevice::ReadWrite) << FileLock::Mode::Shared << false;
    QTest::newRow("read-only handle")
        << int(QIODevice::ReadOnly) << FileLock::Mode::Exclusive << false;
    QTest::newRow("append handle")
        << int(QIODevice::ReadWrite | QIODevice::Append) << FileLock::Mode::Exclusive << false;
    QTest::newRow("lock released")
        << int(QIODevice::ReadWrite) << FileLock::Mode::Exclusive << true;
}

void SharedFileTest::changesNeedTheExclusiveLockOnAWritableHandle() {
    QFETCH(int, openMode);
    QFETCH(FileLock::Mode, lockMode);
    QFETCH(bool, released);
    QFile file(path_);
    QVERIFY(file.open(QIODevice::OpenMode(openMode)));
    FileLock lock(file, lockMode);
    if (released) {
        lock.unlock();
    }

    QVERIFY_THROWS_EXCEPTION(std::logic_error, core::sharedfile::rewrite(file, lock, kNew));
    QVERIFY_THROWS_EXCEPTION(std::logic_error, core::sharedfile::recover(file, lock));

    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kOld);
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path_)));
}

void SharedFileTest::journalThatCannotBeWrittenLeavesTheFile() {
    // A folder where the journal should go: it cannot be opened as a file.
    QVERIFY(QDir(dir_->path()).mkdir(QFileInfo(core::sharedfile::journalPath(path_)).fileName()));
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    FileLock lock(file);

    try {
        core::sharedfile::rewrite(file, lock, kNew);
        QFAIL("the rewrite went through without its journal");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(core::sharedfile::journalPath(path_)),
                 e.what());
    }
    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kOld);
}

void SharedFileTest::largeFileIsReadWhole_data() {
    QTest::addColumn<Reader>("reader");
    QTest::newRow("shared lock") << Reader::Shared;
    QTest::newRow("exclusive lock") << Reader::ExclusiveWritable;
    QTest::newRow("no lock") << Reader::Unlocked;
}

// Large files are read in pieces side by side; every byte lands in its place, the last piece
// short of a whole one included.
void SharedFileTest::largeFileIsReadWhole() {
    QFETCH(Reader, reader);
    QByteArray content(qsizetype(21) << 20 | 12345, 'x');
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    dir_->write(QStringLiteral("shared.csv"), content);
    QVERIFY(readAs(path_, reader) == content);
}

void SharedFileTest::workSeesTheContentAsItArrives_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("exclusive");
    QTest::newRow("large, exclusive lock") << (qsizetype(21) << 20 | 12345) << true;
    QTest::newRow("large, shared lock") << (qsizetype(21) << 20 | 12345) << false;
    QTest::newRow("small, exclusive lock") << qsizetype(1000) << true;
}

// Work on the content may start before it is all there: what it has waited for is the file's,
// from several threads at once, and afterwards all of it is.
void SharedFileTest::workSeesTheContentAsItArrives() {
    QFETCH(qsizetype, size);
    QFETCH(bool, exclusive);
    QByteArray content(size, 'x');
    QRandomGenerator random(11);
    random.fillRange(reinterpret_cast<quint32*>(content.data()), content.size() / 4);
    dir_->write(QStringLiteral("shared.csv"), content);
    QFile file(path_);
    QVERIFY(file.open(exclusive ? QIODevice::ReadWrite : QIODevice::ReadOnly));
    core::FileLock lock(file,
                        exclusive ? core::FileLock::Mode::Exclusive : core::FileLock::Mode::Shared);
    int runs = 0;
    std::atomic<int> wrong = 0;
    const QByteArray read = core::sharedfile::read(
        file, lock, [&](const QByteArray& buffer, const core::Arrival& arrival) {
            ++runs;
            QCOMPARE(buffer.size(), size);
            // Stretches across the pieces' edges, asked for side by side, the last ones first.
            const qsizetype step = std::max<qsizetype>(size / 37, 1);
            std::vector<qsizetype> starts;
            for (qsizetype at = size - 1; at >= 0; at -= step) {
                starts.push_back(at);
            }
            core::sideBySide(starts.size(), [&](size_t k) {
                const qsizetype from = starts[k];
                const qsizetype to = std::min(size, from + 3 * step);
                arrival(from, to);
                if (QByteArrayView(buffer).sliced(from, to - from) !=
                    QByteArrayView(content).sliced(from, to - from)) {
                    ++wrong;
                }
            });
        });
    QCOMPARE(runs, 1);
    QCOMPARE(wrong.load(), 0);
    QVERIFY(read == content);
}

void SharedFileTest::preparedJournalServesTheContentItHolds_data() {
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<std::optional<Step>>("stop");
    QTest::newRow("its own bytes") << true << std::optional<Step>();
    QTest::newRow("its own bytes, abandoned after the journal")
        << true << std::optional<Step>(Step::AfterJournal);
    QTest::newRow("equal bytes of their own") << false << std::optional<Step>();
    QTest::newRow("equal bytes of their own, abandoned after the journal")
        << false << std::optional<Step>(Step::AfterJournal);
}

// A journal prepared before the lock is put in place when the rewrite writes the very bytes it
// holds, and is as complete as one written under the lock; other content gets a journal of its
// own.
void SharedFileTest::preparedJournalServesTheContentItHolds() {
    QFETCH(bool, sameBytes);
    QFETCH(std::optional<Step>, stop);
    int journalsWritten = 0;
    core::sharedfile::setStepHook(
        [&](Step step) { journalsWritten += step == Step::InsideJournal; });
    core::sharedfile::PreparedJournal prepared(path_, kNew);
    const bool unnamedFiles = journalsWritten == 1;  // else nothing was written before the lock
    const QByteArray content =
        sameBytes ? prepared.content() : QByteArray(kNew.constData(), kNew.size());

    core::sharedfile::setStepHook({});
    rewriteUntil(path_, content, stop, &prepared, &journalsWritten);
    QCOMPARE(journalsWritten, sameBytes && unnamedFiles ? 0 : 1);
    if (stop) {
        QCOMPARE(readAs(path_, Reader::Shared), kNew);
        QCOMPARE(readAs(path_, Reader::ExclusiveWritable), kNew);
    }
    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kNew);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.csv"});
}

void SharedFileTest::preparedJournalLeavesNothingWhenUnused() {
    { core::sharedfile::PreparedJournal prepared(path_, kNew); }
    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kOld);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.csv"});
}

QTEST_GUILESS_MAIN(SharedFileTest)
#include "tst_sharedfile.moc"
