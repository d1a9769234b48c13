// The journal rules of core::sharedfile, in one process: a rewrite abandoned at a step (the hook
// throws there) leaves the files as a writer that died there would. Separate processes killed at
// every step are in tests/crashsafety.
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/sharedfile.h"
#include "core/sidebyside.h"
#include "support/loggedmessages.h"
#include "support/undeletable.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <optional>
#include <set>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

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

// A journal as writers before the old content was recorded wrote it.
QByteArray journalFor(const QByteArray& content) {
    return "zelvar-journal 1 " + QByteArray::number(content.size()) + ' ' +
           QByteArray::number(crc32(content), 16) + '\n' + content;
}

QByteArray hexSum(const QByteArray& bytes) {
    return QByteArray::number(crc32(bytes), 16);
}

// A journal from `old` to `content` as the previous release writes it, which records the old
// content as a whole.
QByteArray journalOfVersion2(const QByteArray& content, const QByteArray& old) {
    return "zelvar-journal 2 " + QByteArray::number(content.size()) + ' ' + hexSum(content) + ' ' +
           QByteArray::number(old.size()) + ' ' + hexSum(old) + ' ' +
           (old.size() > content.size() ? hexSum(old.mid(content.size())) : "0") + '\n' + content;
}

// A rewrite's journal from `old` to `content`: the head, the checksum of each piece of `old`
// (its 4 KiB pages, also cut where `content` ends and at half of it, where the rewrite's write
// pauses), then `content`.
QByteArray journalFor(const QByteArray& content, const QByteArray& old) {
    const qsizetype half = content.size() / 2;
    std::set<qsizetype> cuts{content.size(), half, old.size()};
    for (qsizetype page = 4096; page < old.size(); page += 4096) {
        cuts.insert(page);
    }
    QByteArray body;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        if (cut > 0 && cut <= old.size()) {
            char sum[4];
            qToBigEndian(crc32(old.mid(from, cut - from)), sum);
            body.append(sum, 4);
            from = cut;
        }
    }
    body += content;
    return "zelvar-journal 3 " + QByteArray::number(content.size()) + ' ' + hexSum(body) + ' ' +
           QByteArray::number(old.size()) + ' ' + hexSum(old) + ' ' + QByteArray::number(half) +
           '\n' + body;
}

// A rewrite that meets an input or output error at `step`; whether it reported a failure.
bool rewriteFailingAt(const QString& path, const QByteArray& content, Step failAt) {
    core::sharedfile::setStepHook([failAt](Step step) {
        if (step == failAt) {
            throw std::runtime_error("Input/output error");
        }
    });
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return true;
    }
    FileLock lock(file);
    bool failed = false;
    try {
        core::sharedfile::rewrite(file, lock, content);
    } catch (const std::runtime_error&) {
        failed = true;
    }
    core::sharedfile::setStepHook({});
    return failed;
}

// What another user who may write in the shared folder puts at the journal's name (or at the
// name a claimed journal has).
enum class Planted {
    LinkToFile,
    LinkToJournal,
    LinkToNothing,
    Pipe,
    HardLinkToJournal,
    LinkToJournalAtClaimedName
};

// How a later access meets the shared file.
enum class Access { SharedRead, ReadOnlyRead, UnlockedRead, WriterRead, Rewrite, Append, Recover };

bool writes(Access access) {
    return access == Access::WriterRead || access == Access::Rewrite || access == Access::Append ||
           access == Access::Recover;
}

const QByteArray kAppended = "5;angehängt\r\n";

// Why a journal stays beside its file.
enum class Stays { No, FolderKeepsNames, JournalAppendOnly };

// Runs `access` on the file; what it read, or what it threw.
QByteArray runAccess(const QString& path, Access access) {
    switch (access) {
        case Access::SharedRead:
            return readAs(path, Reader::Shared);
        case Access::ReadOnlyRead:
            return readAs(path, Reader::ExclusiveReadOnly);
        case Access::UnlockedRead:
            return readAs(path, Reader::Unlocked);
        default:
            break;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        return "cannot open";
    }
    FileLock lock(file);
    try {
        switch (access) {
            case Access::WriterRead:
                return core::sharedfile::read(file, lock);
            case Access::Rewrite:
                core::sharedfile::rewrite(file, lock, kNew + kAppended);
                break;
            case Access::Append:
                core::sharedfile::append(file, lock, kAppended, "\r\n");
                break;
            default:
                core::sharedfile::recover(file, lock);
                break;
        }
    } catch (const std::runtime_error& e) {
        return "error: " + QByteArray(e.what());
    }
    return "done";
}

QByteArray readRaw(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
}

// A shared file of several pages: `rows` rows after the header, the fourth one `grow` bytes
// longer (shorter where negative) than in the file with grow 0, so that every row after it moves.
QByteArray pagesOfRows(int rows, qsizetype grow = 0) {
    QByteArray out = "UUID;Name\r\n";
    for (int k = 0; k < rows; ++k) {
        const QByteArray n = QByteArray::number(k);
        out += n + ";Bewohner " + n + " Lindenallee " + n;
        if (k == 3) {
            out += ' ' + QByteArray(80 + grow, 'x');
        }
        out += "\r\n";
    }
    return out;
}

// `bytes` with the byte at `at` changed.
QByteArray changedAt(QByteArray bytes, qsizetype at) {
    bytes[at] = bytes[at] == 'x' ? 'y' : 'x';
    return bytes;
}

// `bytes` with the first `from` replaced by `to`.
QByteArray edited(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = bytes.indexOf(from);
    Q_ASSERT(at >= 0);
    return bytes.replace(at, from.size(), to);
}

// `bytes` with the last `from` replaced by `to`.
QByteArray editedLast(QByteArray bytes, const QByteArray& from, const QByteArray& to) {
    const qsizetype at = bytes.lastIndexOf(from);
    Q_ASSERT(at >= 0);
    return bytes.replace(at, from.size(), to);
}

}  // namespace

Q_DECLARE_METATYPE(Reader)
Q_DECLARE_METATYPE(Planted)
Q_DECLARE_METATYPE(Access)
Q_DECLARE_METATYPE(Stays)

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
    void journalNameIsNeverFollowed_data();
    void journalNameIsNeverFollowed();
    void journalPlantedWhileTheRewriteRunsIsNotFollowed_data();
    void journalPlantedWhileTheRewriteRunsIsNotFollowed();
    void journalThatCannotBeRemovedStopsLaterWriters_data();
    void journalThatCannotBeRemovedStopsLaterWriters();
    void journalThatCannotBeRemovedIsNotReplayed_data();
    void journalThatCannotBeRemovedIsNotReplayed();
    void journalHasThePermissionsOfItsFile_data();
    void journalHasThePermissionsOfItsFile();
    void errorAfterTheJournalIsCompleteIsNoFailure_data();
    void errorAfterTheJournalIsCompleteIsNoFailure();
    void largeFileIsReadWhole_data();
    void largeFileIsReadWhole();
    void workSeesTheContentAsItArrives_data();
    void workSeesTheContentAsItArrives();
    void preparedJournalServesTheContentItHolds_data();
    void preparedJournalServesTheContentItHolds();
    void preparedJournalLeavesNothingWhenUnused();
    void replayKeepingAppendedRowsSurvivesItsOwnDeath_data();
    void replayKeepingAppendedRowsSurvivesItsOwnDeath();
    void readerThatTakesAJournalSaysSoOnce_data();
    void readerThatTakesAJournalSaysSoOnce();
    void stateOfTheFileTellsOursFromOthers_data();
    void stateOfTheFileTellsOursFromOthers();
    void journalOfALaterReleaseStays_data();
    void journalOfALaterReleaseStays();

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
    core::resetErrorLogForTests();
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
        {"version 3, content cut short", journalFor(kNew, kOld).chopped(3)},
        {"version 3, without the pieces",
         QByteArray(journalFor(kNew, kOld)).remove(journalFor(kNew, kOld).indexOf('\n') + 1, 8)},
        {"version 0", QByteArray(whole).replace("journal 1", "journal 0")},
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

void SharedFileTest::journalNameIsNeverFollowed_data() {
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<Access>("access");
    const QList<std::pair<const char*, Planted>> planted{
        {"link to another file", Planted::LinkToFile},
        {"link to a complete journal", Planted::LinkToJournal},
        {"link to nothing yet", Planted::LinkToNothing},
        {"pipe", Planted::Pipe},
        {"hard link to a complete journal", Planted::HardLinkToJournal},
        {"link to a complete journal at the claimed name", Planted::LinkToJournalAtClaimedName},
    };
    const QList<std::pair<const char*, Access>> accesses{
        {"shared lock", Access::SharedRead}, {"read-only handle", Access::ReadOnlyRead},
        {"no lock", Access::UnlockedRead},   {"writer's read", Access::WriterRead},
        {"rewrite", Access::Rewrite},        {"append", Access::Append},
    };
    for (const auto& [what, kind] : planted) {
        for (const auto& [how, access] : accesses) {
            QTest::addRow("%s, %s", what, how) << kind << access;
        }
    }
}

// Anyone who may write in the shared folder can plant something at the journal's name, a link
// to another user's file above all (a hard link too: another file's content under the journal's
// name). Nobody reads, replays or writes through it: readers take the file's own content and log
// it, writers refuse, naming it.
void SharedFileTest::journalNameIsNeverFollowed() {
#ifdef Q_OS_UNIX
    QFETCH(Planted, planted);
    QFETCH(Access, access);
    core::setupErrorLog();
    const QString journal =
        planted == Planted::LinkToJournalAtClaimedName
            ? core::sharedfile::claimedJournalPath(core::sharedfile::journalPath(path_))
            : core::sharedfile::journalPath(path_);
    QTemporaryDir home;
    // A hard link needs the same file system.
    const QString victim = planted == Planted::HardLinkToJournal
                               ? dir_->file(QStringLiteral("other.csv"))
                               : home.filePath(QStringLiteral(".profile"));
    const bool journalContent = planted == Planted::LinkToJournal ||
                                planted == Planted::HardLinkToJournal ||
                                planted == Planted::LinkToJournalAtClaimedName;
    const QByteArray victimContent =
        journalContent ? journalFor(kNew) : QByteArray("export PATH=/bin\n");
    if (planted == Planted::Pipe) {
        QCOMPARE(::mkfifo(QFile::encodeName(journal).constData(), 0666), 0);
    } else {
        if (planted != Planted::LinkToNothing) {
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(victimContent), victimContent.size());
        }
        if (planted == Planted::HardLinkToJournal) {
            QCOMPARE(::link(QFile::encodeName(victim).constData(),
                            QFile::encodeName(journal).constData()),
                     0);
        } else {
            QVERIFY(QFile::link(victim, journal));
        }
    }

    const QByteArray result = runAccess(path_, access);

    if (writes(access)) {
        QVERIFY2(result.startsWith("error: " + QFile::encodeName(journal) + ": "), result);
        QCOMPARE(testsupport::loggedMessages(*dir_), QStringList());
    } else {
        QCOMPARE(result, kOld);
        QCOMPARE(
            testsupport::loggedMessages(*dir_),
            QStringList{journal + ": Das Journal ist ein Verweis oder keine gewöhnliche Datei und "
                                  "wird nicht verwendet."});
    }
    QCOMPARE(readRaw(path_), kOld);
    if (planted == Planted::LinkToNothing) {
        QVERIFY(!QFileInfo::exists(victim));
    } else if (planted != Planted::Pipe) {
        QCOMPARE(readRaw(victim), victimContent);
    }
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(journal).constData(), &info), 0);
    if (planted == Planted::Pipe) {
        QVERIFY(S_ISFIFO(info.st_mode));
    } else if (planted == Planted::HardLinkToJournal) {
        QVERIFY(S_ISREG(info.st_mode) && info.st_nlink == 2);
    } else {
        QVERIFY(S_ISLNK(info.st_mode));
    }
#else
    QSKIP("POSIX links and pipes");
#endif
}

void SharedFileTest::journalPlantedWhileTheRewriteRunsIsNotFollowed_data() {
    QTest::addColumn<bool>("prepared");
    QTest::newRow("journal written under the lock") << false;
    QTest::newRow("journal prepared before the lock") << true;
}

// A link that appears at the journal's name between the check for a pending journal and the
// journal's creation is not written through either.
void SharedFileTest::journalPlantedWhileTheRewriteRunsIsNotFollowed() {
    QFETCH(bool, prepared);
    const QString journal = core::sharedfile::journalPath(path_);
    QTemporaryDir home;
    const QString victim = home.filePath(QStringLiteral(".profile"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("export PATH=/bin\n") > 0);
    }
    std::optional<core::sharedfile::PreparedJournal> preparedJournal;
    if (prepared) {
        preparedJournal.emplace(path_, kOld, kNew);
    }
    core::sharedfile::setStepHook([&](Step step) {
        if (step == Step::BeforeJournal) {
            QFile::link(victim, journal);
        }
    });
    QFile file(path_);
    QVERIFY(file.open(QIODevice::ReadWrite));
    FileLock lock(file);
    try {
        core::sharedfile::rewrite(file, lock, prepared ? preparedJournal->content() : kNew,
                                  prepared ? &*preparedJournal : nullptr);
        QFAIL("the rewrite wrote through a planted journal");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(journal + QLatin1String(": ")), e.what());
    }
    QCOMPARE(readRaw(victim), QByteArray("export PATH=/bin\n"));
    QCOMPARE(readRaw(path_), kOld);
}

void SharedFileTest::journalThatCannotBeRemovedStopsLaterWriters_data() {
    QTest::addColumn<Access>("access");
    QTest::addColumn<QByteArray>("afterwards");
    QTest::newRow("append") << Access::Append << kNew + kAppended;
    QTest::newRow("rewrite") << Access::Rewrite << kNew + kAppended;
    QTest::newRow("recover before an append") << Access::Recover << kNew;
    QTest::newRow("writer's read") << Access::WriterRead << kNew;
}

// In a folder where files can be made but not deleted, a rewrite's journal stays behind. A
// change written after it would be undone by its next replay, so every writer refuses while it
// stands, naming it; once it can be removed they go ahead and nothing is lost.
void SharedFileTest::journalThatCannotBeRemovedStopsLaterWriters() {
    QFETCH(Access, access);
    QFETCH(QByteArray, afterwards);
    const QString journal = core::sharedfile::journalPath(path_);
    testsupport::Undeletable folder(dir_->path());
    if (!folder.available()) {
        QSKIP("the file system or the user's rights do not allow the append-only attribute");
    }
    // The rewrite itself is made: every access sees its content.
    rewriteUntil(path_, kNew, std::nullopt);
    QCOMPARE(readRaw(path_), kNew);
    const QByteArray left = readRaw(journal);
    QCOMPARE(left, journalFor(kNew, kOld));

    const QByteArray refused = runAccess(path_, access);
    QVERIFY2(refused.startsWith("error: " + QFile::encodeName(journal) + ": "), refused);
    QVERIFY2(refused.contains("Operation not permitted"), refused);
    QCOMPARE(readRaw(path_), kNew);
    QCOMPARE(readRaw(journal), left);
    for (const Access reader : {Access::SharedRead, Access::ReadOnlyRead, Access::UnlockedRead}) {
        QCOMPARE(runAccess(path_, reader), kNew);
    }

    folder.release();
    QVERIFY(runAccess(path_, access) != refused);
    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), afterwards);
    QCOMPARE(readRaw(path_), afterwards);
    QVERIFY(!QFile::exists(journal));
}

void SharedFileTest::journalThatCannotBeRemovedIsNotReplayed_data() {
    QTest::addColumn<Access>("access");
    QTest::newRow("append") << Access::Append;
    QTest::newRow("rewrite") << Access::Rewrite;
    QTest::newRow("recover before an append") << Access::Recover;
    QTest::newRow("writer's read") << Access::WriterRead;
}

// Another program that takes no lock appends rows while a journal that cannot be removed stands.
// Every refused writer leaves them where they are: the journal is not written over the file
// again, at no attempt.
void SharedFileTest::journalThatCannotBeRemovedIsNotReplayed() {
    QFETCH(Access, access);
    const QString journal = core::sharedfile::journalPath(path_);
    testsupport::Undeletable folder(dir_->path());
    if (!folder.available()) {
        QSKIP("the file system or the user's rights do not allow the append-only attribute");
    }
    rewriteUntil(path_, kNew, std::nullopt);
    const QByteArray left = readRaw(journal);

    QByteArray expected = kNew;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QByteArray row = QByteArray::number(90 + attempt) + ";von anderswo\r\n";
        {
            QFile other(path_);
            QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
            QCOMPARE(other.write(row), row.size());
        }
        expected += row;

        const QByteArray refused = runAccess(path_, access);

        QVERIFY2(refused.startsWith("error: " + QFile::encodeName(journal) + ": "), refused);
        QCOMPARE(readRaw(path_), expected);
        QCOMPARE(readRaw(journal), left);
    }
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"shared.csv", "shared.csv.journal"}));
}

void SharedFileTest::journalHasThePermissionsOfItsFile_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("prepared");
    for (const bool prepared : {false, true}) {
        const char* how = prepared ? "prepared before the lock" : "written under the lock";
        QTest::addRow("0600, %s", how) << 0600 << 022 << prepared;
        QTest::addRow("0600, no umask, %s", how) << 0600 << 0 << prepared;
        QTest::addRow("0640, %s", how) << 0640 << 022 << prepared;
        QTest::addRow("0640, umask 077, %s", how) << 0640 << 077 << prepared;
        QTest::addRow("0664, %s", how) << 0664 << 022 << prepared;
    }
}

// The journal holds the file's rows: it may be read by whom the file may be read, no one else,
// whatever the umask says. It also gets the file's group.
void SharedFileTest::journalHasThePermissionsOfItsFile() {
#ifdef Q_OS_UNIX
    QFETCH(int, mode);
    QFETCH(int, umask);
    QFETCH(bool, prepared);
    const QByteArray file = QFile::encodeName(path_);
    QCOMPARE(::chmod(file.constData(), static_cast<mode_t>(mode)), 0);
    // Where this user may, the file belongs to a group other than the one new files get.
    constexpr gid_t kNoGroup = 65534;
    [[maybe_unused]] const int regrouped =
        ::chown(file.constData(), static_cast<uid_t>(-1), kNoGroup);
    struct stat shared {};
    QCOMPARE(::stat(file.constData(), &shared), 0);
    const mode_t previous = ::umask(static_cast<mode_t>(umask));
    std::optional<core::sharedfile::PreparedJournal> preparedJournal;
    if (prepared) {
        preparedJournal.emplace(path_, kOld, kNew);
    }
    rewriteUntil(path_, prepared ? preparedJournal->content() : kNew, Step::AfterJournal,
                 prepared ? &*preparedJournal : nullptr);
    ::umask(previous);

    struct stat journal {};
    QCOMPARE(::stat(QFile::encodeName(core::sharedfile::journalPath(path_)).constData(), &journal),
             0);
    QCOMPARE(journal.st_gid, shared.st_gid);
    QCOMPARE(journal.st_mode & 07777, static_cast<mode_t>(mode));
#else
    QSKIP("POSIX permissions");
#endif
}

void SharedFileTest::errorAfterTheJournalIsCompleteIsNoFailure_data() {
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("reported");
    for (const Step step :
         {Step::BeforeJournal, Step::InsideJournal, Step::AfterJournal, Step::InsideWrite,
          Step::BeforeTruncate, Step::AfterTruncate, Step::BeforeRemove, Step::AfterRemove}) {
        const bool made = step != Step::BeforeJournal && step != Step::InsideJournal;
        QTest::addRow("%s", qPrintable(core::sharedfile::stepName(step))) << step << !made;
    }
}

// An input or output error while the journal is not yet complete fails the rewrite and leaves
// the old content (and no journal of its own); after that, the change is made and the next
// access of any kind sees it, so it is not reported as failed.
void SharedFileTest::errorAfterTheJournalIsCompleteIsNoFailure() {
    QFETCH(Step, step);
    QFETCH(bool, reported);
    QCOMPARE(rewriteFailingAt(path_, kNew, step), reported);
    if (reported) {
        QVERIFY(!QFile::exists(core::sharedfile::journalPath(path_)));
    }
    const QByteArray expected = reported ? kOld : kNew;
    for (const Reader reader :
         {Reader::Shared, Reader::ExclusiveReadOnly, Reader::Unlocked, Reader::ExclusiveWritable}) {
        QCOMPARE(readAs(path_, reader), expected);
    }
    QCOMPARE(readRaw(path_), expected);
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path_)));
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
    core::sharedfile::PreparedJournal prepared(path_, kOld, kNew);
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
    { core::sharedfile::PreparedJournal prepared(path_, kOld, kNew); }
    QCOMPARE(dir_->read(QStringLiteral("shared.csv")), kOld);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"shared.csv"});
}

void SharedFileTest::replayKeepingAppendedRowsSurvivesItsOwnDeath_data() {
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("edited");
    for (const bool edited : {false, true}) {
        for (const Step step : {Step::InsideJournal, Step::Claimed, Step::InsideKept,
                                Step::InsideWrite, Step::BeforeTruncate, Step::BeforeRemove}) {
            // Only a file that another program edited is kept.
            if (step == Step::InsideKept && !edited) {
                continue;
            }
            QTest::addRow("%s, replay abandoned %s",
                          edited ? "a row edited in place" : "a row appended",
                          qPrintable(core::sharedfile::stepName(step)))
                << step << edited;
        }
    }
}

// A program without journals appended a row, or edited one in place, after a rewrite died; the
// writer that finishes the rewrite dies too, at any step of its replay. The next writer still
// keeps the row after the content, or the edited file beside it once, and nothing else of
// either dead writer is left beside the file.
void SharedFileTest::replayKeepingAppendedRowsSurvivesItsOwnDeath() {
    QFETCH(Step, step);
    QFETCH(bool, edited);
    core::setupErrorLog();
    rewriteUntil(path_, kNew, Step::AfterJournal);
    const QByteArray changed =
        edited ? QByteArray(kOld).replace("2;alt", "2;ALT") : kOld + kAppended;
    {
        QFile other(path_);
        QVERIFY(other.open(QIODevice::ReadWrite));
        QCOMPARE(other.write(changed), changed.size());
    }
    bool abandoned = false;
    core::sharedfile::setStepHook([step, &abandoned](Step reached) {
        if (reached == step && !abandoned) {
            abandoned = true;
            throw Abandoned{};
        }
    });
    try {
        runAccess(path_, Access::Recover);
    } catch (const Abandoned&) {
    }
    core::sharedfile::setStepHook({});
    QVERIFY(abandoned);
    const QByteArray expected = edited ? kNew : kNew + kAppended;
    QCOMPARE(readAs(path_, Reader::Shared), expected);

    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), expected);
    QCOMPARE(readRaw(path_), expected);
    QStringList beside =
        QDir(dir_->path()).entryList({QStringLiteral("shared.csv*")}, QDir::Files | QDir::Hidden);
    QCOMPARE(beside.takeFirst(), QStringLiteral("shared.csv"));
    QCOMPARE(beside.size(), edited ? 1 : 0);
    if (edited) {
        QCOMPARE(dir_->read(beside.front()), changed);
    }
}

void SharedFileTest::readerThatTakesAJournalSaysSoOnce_data() {
    QTest::addColumn<Reader>("reader");
    QTest::addColumn<Stays>("stays");
    QTest::addColumn<bool>("says");
    const QList<std::pair<const char*, Stays>> places{
        {"ordinary folder", Stays::No},
        {"folder that keeps names", Stays::FolderKeepsNames},
        {"journal append-only", Stays::JournalAppendOnly},
    };
    for (const auto& [place, stays] : places) {
        QTest::addRow("shared lock, %s", place) << Reader::Shared << stays << true;
        QTest::addRow("exclusive lock, read-only, %s", place)
            << Reader::ExclusiveReadOnly << stays << true;
        // Without the lock it may be meeting a writer at work.
        QTest::addRow("no lock, %s", place) << Reader::Unlocked << stays << false;
    }
}

// A reader that holds the lock and takes the file's content from a journal logs it, once per
// journal however often it reads, with what the journal's writer left behind it and why the
// journal stays where it cannot be removed: the folder keeps the names in it, or the journal
// itself is append-only (the next writer would not finish it either).
void SharedFileTest::readerThatTakesAJournalSaysSoOnce() {
    QFETCH(Reader, reader);
    QFETCH(Stays, stays);
    QFETCH(bool, says);
    core::setupErrorLog();
    const QString journal = core::sharedfile::journalPath(path_);
    std::optional<testsupport::Undeletable> keeper;
    if (stays == Stays::FolderKeepsNames) {
        keeper.emplace(dir_->path());
        rewriteUntil(path_, kNew, std::nullopt);
    } else {
        rewriteUntil(path_, kNew, Step::AfterJournal);
        if (stays == Stays::JournalAppendOnly) {
            keeper.emplace(journal);
        }
    }
    if (keeper && !keeper->available()) {
        QSKIP("the file system or the user's rights do not allow the append-only attribute");
    }
    {
        QFile other(path_);
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(other.write(kAppended), kAppended.size());
    }
    const QByteArray before = readRaw(path_);

    QCOMPARE(readAs(path_, reader), kNew + kAppended);
    QCOMPARE(readAs(path_, reader), kNew + kAppended);

    const QStringList logged = testsupport::loggedMessages(*dir_);
    QCOMPARE(logged.size(), says ? 1 : 0);
    if (says) {
        const QString& line = logged.front();
        QVERIFY2(line.startsWith(journal + QLatin1String(": ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("%1 Bytes").arg(kAppended.size())), qPrintable(line));
        QVERIFY2(line.contains(QLatin1String("Operation not permitted")) ==
                     (stays == Stays::FolderKeepsNames),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("das Journal selbst ist unveränderlich")) ==
                     (stays == Stays::JournalAppendOnly),
                 qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("schließt sie ab")) == (stays == Stays::No),
                 qPrintable(line));
    }
    // Readers leave the files as they are.
    QCOMPARE(readRaw(path_), before);
    QVERIFY(QFile::exists(journal));
}

void SharedFileTest::stateOfTheFileTellsOursFromOthers_data() {
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("updated");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("kept");

    const QByteArray appended = "9999;angehängt\r\n";
    const QByteArray old = pagesOfRows(600);
    const qsizetype lastRow = old.size() - old.lastIndexOf("\r\n", old.size() - 3) - 2;
    const QByteArray middleRow = "300;Bewohner 300 Lindenallee 300\r\n";
    const QByteArray withoutMiddle = QByteArray(old).replace(middleRow, "");
    struct Case {
        const char* name;
        QByteArray file;
        bool ours;
        QByteArray after = {};  // what another program appended to what our writer left
    };
    const auto add = [&](const char* what, int version, const QByteArray& from,
                         const QByteArray& to, const QList<Case>& cases) {
        for (const Case& c : cases) {
            QTest::addRow("%s: %s", what, c.name) << version << from << to << c.file + c.after
                                                  << (c.ours ? to + c.after : to) << !c.ours;
        }
    };

    // Growing by more than two pages: the second write goes on beyond the old end.
    const QByteArray longer = pagesOfRows(600, 9000);
    const qsizetype half = longer.size() / 2;
    const qsizetype beyond = (old.size() / 4096 + 1) * 4096;  // a page past the old end
    QVERIFY(half < old.size() && beyond < longer.size());
    add("longer", 3, old, longer,
        {
            {"old", old, true},
            {"new", longer, true},
            {"first write stopped at a page", longer.first(8192) + old.sliced(8192), true},
            {"first write done", longer.first(half) + old.sliced(half), true},
            {"second write stopped at a page beyond the old end", longer.first(beyond), true},
            {"a later page written out before an earlier one (power lost)",
             old.first(4096) + longer.sliced(4096, 4096) + old.sliced(8192), true},
            {"old, a row appended", old, true, appended},
            {"first write done, a row appended", longer.first(half) + old.sliced(half), true,
             appended},
            {"second write stopped at a page, a row appended", longer.first(beyond), true,
             appended},
            {"old, a row appended that begins as the new content goes on", old, true,
             longer.sliced(old.size(), 5) + appended},
            {"first write stopped inside a page", longer.first(8292) + old.sliced(8292), false},
            {"old, a row edited, same length", edited(old, "Lindenallee 300", "Birkenallee 300"),
             false},
            {"old, a row edited, other length",
             edited(old, "Lindenallee 300", "Kastanienallee 4-12"), false},
            {"first write done, then a row edited",
             edited(longer.first(half) + old.sliced(half), "Lindenallee 590", "Birkenallee 590"),
             false},
            {"old, its last row deleted", old.chopped(lastRow), false},
            {"old, a middle row deleted", withoutMiddle, false},
            {"new, its last row deleted", longer.chopped(lastRow), false},
            {"new, a row edited just beyond the old end", changedAt(longer, old.size() + 3), false},
            {"new cut short between two pages, a row appended", longer.first(beyond + 100), false,
             appended},
            // Inside a row: what follows shares the rows after it with the new content.
            {"new, changed from a page beyond the old end on", changedAt(longer, beyond), false},
        });

    // A row of the new content starts at a page beyond the old end: a write that stopped there
    // leaves what another program leaves that deleted the rows from there on.
    QByteArray rowAtPage;
    for (qsizetype grow = 9000; rowAtPage.isEmpty(); ++grow) {
        const QByteArray candidate = pagesOfRows(600, grow);
        if (candidate.at(beyond - 1) == '\n') {
            rowAtPage = candidate;
        }
    }
    add("longer, a row starting at a page", 3, old, rowAtPage,
        {
            {"new", rowAtPage, true},
            {"new, a row appended", rowAtPage, true, appended},
            {"second write stopped at that page, or the rows from there on deleted",
             rowAtPage.first(beyond), false},
            {"second write stopped at that page, a row appended", rowAtPage.first(beyond), false,
             appended},
        });

    const QByteArray shorter = pagesOfRows(600, -60);
    QVERIFY(shorter.size() <= old.size() - lastRow);
    const QByteArray uncut = shorter + old.sliced(shorter.size());
    add("shorter", 3, old, shorter,
        {
            {"old", old, true},
            {"new", shorter, true},
            {"new, the old end behind it", uncut, true},
            {"first write stopped at a page", shorter.first(4096) + old.sliced(4096), true},
            {"old, a row appended", old, true, appended},
            {"new, a row appended", shorter, true, appended},
            {"new, the old end behind it, a row appended", uncut, true, appended},
            {"old, its last row deleted", old.chopped(lastRow), false},
            {"old, its last row edited", edited(old, "Lindenallee 599", "Birkenallee 599"), false},
            {"new, the old end behind it, then a row edited",
             edited(uncut, "Lindenallee 300", "Birkenallee 300"), false},
            // Where the cut reached the disk before a page of the writes (power lost), the file
            // cannot be told from the old one that another program cut short: kept, to be safe.
            {"cut to the new length, a page still old", old.first(4096) + shorter.sliced(4096),
             false},
        });

    // Shorter by more than a row: the old end behind the new content, until it is cut, reads as
    // a broken row and copies of the last rows, which another program may change.
    const QByteArray shorterByRows = pagesOfRows(600, -80);
    const QByteArray end = old.sliced(shorterByRows.size());
    QVERIFY(end.count('\n') == 3);
    const QByteArray byRowsUncut = shorterByRows + end;
    const QList<Case> afterShorterByRows{
        {"new, a row appended", shorterByRows, true, appended},
        {"new, the old end behind it, a row appended", byRowsUncut, true, appended},
        {"new, the old end behind it, its last row deleted", byRowsUncut.chopped(lastRow), false},
        {"new, the old end behind it, its last row edited",
         editedLast(byRowsUncut, "Lindenallee 599", "Birkenallee 599"), false},
        {"new, the old end behind it, the row before the last edited",
         editedLast(byRowsUncut, "Lindenallee 598", "Birkenallee 598"), false},
        {"new, the old end behind it, its broken first row deleted",
         shorterByRows + end.sliced(end.indexOf('\n') + 1), false},
        {"new, the old end behind it cut short in its first row", shorterByRows + end.first(5),
         false},
        {"new, the old end behind it, its rows deleted, a row appended",
         shorterByRows + end.first(end.indexOf('\n') + 1), false, appended},
    };
    add("shorter by rows", 3, old, shorterByRows, afterShorterByRows);
    add("version 2, shorter by rows", 2, old, shorterByRows, afterShorterByRows);

    // Every line end "\r\n" written "\n": the old end is the new one's with its old line ends.
    const QByteArray lineEnds = QByteArray(old).replace("\r\n", "\n");
    const QByteArray lineEndsUncut = lineEnds + old.sliced(lineEnds.size());
    add("line ends shorter", 3, old, lineEnds,
        {
            {"new, a row appended", lineEnds, true, appended},
            {"new, the old end behind it, a row appended", lineEndsUncut, true, appended},
            {"new, the old end behind it, its last row deleted", lineEndsUncut.chopped(lastRow),
             false},
            {"new, the old end behind it, its line ends made \"\\n\"",
             lineEnds + QByteArray(old.sliced(lineEnds.size())).replace("\r\n", "\n"), false},
        });

    // The last row itself made shorter: the new content does not tell the old end, so rows
    // behind the new content cannot be told from a change of it.
    const QByteArray lastShorter = old.chopped(lastRow) + "599;B\r\n";
    const QByteArray lastShorterUncut = lastShorter + old.sliced(lastShorter.size());
    add("last row shorter", 3, old, lastShorter,
        {
            {"new", lastShorter, true},
            {"new, the old end behind it, a row appended", lastShorterUncut, true, appended},
            {"new, a row appended", lastShorter, false, appended},
        });
    add("version 2, last row shorter", 2, old, lastShorter,
        {
            {"new, the old end behind it, a row appended", lastShorterUncut, true, appended},
            {"new, a row appended", lastShorter, false, appended},
        });

    // Growing to more than twice its length: the first write goes on beyond the old end.
    const QByteArray small = pagesOfRows(100);
    const QByteArray large = pagesOfRows(100, 14000);
    QVERIFY(large.size() / 2 > 8192 && small.size() < 8192);
    add("twice as long", 3, small, large,
        {
            {"first write stopped at a page beyond the old end", large.first(8192), true},
            {"first write done", large.first(large.size() / 2), true, appended},
        });

    // The previous release's head knows the old content as a whole only.
    add("version 2", 2, old, longer,
        {
            {"old, a row appended", old, true, appended},
            {"new, a row appended", longer, true, appended},
            {"first write done", longer.first(half) + old.sliced(half), false},
            {"old, a row edited", edited(old, "Lindenallee 300", "Birkenallee 300"), false},
            {"new, its last row deleted", longer.chopped(lastRow), false},
        });
    add("version 2, shorter", 2, old, shorter,
        {
            {"new, the old end behind it, a row appended", uncut, true, appended},
            {"new, a row appended", shorter, true, appended},
        });
    // The first head knows nothing of the old content.
    add("version 1", 1, old, longer,
        {
            {"new", longer, true},
            {"old", old, false},
            {"new, a row appended", longer + appended, false},
        });
}

// A rewrite died after its journal was complete; then another program may have changed the file
// under the lock. The states that our writer can leave (each piece of the file old or new, as
// far as the write went) and rows appended to them are its own: every reader and the next writer
// take the journal's content with the appended rows behind it. Any other state is another
// program's change: the writer keeps the file beside it and says so, and so does a reader first.
void SharedFileTest::stateOfTheFileTellsOursFromOthers() {
    QFETCH(int, version);
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, updated);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    QFETCH(bool, kept);
    core::setupErrorLog();
    const QString journal = core::sharedfile::journalPath(path_);
    dir_->write(QStringLiteral("shared.csv"), old);
    if (version == 3) {
        rewriteUntil(path_, updated, Step::AfterJournal);
        QCOMPARE(readRaw(journal), journalFor(updated, old));
    } else {
        dir_->write(QFileInfo(journal).fileName(),
                    version == 2 ? journalOfVersion2(updated, old) : journalFor(updated));
    }
    dir_->write(QStringLiteral("shared.csv"), file);

    QCOMPARE(readAs(path_, Reader::Shared), expected);
    const QStringList read = testsupport::loggedMessages(*dir_);
    QCOMPARE(read.size(), 1);
    QCOMPARE(read.front().contains(QLatin1String("neben ihr aufbewahrt")), kept);

    QCOMPARE(readAs(path_, Reader::ExclusiveWritable), expected);
    QCOMPARE(readRaw(path_), expected);
    QStringList beside =
        QDir(dir_->path()).entryList({QStringLiteral("shared.csv*")}, QDir::Files | QDir::Hidden);
    beside.removeOne(QStringLiteral("shared.csv"));
    if (kept) {
        QCOMPARE(beside.size(), 1);
        QVERIFY2(beside.front().startsWith(QLatin1String("shared.csv.kept-")),
                 qPrintable(beside.front()));
        QCOMPARE(dir_->read(beside.front()), file);
        QVERIFY(testsupport::loggedMessages(*dir_).join('\n').contains(dir_->file(beside.front())));
    } else {
        QCOMPARE(beside, QStringList());
    }
}

void SharedFileTest::journalOfALaterReleaseStays_data() {
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<Access>("access");
    const QList<std::pair<const char*, QByteArray>> journals{
        {"version 4", "zelvar-journal 4 51 0 32 0 25 neue Felder\n" + kNew},
        {"version 12", "zelvar-journal 12\n" + kNew},
        {"version 4, its head cut short", "zelvar-journal 4"},
    };
    const QList<std::pair<const char*, Access>> accesses{
        {"shared lock", Access::SharedRead}, {"read-only handle", Access::ReadOnlyRead},
        {"no lock", Access::UnlockedRead},   {"writer's read", Access::WriterRead},
        {"rewrite", Access::Rewrite},        {"append", Access::Append},
        {"recover", Access::Recover},
    };
    for (const auto& [what, journal] : journals) {
        for (const auto& [how, access] : accesses) {
            QTest::addRow("%s, %s", what, how) << journal << access;
        }
    }
}

// A later release's journal is neither replayed nor discarded (it may be whole, and its file
// torn): writers stop, naming it; readers read the file itself and, holding the lock, say so
// once.
void SharedFileTest::journalOfALaterReleaseStays() {
    QFETCH(QByteArray, journal);
    QFETCH(Access, access);
    core::setupErrorLog();
    const QString journalPath = core::sharedfile::journalPath(path_);
    dir_->write(QFileInfo(journalPath).fileName(), journal);

    const QByteArray result = runAccess(path_, access);
    const QByteArray again = runAccess(path_, access);

    const QStringList logged = testsupport::loggedMessages(*dir_);
    if (writes(access)) {
        QVERIFY2(result.startsWith("error: " + QFile::encodeName(journalPath) + ": "), result);
        QVERIFY2(result.contains("neueren Version"), result);
        QCOMPARE(logged, QStringList());
    } else {
        QCOMPARE(result, kOld);
        QCOMPARE(again, kOld);
        QCOMPARE(logged.size(), access == Access::UnlockedRead ? 0 : 1);
        for (const QString& line : logged) {
            QVERIFY2(line.startsWith(journalPath + QLatin1String(": ")), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String("neueren Version")), qPrintable(line));
        }
    }
    QCOMPARE(readRaw(path_), kOld);
    QCOMPARE(readRaw(journalPath), journal);
}

QTEST_GUILESS_MAIN(SharedFileTest)
#include "tst_sharedfile.moc"
