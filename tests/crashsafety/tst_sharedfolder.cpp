// The record screen's and the register's writers in a shared folder that does not behave: a
// journal that cannot be removed, a disk that runs full in the middle of an append, a QR-code
// file that this user may only read, links and pipes that others put there. Other workstations
// and other users are processes of their own.
#include "fixture.h"

#include "core/errorlog.h"
#include "core/qrcodefile.h"
#include "core/regularfile.h"
#include "core/sharedfile.h"
#include "register/residentfile.h"
#include "service/statusfile.h"
#include "shell/migration.h"
#include "statistik/usage.h"
#include "support/loggedmessages.h"
#include "support/olderprogram.h"
#include "support/otheruser.h"
#include "support/undeletable.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using crashsafety::rawContent;
using crashsafety::residentFile;
using crashsafety::runVictim;
using crashsafety::write;

const QString kFirstResident = QStringLiteral("00000000-0000-4000-8000-000000000000");
const QString kFirstCode = QString::fromLatin1(crashsafety::codeUuid(0));

QStringList newCode() {
    return {QStringLiteral("99999999-1111-4111-8111-111111111111"),
            QString::fromLatin1(qrfixture::kOwner),
            QStringLiteral("2024-05-02T09:30:00.000Z"),
            core::qrcodes::kNoUseDate,
            core::qrcodes::kValid,
            QStringLiteral("Frau Neu")};
}

QStringList newResident() {
    return {QStringLiteral("99999999-0000-4000-8000-000000000000"),
            QStringLiteral("Herr"),
            QStringLiteral("Neu"),
            QStringLiteral("Angehängt"),
            QStringLiteral("Weg"),
            QStringLiteral("1"),
            QStringLiteral("Ort"),
            QStringLiteral("00000")};
}

// This workstation's operations on a shared file, as the screens, the start and the
// synchronisation call them.
enum class Operation {
    CreationAppend,
    CollectorEdit,
    DetailsSave,
    RegisterAdd,
    RegisterEdit,
    RegisterLoad,
    QrListLoad,
    Migration,  // logs its failures
    Pass,
    StatisticsCount,  // logs its failures
    StatusRead,       // logs its failures
    StatusWrite,      // logs its failures
};

bool onQrCodes(Operation operation) {
    return operation == Operation::CreationAppend || operation == Operation::CollectorEdit;
}

void operate(Operation operation, const QString& path) {
    bool matched = false;
    switch (operation) {
        case Operation::CreationAppend:
            core::qrcodes::append(path, newCode());
            break;
        case Operation::CollectorEdit:
            core::qrcodes::setCollector(path, kFirstCode, QStringLiteral("Herr Abholer"));
            break;
        case Operation::DetailsSave:
            residents::rewriteRow(
                path, kFirstResident,
                [](const QStringList& headers, QStringList& row) {
                    row[headers.indexOf(QStringLiteral("Ort"))] = QStringLiteral("Neustadt");
                },
                &matched);
            break;
        case Operation::RegisterAdd:
            residents::appendRow(path, newResident());
            break;
        case Operation::RegisterEdit:
            residents::rewriteRow(
                path, {kFirstResident, "Herr", "Max", "Mustermann", "Weg", "2", "Ort", "11111"},
                &matched);
            break;
        case Operation::RegisterLoad:
            residents::loadFile(path);
            break;
        case Operation::QrListLoad:
            core::qrcodes::readLocked(path, core::FileLock::Mode::Exclusive);
            break;
        case Operation::Migration:
            shell::migrateQrCodesFile(path);
            break;
        case Operation::Pass:
            crashsafety::passAllUsed(path, QStringLiteral("2024-05-01T10:00:00.000Z"));
            break;
        case Operation::StatisticsCount:
            qrfixture::writeConfig(QStringLiteral("http://127.0.0.1:9"), path);
            statistik::load_qr_data();
            break;
        case Operation::StatusRead:
            service::read_status_file(path);
            break;
        case Operation::StatusWrite:
            service::write_status_file(path, QStringLiteral("2024-05-01 14:03:27"), false);
            break;
    }
}

// The file before, and another workstation's rewrite of it that comes first.
QByteArray original(Operation operation) {
    return onQrCodes(operation) ? crashsafety::qrCodes(20)
                                : residentFile("Frau;Erika;Musterfrau;Lindenallee;12;Berlin;10115");
}

void otherWorkstationRewrites(Operation operation, const QString& path) {
    if (onQrCodes(operation)) {
        runVictim(QStringLiteral("none"), QStringLiteral("collector"), path,
                  {QString::fromLatin1(crashsafety::codeUuid(1)), QStringLiteral("Frau Andere")});
    } else {
        runVictim(QStringLiteral("none"), QStringLiteral("register"), path,
                  {QStringLiteral("00000001-0000-4000-8000-000000000000"), "Frau", "Erika",
                   "Andere", "Allee", "3", "Bonn", "53111"});
    }
}

// A file system of `bytes` mounted at `folder` for as long as the object lives; mounted() is
// false where this user may not mount.
class SmallDisk {
public:
    SmallDisk(const QString& folder, qsizetype bytes) : folder_(QFile::encodeName(folder)) {
        const QByteArray options = "size=" + QByteArray::number(bytes);
        mounted_ = QDir().mkpath(folder) && ::mount("tmpfs", folder_.constData(), "tmpfs",
                                                    MS_NOSUID | MS_NODEV, options.constData()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(folder_.constData(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
};

// Files of this process may not grow past `bytes` while the object lives: a write beyond it
// fails with "File too large", after the part below it is written.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void lift() {
        if (!lifted_) {
            ::setrlimit(RLIMIT_FSIZE, &previous_);
            std::signal(SIGXFSZ, previousSignal_);
            lifted_ = true;
        }
    }

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = nullptr;
    bool lifted_ = false;
};

// Takes what room is left on the file system of `folder`; false when nothing could be taken.
bool fillUp(const QString& path) {
    QFile filler(path);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    return filler.size() > 0;
}

// `content` lengthened by a last line of padding so that it ends `slack` bytes before the end of
// a 4096-byte page: the next line appended only partly fits into the room the page has left.
QByteArray endingBeforePageEnd(QByteArray content, const QByteArray& linePrefix, qsizetype slack) {
    const qsizetype target = (content.size() / 4096 + 2) * 4096 - slack;
    content += linePrefix;
    content += QByteArray(target - content.size() - 2, 'x');
    content += "\r\n";
    return content;
}

// A QR-code file from before the collector column, which the migration at start rewrites.
QByteArray qrCodesWithoutCollector() {
    return "UUID;OwnerUUID;CreatedAt;UseDate;Status\r\n" + crashsafety::codeUuid(0) + ';' +
           qrfixture::kOwner + ';' + qrfixture::kCreated + ';' + qrfixture::kUnused + ";gültig\r\n";
}

const QString kOtherUser = QStringLiteral("nobody");
const QString kThisUser = QStringLiteral("root");

// Where the links to a shared file stand: at its name, or in the place of the folder that holds
// it (config.ini names /share/zelvar/qrcodes.csv, and /share/zelvar is a link).
enum class LinkAt { Name, Folder };

// A shared file's path, linked to a file elsewhere.
struct Linked {
    QString name;  // the shared file's path
    QString link;  // the first link on it
    QString file;
    QString failure;  // what went wrong, empty when all stands
};

// A file of `owner` with `content` (null: no file yet), and symbolic links to it made one after
// the other by `links`, the first in a folder that this user and the other may both write
// (without the sticky bit, as a group's share): at `name` there, or, for LinkAt::Folder, at
// "zelvar" there, the links then leading to the folder that holds the file under `name`. This
// user's file lies in a folder of his alone, readable by him only; the other's lies in the shared
// folder (in a folder of his there, for links to a folder).
Linked linkedFile(const testsupport::WorkDir& dir, const QString& name, const QStringList& links,
                  const QString& owner, const QByteArray& content, LinkAt at = LinkAt::Name) {
    const QString shared = dir.file(QStringLiteral("shared"));
    const QString own = dir.file(QStringLiteral("own"));
    const bool toFolder = at == LinkAt::Folder;
    const QString folder = owner == kThisUser ? own
                           : toFolder         ? QDir(shared).filePath(QStringLiteral("his"))
                                              : shared;
    Linked linked{QDir(shared).filePath(toFolder ? QStringLiteral("zelvar/") + name : name),
                  QDir(shared).filePath(toFolder ? QStringLiteral("zelvar") : name),
                  QDir(folder).filePath(toFolder ? name : QStringLiteral("data.csv")),
                  {}};
    if (!QDir().mkdir(shared) || !QDir().mkdir(own) ||
        ::chmod(QFile::encodeName(shared).constData(), 0777) != 0 ||
        ::chmod(QFile::encodeName(own).constData(), 0700) != 0 ||
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755) != 0 ||
        (!QFileInfo::exists(folder) &&
         (!QDir().mkdir(folder) || !testsupport::giveTo(owner, folder)))) {
        linked.failure = QStringLiteral("cannot make the folders");
        return linked;
    }
    if (!content.isNull()) {
        write(linked.file, content);
        if (::chmod(QFile::encodeName(linked.file).constData(), 0600) != 0 ||
            !testsupport::giveTo(owner, linked.file)) {
            linked.failure = QStringLiteral("cannot give the file to ") + owner;
            return linked;
        }
    }
    QString next = toFolder ? folder : linked.file;
    for (qsizetype i = links.size() - 1; i >= 0; --i) {
        const QString place = i == 0 ? linked.link : linked.link + QStringLiteral(".%1").arg(i);
        linked.failure = testsupport::symlinkAs(links[i], next, place);
        if (!linked.failure.isEmpty()) {
            return linked;
        }
        next = place;
    }
    return linked;
}

// What `operation` on `path` reported: the error it threw and the errors it logged.
QStringList reports(Operation operation, const QString& path, const testsupport::WorkDir& dir) {
    QStringList found;
    try {
        operate(operation, path);
    } catch (const std::exception& e) {
        found.append(QString::fromUtf8(e.what()));
    }
    return found + testsupport::loggedMessages(dir);
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

struct Run {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

Run runHelper(const QString& helper, const QStringList& args) {
    QProcess process;
    process.start(testsupport::helperExecutable(helper), args);
    Run run;
    if (!process.waitForFinished(60000)) {
        run.err = "hangs";
        return run;
    }
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What another workstation's rewrite, killed once its journal was complete, and a program
// without journals left for the next writer to finish.
enum class Pending { Nothing, KilledEdit, KilledEditRowAppended, KilledEditRowEdited };

// The names in `folder` with their contents.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
    QMap<QString, QByteArray> found;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        found.insert(name, rawContent(dir.filePath(name)));
    }
    return found;
}

}  // namespace

Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(LinkAt)
Q_DECLARE_METATYPE(Pending)

class SharedFolder : public QObject {
    Q_OBJECT

private slots:
    void init() { dir_ = std::make_unique<testsupport::WorkDir>(); }
    void cleanup() {
        core::resetErrorLogForTests();
        dir_.reset();
    }

    void journalThatCannotBeRemovedStopsTheNextWriter_data();
    void journalThatCannotBeRemovedStopsTheNextWriter();
    void appendCutShortLeavesNoFragment_data();
    void appendCutShortLeavesNoFragment();
    void readerNeedsReadAccessOnly_data();
    void readerNeedsReadAccessOnly();
    void hardLinkedJournalIsRefused_data();
    void hardLinkedJournalIsRefused();
    void journalHasThePermissionsOfItsFile_data();
    void journalHasThePermissionsOfItsFile();
    void pipeAtASharedFileIsRefused_data();
    void pipeAtASharedFileIsRefused();
    void statusFileLinkIsReplacedNotWrittenThrough();
    void foreignLinkAtASharedFileIsRefused_data();
    void foreignLinkAtASharedFileIsRefused();
    void linkOfTheFilesOwnerKeepsWorking_data();
    void linkOfTheFilesOwnerKeepsWorking();
    void linksAreFollowedWhereTheSystemLeads_data();
    void linksAreFollowedWhereTheSystemLeads();
    void linkOfTheProgramsOwnUserIsFollowed_data();
    void linkOfTheProgramsOwnUserIsFollowed();
    void folderLinkSwappedWhileOpeningNeverLeadsToThePrivateFile();
    void journalIsPreparedOnlyBeyondAFollowedLink_data();
    void journalIsPreparedOnlyBeyondAFollowedLink();
    void folderSwappedForALinkWhileARewriteRunsLeadsNowhereElse_data();
    void folderSwappedForALinkWhileARewriteRunsLeadsNowhereElse();

private:
    std::unique_ptr<testsupport::WorkDir> dir_;
};

void SharedFolder::journalThatCannotBeRemovedStopsTheNextWriter_data() {
    QTest::addColumn<Operation>("operation");
    QTest::newRow("creation append after a collector edit") << Operation::CreationAppend;
    QTest::newRow("collector edit after a collector edit") << Operation::CollectorEdit;
    QTest::newRow("details save after a register edit") << Operation::DetailsSave;
    QTest::newRow("register add after a register edit") << Operation::RegisterAdd;
    QTest::newRow("register edit after a register edit") << Operation::RegisterEdit;
}

// Another workstation's rewrite in a folder where files can be made but not deleted: its change
// is made, and its journal stays. This workstation's next change refuses, naming the journal,
// rather than be undone by that journal's next replay; once the journal can go, both changes
// stand.
void SharedFolder::journalThatCannotBeRemovedStopsTheNextWriter() {
    QFETCH(Operation, operation);
    const QString shared = dir_->file(QStringLiteral("shared/file.csv"));
    const QString reference = dir_->file(QStringLiteral("reference.csv"));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("shared")));
    const QString journal = core::sharedfile::journalPath(shared);

    // Both changes, one after the other, where the journal goes away.
    write(reference, original(operation));
    otherWorkstationRewrites(operation, reference);
    const QByteArray changedByOther = rawContent(reference);
    operate(operation, reference);
    const QByteArray bothChanges = rawContent(reference);
    QVERIFY(bothChanges != changedByOther);

    write(shared, original(operation));
    testsupport::Undeletable folder(QFileInfo(shared).path());
    if (!folder.available()) {
        QSKIP("the file system or the user's rights do not allow the append-only attribute");
    }
    otherWorkstationRewrites(operation, shared);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(rawContent(shared), changedByOther);
    const QByteArray leftBehind = rawContent(journal);
    QVERIFY(!leftBehind.isEmpty());

    try {
        operate(operation, shared);
        QFAIL("a change was written while a journal that cannot be removed stands");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(journal + QLatin1String(": ")), e.what());
    }
    QCOMPARE(rawContent(shared), changedByOther);
    QCOMPARE(rawContent(journal), leftBehind);
    // The QR list and the register read the other workstation's change, and say so.
    QCOMPARE(core::qrcodes::readLocked(shared), changedByOther);

    // A program that takes no lock appends a row meanwhile: the refused attempts that follow
    // leave it there, none of them writes the journal over the file again.
    const QByteArray foreign = "fremd;angehängt\r\n";
    {
        QFile other(shared);
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Append));
        QCOMPARE(other.write(foreign), foreign.size());
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, operate(operation, shared));
        QCOMPARE(rawContent(shared), changedByOther + foreign);
        QCOMPARE(rawContent(journal), leftBehind);
        // Readers list the appended row too.
        QCOMPARE(core::qrcodes::readLocked(shared), changedByOther + foreign);
    }

    // Once the journal can go it is finished as it says, the appended row kept behind it, and the
    // change goes ahead.
    write(reference, changedByOther + foreign);
    operate(operation, reference);
    const QByteArray withForeign = rawContent(reference);
    QVERIFY(withForeign.contains("fremd;angehängt"));
    folder.release();
    operate(operation, shared);
    QCOMPARE(core::qrcodes::readLocked(shared), withForeign);
    QCOMPARE(rawContent(shared), withForeign);
    QVERIFY(!QFile::exists(journal));
}

void SharedFolder::appendCutShortLeavesNoFragment_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<int>("error");
    for (const auto& [name, operation] : {std::pair{"creation append", Operation::CreationAppend},
                                          std::pair{"register add", Operation::RegisterAdd}}) {
        QTest::addRow("%s, full disk", name) << operation << true << ENOSPC;
        QTest::addRow("%s, file size limit", name) << operation << false << EFBIG;
    }
}

// The part of a line that fit before the disk ran full is taken back: the next append, once
// there is room, starts a line of its own instead of ending the torn one. The error names the
// system's reason.
void SharedFolder::appendCutShortLeavesNoFragment() {
    QFETCH(Operation, operation);
    QFETCH(bool, fullDisk);
    QFETCH(int, error);
    const QString folder = dir_->file(QStringLiteral("disk"));
    std::optional<SmallDisk> disk;
    if (fullDisk) {
        disk.emplace(folder, 64 * 1024);
        if (!disk->mounted()) {
            QSKIP("only a privileged user can mount a small file system");
        }
    } else {
        QVERIFY(QDir().mkpath(folder));
    }
    const QString path = QDir(folder).filePath(QStringLiteral("file.csv"));
    const QByteArray before = endingBeforePageEnd(
        original(operation), onQrCodes(operation) ? crashsafety::codeUuid(50) + ';' : "x;", 30);
    write(path, before);
    std::optional<FileSizeLimit> limit;
    if (fullDisk) {
        QVERIFY(fillUp(QDir(folder).filePath(QStringLiteral("filler"))));
    } else {
        limit.emplace(before.size() + 30);
    }

    try {
        operate(operation, path);
        QFAIL("the append went through on a full disk");
    } catch (const std::runtime_error& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QString::fromLocal8Bit(std::strerror(error))),
                 e.what());
    }
    if (limit) {
        limit->lift();
    }
    QCOMPARE(rawContent(path), before);

    // Room again: the next line stands on its own.
    QFile::remove(QDir(folder).filePath(QStringLiteral("filler")));
    operate(operation, path);
    const QStringList row = onQrCodes(operation) ? newCode() : newResident();
    QCOMPARE(rawContent(path), before + core::csv::formatRow(row, "\r\n"));
}

void SharedFolder::readerNeedsReadAccessOnly_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("halfDone");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("QR list load") << "load" << false << true;
    QTest::newRow("collector lookup") << "lookup" << false << true;
    QTest::newRow("QR list load, a rewrite left half-done") << "load" << true << true;
    QTest::newRow("collector lookup, a rewrite left half-done") << "lookup" << true << true;
    QTest::newRow("creation append") << "append" << false << false;
}

// A QR-code file this user may only read (mode 0444, and a user whom mode bits bind): every read
// opens it, a rewrite that another workstation left half-done is read from its journal, and
// only a writer is refused, with the system's reason.
void SharedFolder::readerNeedsReadAccessOnly() {
    QFETCH(QString, operation);
    QFETCH(bool, halfDone);
    QFETCH(bool, succeeds);
    const QString path = dir_->file(QStringLiteral("qrcodes.csv"));
    const QByteArray before = crashsafety::qrCodes(20);
    write(path, before);
    QByteArray expected = before;
    if (halfDone) {
        const QString updated = dir_->file(QStringLiteral("updated.bin"));
        expected = crashsafety::qrCodes(30);
        write(updated, expected);
        runVictim(QStringLiteral("inside-write"), QStringLiteral("raw"), path, {updated});
        QVERIFY(QFile::exists(core::sharedfile::journalPath(path)));
    }
    const QByteArray file = rawContent(path);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);

    const Run run =
        runHelper(QStringLiteral("readonly_user"), QStringList{operation, path} + newCode());

    QVERIFY2(run.ok == succeeds, run.err.constData());
    if (succeeds) {
        QCOMPARE(run.out, expected);
    } else {
        QVERIFY2(run.err.startsWith(QFile::encodeName(path) + ": Permission denied"),
                 run.err.constData());
    }
    QCOMPARE(rawContent(path), file);
    QCOMPARE(QFile::exists(core::sharedfile::journalPath(path)), halfDone);
}

void SharedFolder::hardLinkedJournalIsRefused_data() {
    QTest::addColumn<QString>("helper");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("writes");
    QTest::newRow("collector edit")
        << "rewrite_victim" << QStringList{"none", "collector", kFirstCode, "Herr Abholer"} << true;
    QTest::newRow("creation append")
        << "readonly_user" << (QStringList{"append"} + newCode()) << true;
    QTest::newRow("QR list load") << "readonly_user" << QStringList{"load"} << false;
    QTest::newRow("collector lookup") << "readonly_user" << QStringList{"lookup"} << false;
}

// Another user makes the journal's name a hard link to a file of his: a journal of other rows.
// The next workstation neither replays it over the QR-code file nor writes to it: writers refuse,
// naming the journal, readers read the file itself.
void SharedFolder::hardLinkedJournalIsRefused() {
    QFETCH(QString, helper);
    QFETCH(QStringList, args);
    QFETCH(bool, writes);
    const QString path = dir_->file(QStringLiteral("qrcodes.csv"));
    const QString journal = core::sharedfile::journalPath(path);
    const QByteArray before = crashsafety::qrCodes(20);
    write(path, before);
    // A complete journal of other rows, left by a writer killed beside another file.
    const QString other = dir_->file(QStringLiteral("other.csv"));
    const QString updated = dir_->file(QStringLiteral("updated.bin"));
    write(other, crashsafety::qrCodes(3));
    write(updated, crashsafety::qrCodes(5));
    runVictim(QStringLiteral("after-journal"), QStringLiteral("raw"), other, {updated});
    const QString planted = core::sharedfile::journalPath(other);
    const QByteArray plantedContent = rawContent(planted);
    QCOMPARE(::link(QFile::encodeName(planted).constData(), QFile::encodeName(journal).constData()),
             0);
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0777), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);

    QStringList full = args;
    full.insert(helper == QLatin1String("rewrite_victim") ? 2 : 1, path);
    const Run run = runHelper(helper, full);

    if (writes) {
        QVERIFY2(!run.ok, run.out.constData());
        QVERIFY2(run.err.startsWith(QFile::encodeName(journal) + ": "), run.err.constData());
    } else {
        QVERIFY2(run.ok, run.err.constData());
        QCOMPARE(run.out, before);
    }
    QCOMPARE(rawContent(path), before);
    QCOMPARE(rawContent(planted), plantedContent);
    QVERIFY(QFileInfo::exists(journal));
}

void SharedFolder::journalHasThePermissionsOfItsFile_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("operation");
    for (const int mode : {0600, 0640}) {
        // The register's edit writes its journal under the lock; the pass prepares it before.
        QTest::addRow("%o, register edit", mode) << mode << "register";
        QTest::addRow("%o, synchronisation pass", mode) << mode << "pass";
    }
}

// A workstation killed in the middle of an edit leaves its journal behind: it holds the rows of
// the file, and may be read by whom the file may be read, whatever that workstation's umask.
void SharedFolder::journalHasThePermissionsOfItsFile() {
    QFETCH(int, mode);
    QFETCH(QString, operation);
    const bool pass = operation == QLatin1String("pass");
    const QString path = dir_->file(QStringLiteral("shared.csv"));
    write(path, pass ? crashsafety::qrCodes(3)
                     : residentFile("Frau;Erika;Musterfrau;Lindenallee;12;Berlin;10115"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)), 0);

    const mode_t previous = ::umask(0);  // the other workstation's, inherited
    runVictim(QStringLiteral("after-journal"), operation, path,
              pass ? QStringList{"2024-05-01T10:00:00.000Z"}
                   : QStringList{kFirstResident, "Herr", "Max", "Mustermann", "Weg", "2", "Ort",
                                 "11111"});
    ::umask(previous);

    struct stat journal {};
    QCOMPARE(::stat(QFile::encodeName(core::sharedfile::journalPath(path)).constData(), &journal),
             0);
    QCOMPARE(journal.st_mode & 07777, static_cast<mode_t>(mode));
}

void SharedFolder::pipeAtASharedFileIsRefused_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("register load") << "residents";
    QTest::newRow("QR list load") << "load";
    QTest::newRow("collector lookup") << "lookup";
    QTest::newRow("creation append") << "append";
}

// A pipe at the name of a shared file, which another user of the folder put there: opening it
// would wait for a writer at its other end, for good. It is refused at once, with the reason.
void SharedFolder::pipeAtASharedFileIsRefused() {
    QFETCH(QString, operation);
    const QString path = dir_->file(QStringLiteral("shared.csv"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);  // past the umask
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0777), 0);

    const Run run =
        runHelper(QStringLiteral("readonly_user"), QStringList{operation, path} + newCode());

    QVERIFY2(!run.ok, run.err.constData());
    QVERIFY2(run.err.contains(QStringLiteral("keine gewöhnliche Datei").toUtf8()),
             run.err.constData());
    struct stat info {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// Another user links the status file's name to a file of his that everyone may write. The next
// synchronisation of this user writes a status file of its own in the link's place: the linked
// file stays as it was.
void SharedFolder::statusFileLinkIsReplacedNotWrittenThrough() {
    const QString home = dir_->file(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    const QString victim = QDir(home).filePath(QStringLiteral("notizen.txt"));
    const QByteArray notes = "Termine des anderen Benutzers\n";
    write(victim, notes);
    QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0666), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0777), 0);
    const QString status = dir_->file(QStringLiteral("update-status.txt"));
    QVERIFY(QFile::link(victim, status));

    const Run run = runHelper(QStringLiteral("readonly_user"), {QStringLiteral("status"), status});

    QVERIFY2(run.ok, run.err.constData());
    QCOMPARE(rawContent(victim), notes);
    QVERIFY(!QFileInfo(status).isSymLink());
    QCOMPARE(rawContent(status),
             QByteArray("last-update: 2024-05-01 14:03:27\nupdate-status: false\n"));
}

void SharedFolder::foreignLinkAtASharedFileIsRefused_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // of this user's private file; null: none
    QTest::addColumn<QStringList>("links");   // their owners, from the name on
    QTest::addColumn<LinkAt>("at");

    const QByteArray codes = crashsafety::qrCodes(3);
    const QByteArray residents = residentFile("Frau;Erika;Musterfrau;Lindenallee;12;Berlin;10115");
    const QByteArray status("last-update: 2024-05-01 14:03:27\nupdate-status: false\n");
    const QStringList other{kOtherUser};
    for (const LinkAt at : {LinkAt::Name, LinkAt::Folder}) {
        const char* place = at == LinkAt::Name ? "at the name" : "in the folder's place";
        const auto row = [place](const char* what) -> QTestData& {
            return QTest::addRow("%s, %s", what, place);
        };
        row("migration at start") << Operation::Migration << "qrcodes.csv"
                                  << qrCodesWithoutCollector() << other << at;
        row("migration, this user's link to the other's")
            << Operation::Migration << "qrcodes.csv" << qrCodesWithoutCollector()
            << QStringList{kThisUser, kOtherUser} << at;
        row("migration, the other's link to this user's")
            << Operation::Migration << "qrcodes.csv" << qrCodesWithoutCollector()
            << QStringList{kOtherUser, kThisUser} << at;
        row("synchronisation pass") << Operation::Pass << "qrcodes.csv" << codes << other << at;
        row("creation append") << Operation::CreationAppend << "qrcodes.csv" << codes << other
                               << at;
        row("collector edit") << Operation::CollectorEdit << "qrcodes.csv" << codes << other << at;
        row("statistics count") << Operation::StatisticsCount << "qrcodes.csv" << codes << other
                                << at;
        row("status file read") << Operation::StatusRead << "update-status.txt" << status << other
                                << at;
        row("register load") << Operation::RegisterLoad << "datenbank.csv" << residents << other
                             << at;
        row("register edit") << Operation::RegisterEdit << "datenbank.csv" << residents << other
                             << at;
        row("register add") << Operation::RegisterAdd << "datenbank.csv" << residents << other
                            << at;
        row("register add, no file yet")
            << Operation::RegisterAdd << "datenbank.csv" << QByteArray() << other << at;
    }
    // A link at the status file's name is replaced (statusFileLinkIsReplacedNotWrittenThrough).
    QTest::newRow("status file written, in the folder's place")
        << Operation::StatusWrite << "update-status.txt" << status << other << LinkAt::Folder;
    QTest::newRow("status file written, none yet, in the folder's place")
        << Operation::StatusWrite << "update-status.txt" << QByteArray() << other << LinkAt::Folder;
}

// Another user of the shared folder links a shared file's name, or the folder that holds it, to a
// private file or folder of this user (one that holds such a file, or where one would be made).
// Start, synchronisation, statistics and register refuse to follow the link, with the reason
// thrown or logged; the private file stays as it was, and nothing else appears beside it.
void SharedFolder::foreignLinkAtASharedFileIsRefused() {
    QFETCH(Operation, operation);
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, links);
    QFETCH(LinkAt, at);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const Linked linked = linkedFile(*dir_, name, links, kThisUser, content, at);
    QVERIFY2(linked.failure.isEmpty(), qPrintable(linked.failure));
    core::setupErrorLog();

    const QStringList reported = reports(operation, linked.name, *dir_);

    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains(QStringLiteral("Verweis")), qPrintable(reported.first()));
    const QFileInfo file(linked.file);
    const QStringList beside =
        file.dir().entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (content.isNull()) {
        QCOMPARE(beside, QStringList());
    } else {
        QCOMPARE(beside, QStringList{file.fileName()});
        QCOMPARE(rawContent(linked.file), content);
        QCOMPARE(modeOf(linked.file), mode_t(0600));
    }
    QVERIFY(QFileInfo(linked.link).isSymLink());
}

void SharedFolder::linkOfTheFilesOwnerKeepsWorking_data() {
    QTest::addColumn<QStringList>("links");  // their owners, from the name on
    QTest::addColumn<QString>("owner");      // the file's, and its folder's
    QTest::addColumn<LinkAt>("at");
    QTest::newRow("this user's link to his file")
        << QStringList{kThisUser} << kThisUser << LinkAt::Name;
    QTest::newRow("a chain of this user's links")
        << QStringList{kThisUser, kThisUser} << kThisUser << LinkAt::Name;
    QTest::newRow("the other user's link to his file")
        << QStringList{kOtherUser} << kOtherUser << LinkAt::Name;
    QTest::newRow("root's link to the other user's file")
        << QStringList{kThisUser} << kOtherUser << LinkAt::Name;
    QTest::newRow("root's link to the other user's link to his file")
        << QStringList{kThisUser, kOtherUser} << kOtherUser << LinkAt::Name;
    QTest::newRow("this user's link to his folder")
        << QStringList{kThisUser} << kThisUser << LinkAt::Folder;
    QTest::newRow("the other user's link to his folder")
        << QStringList{kOtherUser} << kOtherUser << LinkAt::Folder;
    QTest::newRow("root's link to the other user's folder")
        << QStringList{kThisUser} << kOtherUser << LinkAt::Folder;
    QTest::newRow("root's link to the other user's link to his folder")
        << QStringList{kThisUser, kOtherUser} << kOtherUser << LinkAt::Folder;
}

// A link at the QR-code file's name, or in the place of its folder, that root made or whose owner
// owns what it leads to (the office's administrator links the shared name to his file, or to a
// service account's folder): reading, locking and writing go to that file. Another workstation
// that locks the file by its own name excludes this one's writer.
void SharedFolder::linkOfTheFilesOwnerKeepsWorking() {
    QFETCH(QStringList, links);
    QFETCH(QString, owner);
    QFETCH(LinkAt, at);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const QByteArray before = qrCodesWithoutCollector();
    const Linked linked =
        linkedFile(*dir_, QStringLiteral("qrcodes.csv"), links, owner, before, at);
    QVERIFY2(linked.failure.isEmpty(), qPrintable(linked.failure));
    const QString& path = linked.name;
    const QString& target = linked.file;
    core::setupErrorLog();

    QCOMPARE(core::qrcodes::readLocked(path, core::FileLock::Mode::Shared), before);
    shell::migrateQrCodesFile(path);
    const QByteArray migrated = *shell::addCollectorColumn(before);
    QCOMPARE(rawContent(target), migrated);

    QFile locked(target);
    QVERIFY(locked.open(QIODevice::ReadWrite));
    std::optional<core::FileLock> lock(std::in_place, locked, core::FileLock::Mode::Exclusive);
    QProcess writer;
    writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(testsupport::helperExecutable(QStringLiteral("rewrite_victim")),
                 {QStringLiteral("none"), QStringLiteral("collector"), path, kFirstCode,
                  QStringLiteral("Herr Abholer")});
    QVERIFY(writer.waitForStarted());
    QVERIFY2(!writer.waitForFinished(500), "the writer did not wait for the lock");
    QCOMPARE(rawContent(target), migrated);
    lock.reset();
    QVERIFY(writer.waitForFinished(60000));
    QCOMPARE(writer.exitCode(), 0);
    QVERIFY(rawContent(target).contains(";Herr Abholer"));
    QVERIFY(QFileInfo(linked.link).isSymLink());
    QCOMPARE(testsupport::loggedMessages(*dir_), QStringList());
}

void SharedFolder::linksAreFollowedWhereTheSystemLeads_data() {
    // Each link: its maker, where it stands and what it holds (<dir> for the test's folder). The
    // shared folder "shared" lets every user write; "own" is this user's private folder,
    // "shared/his" the other user's; each holds a data.csv of its owner.
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("read");  // the content read; null: refused
    const QString other = kOtherUser;
    const QString root = kThisUser;
    QTest::newRow("relative, out of the shared folder")
        << QStringList{other, "shared/zelvar", "../own"} << "shared/zelvar/data.csv"
        << QByteArray();
    QTest::newRow("relative, through his folder and back out")
        << QStringList{other, "shared/zelvar", "his/../../own"} << "shared/zelvar/data.csv"
        << QByteArray();
    QTest::newRow("relative, into his folder") << QStringList{other, "shared/zelvar", "his"}
                                               << "shared/zelvar/data.csv" << QByteArray("his");
    QTest::newRow("absolute, to his folder")
        << QStringList{other, "shared/zelvar", "<dir>/shared/his"} << "shared/zelvar/data.csv"
        << QByteArray("his");
    QTest::newRow("absolute, to this user's folder")
        << QStringList{other, "shared/zelvar", "<dir>/own"} << "shared/zelvar/data.csv"
        << QByteArray();
    QTest::newRow("his links, the last one to this user's folder")
        << QStringList{other, "shared/his/sub", "../../own", other, "shared/zelvar", "his/sub"}
        << "shared/zelvar/data.csv" << QByteArray();
    QTest::newRow("root's link to his link to his own folder")
        << QStringList{other, "shared/his/sub", ".", root, "shared/zelvar", "his/sub"}
        << "shared/zelvar/data.csv" << QByteArray("his");
    QTest::newRow("his folder, and in it his link to this user's file")
        << QStringList{other, "shared/zelvar",       "his",
                       other, "shared/his/link.csv", "../../own/data.csv"}
        << "shared/zelvar/link.csv" << QByteArray();
    QTest::newRow("'..' on the path after his link")
        << QStringList{other, "shared/zelvar", "his"} << "shared/zelvar/../his/data.csv"
        << QByteArray("his");
    QTest::newRow("links in a circle")
        << QStringList{other, "shared/a", "b", other, "shared/b", "a"} << "shared/a/data.csv"
        << QByteArray();
}

// Links of every shape on the way to a shared file: each is judged by what it leads to as the
// system resolves it (relative to the folder that holds it, '..' from where it leads).
void SharedFolder::linksAreFollowedWhereTheSystemLeads() {
    QFETCH(QStringList, links);
    QFETCH(QString, path);
    QFETCH(QByteArray, read);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const Linked linked =
        linkedFile(*dir_, QStringLiteral("data.csv"), {}, kOtherUser, "his", LinkAt::Folder);
    QVERIFY2(linked.failure.isEmpty(), qPrintable(linked.failure));
    const QString mine = dir_->file(QStringLiteral("own/data.csv"));
    write(mine, "own");
    for (qsizetype i = 0; i + 2 < links.size(); i += 3) {
        const QString target = QString(links[i + 2]).replace(QStringLiteral("<dir>"), dir_->path());
        const QString failure = testsupport::symlinkAs(links[i], target, dir_->file(links[i + 1]));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    std::optional<QByteArray> got;
    QString error;
    try {
        got = core::qrcodes::readLocked(dir_->file(path), core::FileLock::Mode::Shared);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }

    if (read.isNull()) {
        QVERIFY2(!got, got ? got->constData() : "");
        QVERIFY2(error.startsWith(dir_->file(path) + QStringLiteral(": ")), qPrintable(error));
    } else {
        QVERIFY2(got, qPrintable(error));
        QCOMPARE(*got, read);
    }
    QCOMPARE(rawContent(mine), QByteArray("own"));
}

// Another user swaps the folder link on the way to the QR-code file, again and again, between
// his own folder and this user's private one, while this user opens the file for writing: every
// open reaches his file or is refused, never this user's.
void SharedFolder::folderLinkSwappedWhileOpeningNeverLeadsToThePrivateFile() {
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const QByteArray his = crashsafety::qrCodes(2);
    const Linked linked = linkedFile(*dir_, QStringLiteral("qrcodes.csv"), {kOtherUser}, kOtherUser,
                                     his, LinkAt::Folder);
    QVERIFY2(linked.failure.isEmpty(), qPrintable(linked.failure));
    const QString mine = dir_->file(QStringLiteral("own/qrcodes.csv"));
    const QByteArray private_ = crashsafety::qrCodes(3);
    write(mine, private_);
    // His two links, each under a name of its own; the swap gives the folder's name another
    // name of one of them (a hard link keeps the link's owner) and renames it over the name.
    const QString toHis = dir_->file(QStringLiteral("shared/to-his"));
    const QString toMine = dir_->file(QStringLiteral("shared/to-mine"));
    QVERIFY(QFile::rename(linked.link, toHis));
    QCOMPARE(testsupport::symlinkAs(kOtherUser, dir_->file(QStringLiteral("own")), toMine),
             QString());
    const QByteArray next = QFile::encodeName(dir_->file(QStringLiteral("shared/next")));
    const QByteArray name = QFile::encodeName(linked.link);
    std::atomic<bool> done{false};
    std::atomic<qint64> swaps{0};
    std::thread swapper([&] {
        for (bool hisNext = true; !done; hisNext = !hisNext) {
            const QByteArray from = QFile::encodeName(hisNext ? toHis : toMine);
            if (::link(from.constData(), next.constData()) == 0 &&
                ::rename(next.constData(), name.constData()) == 0) {
                ++swaps;
            }
        }
    });
    struct stat hisFile {};
    QCOMPARE(::stat(QFile::encodeName(linked.file).constData(), &hisFile), 0);
    int opened = 0;
    int refused = 0;
    int other = 0;
    QString unexpected;
    for (int i = 0; i < 20000; ++i) {
        core::RegularFile file(linked.name);
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
            ++(file.failure() == core::RegularFile::Failure::Refused ? refused : other);
            continue;
        }
        struct stat info {};
        ::fstat(file.handle(), &info);
        if (info.st_ino != hisFile.st_ino || info.st_dev != hisFile.st_dev) {
            unexpected = QStringLiteral("open %1 reached another file").arg(i);
            break;
        }
        ++opened;
    }
    done = true;
    swapper.join();

    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
    // The swaps fell between the opens: both outcomes occurred.
    QVERIFY2(opened > 0 && refused > 0,
             qPrintable(QStringLiteral("%1 opened, %2 refused, %3 failed otherwise, %4 swaps")
                            .arg(opened)
                            .arg(refused)
                            .arg(other)
                            .arg(swaps.load())));
    QCOMPARE(rawContent(mine), private_);
}

void SharedFolder::linkOfTheProgramsOwnUserIsFollowed_data() {
    QTest::addColumn<QString>("maker");  // of the link in the shared folder's place
    QTest::addColumn<bool>("followed");
    QTest::newRow("the program's own user's link") << kOtherUser << true;
    QTest::newRow("a third user's link") << QStringLiteral("daemon") << false;
}

// The workstation's user (here nobody) links a name of his to the office's share, a folder of
// root's: only he or root can have made a link of his, so it is followed. The same link made by
// a third user is refused.
void SharedFolder::linkOfTheProgramsOwnUserIsFollowed() {
    QFETCH(QString, maker);
    QFETCH(bool, followed);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    const QString share = dir_->file(QStringLiteral("mnt"));
    const QString home = dir_->file(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(share) && QDir().mkdir(home));
    QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0777), 0);
    const QByteArray codes = crashsafety::qrCodes(2);
    write(QDir(share).filePath(QStringLiteral("qrcodes.csv")), codes);
    QCOMPARE(::chmod(QFile::encodeName(share + QStringLiteral("/qrcodes.csv")).constData(), 0644),
             0);
    const QString link = QDir(home).filePath(QStringLiteral("netz"));
    const QString made = testsupport::symlinkAs(maker, share, link);
    QVERIFY2(made.isEmpty(), qPrintable(made));

    const Run run = runHelper(QStringLiteral("readonly_user"),
                              {QStringLiteral("lookup"), link + QStringLiteral("/qrcodes.csv")});

    QVERIFY2(run.ok == followed, run.err.constData());
    if (followed) {
        QCOMPARE(run.out, codes);
    } else {
        QVERIFY2(run.err.contains("Verweis"), run.err.constData());
    }
}

void SharedFolder::journalIsPreparedOnlyBeyondAFollowedLink_data() {
    QTest::addColumn<QString>("maker");  // of the link in the folder's place
    QTest::addColumn<bool>("prepared");
    QTest::newRow("the other user's link to this user's folder") << kOtherUser << false;
    QTest::newRow("root's link") << kThisUser << true;
}

// The synchronisation writes its journal before it takes the lock, as an unnamed file in the
// folder of the QR-code file: never in a folder that a refused link leads to.
void SharedFolder::journalIsPreparedOnlyBeyondAFollowedLink() {
    QFETCH(QString, maker);
    QFETCH(bool, prepared);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    const QByteArray codes = crashsafety::qrCodes(3);
    const Linked linked =
        linkedFile(*dir_, QStringLiteral("qrcodes.csv"), {maker}, kThisUser, codes, LinkAt::Folder);
    QVERIFY2(linked.failure.isEmpty(), qPrintable(linked.failure));
    const QByteArray folder = QFile::encodeName(QFileInfo(linked.file).path()) + '/';

    const core::sharedfile::PreparedJournal journal(linked.name, codes, codes + codes);

    // The files this process holds open, by where they lie (an unnamed one as "<folder>/#…").
    bool inFolder = false;
    const QDir open(QStringLiteral("/proc/self/fd"));
    for (const QString& fd :
         open.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[PATH_MAX];
        const ssize_t n =
            ::readlink(QFile::encodeName(open.filePath(fd)).constData(), target, sizeof target);
        inFolder = inFolder || (n > 0 && QByteArray(target, n).startsWith(folder));
    }
    QCOMPARE(inFolder, prepared);
    QCOMPARE(QDir(QString::fromLocal8Bit(folder))
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("qrcodes.csv")});
}

void SharedFolder::folderSwappedForALinkWhileARewriteRunsLeadsNowhereElse_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Pending>("pending");
    QTest::addColumn<core::sharedfile::Step>("swapAt");
    using core::sharedfile::Step;
    for (const auto& [name, operation] : {std::pair{"collector edit", Operation::CollectorEdit},
                                          std::pair{"synchronisation pass", Operation::Pass}}) {
        QTest::addRow("%s, swapped before its journal", name)
            << operation << Pending::Nothing << Step::BeforeJournal;
        QTest::addRow("%s, swapped after its journal", name)
            << operation << Pending::Nothing << Step::AfterJournal;
    }
    QTest::newRow("creation append finishing a killed edit, swapped once claimed")
        << Operation::CreationAppend << Pending::KilledEdit << Step::Claimed;
    QTest::newRow("creation append finishing a killed edit, a row appended meanwhile")
        << Operation::CreationAppend << Pending::KilledEditRowAppended << Step::Claimed;
    QTest::newRow("creation append finishing a killed edit, a row edited meanwhile")
        << Operation::CreationAppend << Pending::KilledEditRowEdited << Step::Claimed;
}

// While this user's workstation rewrites the QR-code file in the shared folder (or finishes a
// rewrite that another one left), another user renames the folder that holds it away and puts a
// link of his in its place, to a private folder of a third user that holds files under the names
// of the journal. Every journal, its claimed and next names and the kept copy are made, renamed
// and removed in the folder that the file was opened in: nothing in the private folder is
// removed, renamed or written, and nothing of the rewrite is left behind in its own folder.
void SharedFolder::folderSwappedForALinkWhileARewriteRunsLeadsNowhereElse() {
    QFETCH(Operation, operation);
    QFETCH(Pending, pending);
    QFETCH(core::sharedfile::Step, swapAt);
    if (!testsupport::canActAsOtherUsers()) {
        QSKIP("only root acts as another user");
    }
    core::setupErrorLog();
    QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
    const QString shared = dir_->file(QStringLiteral("shared"));
    const QString zelvar = QDir(shared).filePath(QStringLiteral("zelvar"));
    const QString moved = QDir(shared).filePath(QStringLiteral("zelvar-alt"));
    const QString path = QDir(zelvar).filePath(QStringLiteral("qrcodes.csv"));
    QVERIFY(QDir().mkpath(zelvar));
    QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    write(path, crashsafety::qrCodes(20));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);

    const QString third = dir_->file(QStringLiteral("third"));
    QVERIFY(QDir().mkdir(third));
    for (const char* name : {"qrcodes.csv", "qrcodes.csv.journal", "qrcodes.csv.journal.claimed",
                             "qrcodes.csv.journal.next", "qrcodes.csv.journal.keeping"}) {
        const QString file = QDir(third).filePath(QString::fromLatin1(name));
        write(file, QByteArray("privat: ") + name + '\n');
        QVERIFY(testsupport::giveTo(QStringLiteral("daemon"), file));
    }
    QCOMPARE(::chmod(QFile::encodeName(third).constData(), 0700), 0);
    QVERIFY(testsupport::giveTo(QStringLiteral("daemon"), third));
    const QMap<QString, QByteArray> privateBefore = contentsOf(third);

    if (pending != Pending::Nothing) {
        runVictim(QStringLiteral("after-journal"), QStringLiteral("collector"), path,
                  {QString::fromLatin1(crashsafety::codeUuid(1)), QStringLiteral("Frau Andere")});
    }
    if (pending == Pending::KilledEditRowAppended) {
        testsupport::appendWithoutJournal(path, qrfixture::line(crashsafety::codeUuid(50)));
    } else if (pending == Pending::KilledEditRowEdited) {
        testsupport::rewriteWithoutJournal(path,
                                           QStringLiteral("/^%1;/s/;Anwohner persönlich/;Frau Alt/")
                                               .arg(QString::fromLatin1(crashsafety::codeUuid(5))));
    }

    QString swapFailure = QStringLiteral("never swapped");
    core::sharedfile::setStepHook([&](core::sharedfile::Step step) {
        if (step != swapAt || swapFailure.isEmpty()) {
            return;
        }
        swapFailure = QFile::rename(zelvar, moved)
                          ? testsupport::symlinkAs(kOtherUser, third, zelvar)
                          : QStringLiteral("cannot rename the folder away");
    });
    QString thrown;
    try {
        operate(operation, path);
    } catch (const std::exception& e) {
        thrown = QString::fromUtf8(e.what());
    }
    core::sharedfile::setStepHook({});

    QVERIFY2(swapFailure.isEmpty(), qPrintable(swapFailure));
    QCOMPARE(contentsOf(third), privateBefore);
    QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
    // The change reached the file in the folder it was opened in, and nothing else of it stays
    // there but a copy of the file that a program without journals changed.
    const QMap<QString, QByteArray> left = contentsOf(moved);
    const QByteArray done = left.value(QStringLiteral("qrcodes.csv"));
    const char* marker = operation == Operation::CollectorEdit ? ";Herr Abholer"
                         : operation == Operation::Pass        ? ";verwendet;"
                                                               : "99999999-1111";
    QVERIFY2(done.contains(marker), done.constData());
    QCOMPARE(done.contains(";Frau Andere"), pending != Pending::Nothing);
    QStringList beside = left.keys();
    beside.removeOne(QStringLiteral("qrcodes.csv"));
    QCOMPARE(beside.size(), pending == Pending::KilledEditRowEdited ? 1 : 0);
    if (!beside.isEmpty()) {
        QVERIFY2(beside.front().startsWith(QLatin1String("qrcodes.csv.kept-")),
                 qPrintable(beside.front()));
        QVERIFY(left.value(beside.front()).contains(";Frau Alt"));
    }
}

QTEST_GUILESS_MAIN(SharedFolder)
#include "tst_sharedfolder.moc"
