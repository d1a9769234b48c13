// The record screen's and the register's writers in a shared folder that does not behave: a
// journal that cannot be removed, a disk that runs full in the middle of an append, a QR-code
// file that this user may only read. Other workstations are processes of their own.
#include "fixture.h"

#include "core/qrcodefile.h"
#include "core/sharedfile.h"
#include "register/residentfile.h"
#include "support/undeletable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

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

// This workstation's operations on a shared file, as the screens call them.
enum class Operation { CreationAppend, CollectorEdit, DetailsSave, RegisterAdd, RegisterEdit };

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

struct Run {
    bool ok = false;
    QByteArray out;
    QByteArray err;
};

Run runReadOnlyUser(const QStringList& args) {
    QProcess process;
    process.start(testsupport::helperExecutable(QStringLiteral("readonly_user")), args);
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

}  // namespace

Q_DECLARE_METATYPE(Operation)

class SharedFolder : public QObject {
    Q_OBJECT

private slots:
    void init() { dir_ = std::make_unique<testsupport::WorkDir>(); }
    void cleanup() { dir_.reset(); }

    void journalThatCannotBeRemovedStopsTheNextWriter_data();
    void journalThatCannotBeRemovedStopsTheNextWriter();
    void appendCutShortLeavesNoFragment_data();
    void appendCutShortLeavesNoFragment();
    void readerNeedsReadAccessOnly_data();
    void readerNeedsReadAccessOnly();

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
    testsupport::UndeletableFolder folder(QFileInfo(shared).path());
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
    // The QR list and the register read the other workstation's change.
    QCOMPARE(core::qrcodes::readLocked(shared), changedByOther);

    folder.release();
    operate(operation, shared);
    QCOMPARE(core::qrcodes::readLocked(shared), bothChanges);
    QCOMPARE(rawContent(shared), bothChanges);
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

    const Run run = runReadOnlyUser(QStringList{operation, path} + newCode());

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

QTEST_GUILESS_MAIN(SharedFolder)
#include "tst_sharedfolder.moc"
