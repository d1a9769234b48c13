// Writers of the shared files killed at every step of a rewrite, as separately started processes
// (a forked child would share the test's locks): whoever comes next must find the old or the new
// content whole, in the same file.
#include "fixture.h"

#include "core/csv.h"
#include "core/errorlog.h"
#include "core/filelock.h"
#include "core/qrcodefile.h"
#include "core/sharedfile.h"
#include "register/residentfile.h"
#include "support/loggedmessages.h"
#include "support/olderprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTest>

namespace {

using core::sharedfile::Step;
using crashsafety::rawContent;
using crashsafety::residentFile;
using crashsafety::runVictim;
using crashsafety::write;

const QString kFile = QStringLiteral("shared.csv");
const QString kReference = QStringLiteral("reference.csv");

const QList<Step> kRewriteSteps{Step::BeforeJournal, Step::InsideJournal,  Step::AfterJournal,
                                Step::InsideWrite,   Step::BeforeTruncate, Step::AfterTruncate,
                                Step::BeforeRemove,  Step::AfterRemove};
const QList<Step> kReplaySteps{Step::Claimed, Step::InsideWrite, Step::BeforeTruncate,
                               Step::AfterTruncate, Step::BeforeRemove};

// Until the journal is complete the old content stands; from then on the new one.
bool keepsOld(Step step) {
    return step == Step::BeforeJournal || step == Step::InsideJournal;
}

enum class Size { Shorter, Longer };

QByteArray fiveFieldCodes(const QByteArray& tail) {
    QByteArray out = "UUID;OwnerUUID;CreatedAt;UseDate;Status" + tail;
    for (int i = 0; i < 60; ++i) {
        out += QByteArray::number(i) + ';' + qrfixture::kOwner + ';' + qrfixture::kCreated + ';' +
               qrfixture::kUnused + ";gültig" + tail;
    }
    return out;
}

QByteArray readLocked(const QString& path, QIODevice::OpenMode mode,
                      core::FileLock::Mode lockMode) {
    QFile file(path);
    if (!file.open(mode)) {
        return "cannot open";
    }
    core::FileLock lock(file, lockMode);
    return core::sharedfile::read(file, lock);
}

// What every kind of next access finds, and the file as the next writer leaves it.
void expectWhole(const QString& path, const QByteArray& expected, qulonglong identity) {
    // Readers that may not touch the files: the shared lock, the exclusive lock on a read-only
    // handle (the loads), and no lock at all.
    QCOMPARE(readLocked(path, QIODevice::ReadOnly, core::FileLock::Mode::Shared), expected);
    QCOMPARE(readLocked(path, QIODevice::ReadOnly, core::FileLock::Mode::Exclusive), expected);
    QFile unlocked(path);
    QVERIFY(unlocked.open(QIODevice::ReadOnly));
    QCOMPARE(core::sharedfile::readUnlocked(unlocked), expected);
    // A writer finishes what the dead one left.
    QCOMPARE(readLocked(path, QIODevice::ReadWrite, core::FileLock::Mode::Exclusive), expected);
    QCOMPARE(rawContent(path), expected);
    QVERIFY(!QFile::exists(core::sharedfile::journalPath(path)));
    QCOMPARE(testsupport::fileIdentity(path), identity);
    // Nothing else of the writer's is left beside the file.
    const QFileInfo info(path);
    QCOMPARE(info.dir().entryList({info.fileName() + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden | QDir::System),
             QStringList{info.fileName()});
}

enum class Kind { Residents, Codes };

// The reader behind the register's list, or the QR list's.
bool readerLists(Kind kind, const QString& path, const QByteArray& uuid) {
    if (kind == Kind::Codes) {
        return core::qrcodes::readLocked(path, core::FileLock::Mode::Shared).contains(uuid);
    }
    const residents::ResidentFile loaded = residents::loadFile(path);
    for (qsizetype r = 0; r < loaded.rows.rowCount(); ++r) {
        if (loaded.rows.fieldCount(r) > 0 && loaded.rows.firstFieldUtf8(r) == uuid) {
            return true;
        }
    }
    return false;
}

// The writer behind "Hinzufügen" in the register, or behind the creation of a code.
void appendOurs(Kind kind, const QString& path, const QStringList& row) {
    if (kind == Kind::Codes) {
        core::qrcodes::append(path, row);
    } else {
        residents::appendRow(path, row);
    }
}

// What a workstation with an older program does to the file, under the lock, without journals:
// to a row found by its UUID, to the last rows of the file whatever they hold, or after them.
enum class Older {
    EditSameLength,
    EditOtherLength,
    DeleteLast,
    DeleteMiddle,
    DeleteLastLine,
    EditLastLine,
    EditLineButOne,
    Append
};

QByteArray olderUuid(Kind kind) {
    return kind == Kind::Codes ? "77777777-1111-4111-8111-111111111111"
                               : "77777777-0000-4000-8000-000000000000";
}

// The older program's `change` of another row than ours (the last one, or one in the middle) of
// the file that held `old` before our writer died: returns the bytes it appended, if that is its
// change.
QByteArray changeAsOlderProgram(Kind kind, const QString& path, Older change,
                                const QByteArray& old) {
    if (change == Older::Append) {
        const QByteArray row = kind == Kind::Codes
                                   ? qrfixture::line(olderUuid(kind))
                                   : olderUuid(kind) + ";Frau;Alt;Programm;Weg;2;Bonn;53111\r\n";
        testsupport::appendWithoutJournal(path, row);
        return row;
    }
    if (change == Older::DeleteLastLine || change == Older::EditLastLine ||
        change == Older::EditLineButOne) {
        const QString edit = kind == Kind::Codes
                                 ? QStringLiteral("s/;Anwohner persönlich/;Frau Alt/")
                                 : QStringLiteral("s/;Lindenallee;/;Birkenallee;/");
        testsupport::rewriteWithoutJournal(path,
                                           change == Older::DeleteLastLine ? QStringLiteral("1d")
                                           : change == Older::EditLastLine
                                               ? QStringLiteral("1") + edit
                                               : QStringLiteral("2") + edit,
                                           testsupport::Lines::FromTheEnd);
        return {};
    }
    const qsizetype rowCount = old.count('\n') - 1;
    const bool last = change == Older::EditSameLength || change == Older::DeleteLast;
    const int row = static_cast<int>(last ? rowCount - 1 : rowCount / 3);
    const QByteArray uuid = kind == Kind::Codes ? crashsafety::codeUuid(row)
                                                : QByteArray::number(row).rightJustified(8, '0') +
                                                      "-0000-4000-8000-000000000000";
    QString rows = QStringLiteral("/^%1;/").arg(QString::fromLatin1(uuid));
    switch (change) {
        case Older::EditSameLength:
            rows += kind == Kind::Codes ? QStringLiteral("s/T08:00:00/T09:30:00/")
                                        : QStringLiteral("s/;Lindenallee;/;Birkenallee;/");
            break;
        case Older::EditOtherLength:
            rows += kind == Kind::Codes ? QStringLiteral("s/;Anwohner persönlich/;Frau Alt/")
                                        : QStringLiteral("s/;Lindenallee;/;Kastanienallee;/");
            break;
        default:
            rows += QLatin1Char('d');
            break;
    }
    testsupport::rewriteWithoutJournal(path, rows);
    return {};
}

}  // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Older)

class KilledRewrite : public QObject {
    Q_OBJECT

private slots:
    void init() { dir_ = std::make_unique<testsupport::WorkDir>(); }
    void cleanup() {
        core::resetErrorLogForTests();
        dir_.reset();
    }

    void operationKilledLeavesOneWholeVersion_data();
    void operationKilledLeavesOneWholeVersion();
    void replayKilledIsFinishedByTheNext_data();
    void replayKilledIsFinishedByTheNext();
    void appendAfterKilledEditKeepsBoth();
    void olderProgramsChangeOutlivesTheReplay_data();
    void olderProgramsChangeOutlivesTheReplay();
    void replayKilledWhileItKeepsTheFileLeavesNoPartOfACopy_data();
    void replayKilledWhileItKeepsTheFileLeavesNoPartOfACopy();

private:
    std::unique_ptr<testsupport::WorkDir> dir_;
};

void KilledRewrite::operationKilledLeavesOneWholeVersion_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Size>("size");
    QTest::addColumn<Step>("step");

    struct Operation {
        const char* name;
        QString operation;
        QByteArray old;
        QStringList args;
        Size size;
    };
    const QByteArray erika = "Frau;Erika;Musterfrau;Lindenallee;12;Berlin;10115";
    const QString first = QStringLiteral("00000000-0000-4000-8000-000000000000");
    const QList<Operation> operations{
        {"register edit, longer",
         "register",
         residentFile(erika),
         {first, "Herr", "Maximilian-Alexander", "Mustermann-Lüdenscheid",
          "Hauptstraße mit \"langem\"; Namen", "123a", "Frankfurt am Main", "60311"},
         Size::Longer},
        {"register edit, shorter",
         "register",
         residentFile(erika),
         {first, "Fr", "E", "M", "L", "1", "B", "1"},
         Size::Shorter},
        // Few codes: each costs a lookup at the stand-in web API.
        {"pass, longer",
         "pass",
         crashsafety::qrCodes(8),
         {"2024-05-01T10:00:00.000Z"},
         Size::Longer},
        {"pass, shorter", "pass", crashsafety::qrCodes(8), {"null"}, Size::Shorter},
        {"migration, longer", "migrate", fiveFieldCodes("\n"), {}, Size::Longer},
        {"migration, shorter", "migrate", fiveFieldCodes("        \r\n"), {}, Size::Shorter},
    };
    for (const Operation& op : operations) {
        for (const Step step : kRewriteSteps) {
            QTest::addRow("%s, killed %s", op.name, qPrintable(core::sharedfile::stepName(step)))
                << op.operation << op.old << op.args << op.size << step;
        }
    }
}

void KilledRewrite::operationKilledLeavesOneWholeVersion() {
    QFETCH(QString, operation);
    QFETCH(QByteArray, old);
    QFETCH(QStringList, args);
    QFETCH(Size, size);
    QFETCH(Step, step);

    // The same operation run to its end on a copy gives the new version.
    const QString reference = dir_->file(kReference);
    write(reference, old);
    runVictim(QStringLiteral("none"), operation, reference, args);
    const QByteArray updated = rawContent(reference);
    QCOMPARE(updated.size() > old.size(), size == Size::Longer);
    QVERIFY(updated.size() != old.size());

    const QString path = dir_->file(kFile);
    write(path, old);
    const qulonglong identity = testsupport::fileIdentity(path);
    runVictim(core::sharedfile::stepName(step), operation, path, args);
    if (QTest::currentTestFailed()) {
        return;
    }
    expectWhole(path, keepsOld(step) ? old : updated, identity);
}

void KilledRewrite::replayKilledIsFinishedByTheNext_data() {
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QByteArray>("updated");
    QTest::addColumn<Step>("step");

    const QByteArray small = residentFile("Fr;E;M;L;1;B;1");
    const QByteArray large =
        residentFile("Herr;Maximilian;Mustermann;Hauptstraße;1;Frankfurt;60311");
    for (const Step step : kReplaySteps) {
        const QByteArray name = core::sharedfile::stepName(step).toUtf8();
        QTest::addRow("longer, replay killed %s", name.constData()) << small << large << step;
        QTest::addRow("shorter, replay killed %s", name.constData()) << large << small << step;
    }
}

void KilledRewrite::replayKilledIsFinishedByTheNext() {
    QFETCH(QByteArray, old);
    QFETCH(QByteArray, updated);
    QFETCH(Step, step);

    const QString path = dir_->file(kFile);
    const QString content = dir_->file(QStringLiteral("new.bin"));
    write(path, old);
    write(content, updated);
    const qulonglong identity = testsupport::fileIdentity(path);
    runVictim(QStringLiteral("inside-write"), QStringLiteral("raw"), path, {content});
    runVictim(core::sharedfile::stepName(step), QStringLiteral("recover"), path, {});
    if (QTest::currentTestFailed()) {
        return;
    }
    expectWhole(path, updated, identity);
}

// The append of a new resident comes after an edit that died half-way: the edit is finished
// first, so neither the appended row nor the edited one is lost.
void KilledRewrite::appendAfterKilledEditKeepsBoth() {
    const QString path = dir_->file(kFile);
    write(path, residentFile("Frau;Erika;Musterfrau;Lindenallee;12;Berlin;10115"));
    const QStringList edited{QStringLiteral("00000000-0000-4000-8000-000000000000"),
                             "Herr",
                             "Max",
                             "Mustermann",
                             "Weg",
                             "1",
                             "Ort",
                             "00000"};
    runVictim(QStringLiteral("inside-write"), QStringLiteral("register"), path, edited);
    const QString reference = dir_->file(kReference);
    write(reference, residentFile("Herr;Max;Mustermann;Weg;1;Ort;00000"));

    const QStringList added{QStringLiteral("99999999-0000-4000-8000-000000000000"), "Herr", "Neu"};
    residents::appendRow(path, added);
    QCOMPARE(rawContent(path), rawContent(reference) + core::csv::formatRow(added, "\r\n"));
}

void KilledRewrite::olderProgramsChangeOutlivesTheReplay_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("old");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Step>("step");
    QTest::addColumn<Older>("change");
    const QString first = QStringLiteral("00000000-0000-4000-8000-000000000000");
    // Rows found by their UUID, which the rewrite's own rows share; or the last rows of the file,
    // which after a rewrite that made it shorter by more than a row are, until it is cut, the old
    // content's end: a broken row and copies of the last rows.
    const QList<std::pair<const char*, Older>> byUuid{
        {"edits a row, same length", Older::EditSameLength},
        {"edits a row, other length", Older::EditOtherLength},
        {"deletes the last row", Older::DeleteLast},
        {"deletes a middle row", Older::DeleteMiddle},
        {"appends a row", Older::Append},
    };
    const QList<std::pair<const char*, Older>> fromTheEnd{
        {"deletes the last line", Older::DeleteLastLine},
        {"edits the last line", Older::EditLastLine},
        {"edits the line before the last", Older::EditLineButOne},
        {"appends a row", Older::Append},
    };
    struct Operation {
        const char* name;
        Kind kind;
        QString operation;
        QByteArray old;
        QStringList args;
        const QList<std::pair<const char*, Older>>& changes;
    };
    const QByteArray longStreet =
        "Herr;Maximilian;Mustermann;" + QByteArray(300, 's') + "trasse;1;Frankfurt;60311";
    const QList<Operation> operations{
        {"register edit, longer",
         Kind::Residents,
         "register",
         residentFile("Fr;E;M;L;1;B;1"),
         {first, "Herr", "Maximilian", "Mustermann", "Hauptstraße", "1", "Frankfurt", "60311"},
         byUuid},
        {"register edit, shorter",
         Kind::Residents,
         "register",
         residentFile("Herr;Maximilian;Mustermann;Hauptstraße;1;Frankfurt;60311"),
         {first, "Fr", "E", "M", "L", "1", "B", "1"},
         byUuid},
        {"register edit, shorter by rows",
         Kind::Residents,
         "register",
         residentFile(longStreet),
         {first, "Fr", "E", "M", "L", "1", "B", "1"},
         fromTheEnd},
        {"collector edit, shorter",
         Kind::Codes,
         "collector",
         crashsafety::qrCodes(40),
         {QString::fromLatin1(crashsafety::codeUuid(0)), "Herr Abholer"},
         byUuid},
        // Each line end "\r\n" written "\n": shorter by a byte per row.
        {"collector edit, shorter by rows",
         Kind::Codes,
         "collector",
         crashsafety::qrCodes(500),
         {QString::fromLatin1(crashsafety::codeUuid(0)), "Herr Abholer"},
         fromTheEnd},
        // Its journal is written before it takes the lock.
        {"synchronisation pass, longer",
         Kind::Codes,
         "pass",
         crashsafety::qrCodes(8),
         {"2024-05-01T10:00:00.000Z"},
         byUuid},
    };
    for (const Operation& op : operations) {
        for (const Step step : {Step::AfterJournal, Step::InsideWrite, Step::BeforeTruncate,
                                Step::AfterTruncate, Step::BeforeRemove}) {
            for (const auto& [what, change] : op.changes) {
                QTest::addRow("%s, killed %s, older program %s", op.name,
                              qPrintable(core::sharedfile::stepName(step)), what)
                    << op.kind << op.operation << op.old << op.args << step << change;
            }
        }
    }
}

// A mixed office: our workstation dies while it rewrites a shared file, at any step, then an
// older program that knows no journals changes the file under the lock. Our reader and our next
// writer keep that change: rows it appended to what our writer left come after the finished
// rewrite; any other change (which cannot be told from the rewrite's own bytes) stays in a copy
// of the file beside it, named in the log, before the rewrite is finished. Nothing is dropped or
// brought back without a word.
void KilledRewrite::olderProgramsChangeOutlivesTheReplay() {
    QFETCH(Kind, kind);
    QFETCH(QString, operation);
    QFETCH(QByteArray, old);
    QFETCH(QStringList, args);
    QFETCH(Step, step);
    QFETCH(Older, change);
    core::setupErrorLog();
    // The operation run to its end: once per operation, the same in every row.
    static QHash<QString, QByteArray> updatedBy;
    const QString key = operation + QLatin1Char('\n') + QString::fromUtf8(old) + args.join('\n');
    const QString reference = dir_->file(kReference);
    if (!updatedBy.contains(key)) {
        write(reference, old);
        runVictim(QStringLiteral("none"), operation, reference, args);
        updatedBy.insert(key, rawContent(reference));
    }
    const QByteArray updated = updatedBy.value(key);

    const QString path = dir_->file(kFile);
    write(path, old);
    const qulonglong identity = testsupport::fileIdentity(path);
    runVictim(core::sharedfile::stepName(step), operation, path, args);
    const QByteArray left = rawContent(path);
    const QByteArray appended = changeAsOlderProgram(kind, path, change, old);
    const QByteArray changed = rawContent(path);
    QVERIFY2(changed != left, "the older program found nothing to change");
    const bool kept = change != Older::Append;

    const QByteArray read = readLocked(path, QIODevice::ReadOnly, core::FileLock::Mode::Shared);
    QCOMPARE(read, kept ? updated : updated + appended);
    if (!kept) {
        QVERIFY(readerLists(kind, path, olderUuid(kind)));
    }
    const QStringList ours{QStringLiteral("88888888-0000-4000-8000-000000000000"),
                           QString::fromLatin1(qrfixture::kOwner)};
    appendOurs(kind, path, ours);
    write(reference, updated + appended);
    appendOurs(kind, reference, ours);
    QCOMPARE(rawContent(path), rawContent(reference));
    QCOMPARE(testsupport::fileIdentity(path), identity);

    const QFileInfo info(path);
    QStringList beside = info.dir().entryList({info.fileName() + QLatin1Char('*')},
                                              QDir::Files | QDir::Hidden | QDir::System);
    beside.removeOne(info.fileName());
    const QString logged = testsupport::loggedMessages(*dir_).join(QLatin1Char('\n'));
    // The reader said what it read, and what the writer would keep.
    QVERIFY2(logged.contains(core::sharedfile::journalPath(path) + QLatin1String(": ")),
             qPrintable(logged));
    QCOMPARE(logged.contains(QLatin1String("neben ihr aufbewahrt")), kept);
    if (kept) {
        QCOMPARE(beside.size(), 1);
        QVERIFY2(beside.front().startsWith(info.fileName() + QLatin1String(".kept-")),
                 qPrintable(beside.front()));
        QCOMPARE(rawContent(info.dir().filePath(beside.front())), changed);
        QVERIFY2(logged.contains(info.dir().filePath(beside.front())), qPrintable(logged));
    } else {
        QCOMPARE(beside, QStringList());
    }
}

void KilledRewrite::replayKilledWhileItKeepsTheFileLeavesNoPartOfACopy_data() {
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("a file system with unnamed files") << true;
    QTest::newRow("a file system without unnamed files") << false;
}

// An edit died once its journal was complete; then an older program edited a row in place. The
// next writer keeps the file beside it before it finishes the edit, and dies half-way through
// writing that copy. No part of a copy stands under a kept copy's name, where it would pass for
// the file as it was; the writer after it keeps the file once, whole, finishes the edit, and
// leaves nothing else beside the file.
void KilledRewrite::replayKilledWhileItKeepsTheFileLeavesNoPartOfACopy() {
    QFETCH(bool, unnamedFiles);
    core::setupErrorLog();
    const QByteArray old = residentFile("Fr;E;M;L;1;B;1");
    const QStringList edit{QStringLiteral("00000000-0000-4000-8000-000000000000"),
                           "Herr",
                           "Maximilian",
                           "Mustermann",
                           "Hauptstraße",
                           "1",
                           "Frankfurt",
                           "60311"};
    const QString reference = dir_->file(kReference);
    write(reference, old);
    runVictim(QStringLiteral("none"), QStringLiteral("register"), reference, edit);
    const QByteArray updated = rawContent(reference);

    const QString path = dir_->file(kFile);
    write(path, old);
    runVictim(QStringLiteral("after-journal"), QStringLiteral("register"), path, edit);
    testsupport::rewriteWithoutJournal(
        path,
        QStringLiteral("/^00000005-0000-4000-8000-000000000000;/s/;Lindenallee;/;Birkenallee;/"));
    const QByteArray changed = rawContent(path);
    QVERIFY(changed.contains(";Birkenallee;"));

    const QStringList fileSystem =
        unnamedFiles ? QStringList() : QStringList{QStringLiteral("named")};
    runVictim(core::sharedfile::stepName(Step::InsideKept), QStringLiteral("recover"), path,
              fileSystem);
    if (QTest::currentTestFailed()) {
        return;
    }
    const QFileInfo info(path);
    const auto beside = [&info] {
        QStringList names = info.dir().entryList({info.fileName() + QLatin1Char('*')},
                                                 QDir::Files | QDir::Hidden | QDir::System);
        names.removeOne(info.fileName());
        return names;
    };
    const QStringList left = beside();
    QVERIFY2(!left.join(QLatin1Char(' ')).contains(QLatin1String(".kept-")),
             qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(left.contains(info.fileName() + QLatin1String(".journal")),
             qPrintable(left.join(QLatin1Char(' '))));
    // Without unnamed files the part written stands under a temporary name, which no access
    // takes for a copy or a journal.
    QCOMPARE(left.contains(info.fileName() + QLatin1String(".journal.keeping")), !unnamedFiles);
    QCOMPARE(rawContent(path), changed);

    runVictim(QStringLiteral("none"), QStringLiteral("recover"), path, fileSystem);
    QCOMPARE(rawContent(path), updated);
    const QStringList kept = beside();
    QCOMPARE(kept.size(), 1);
    QVERIFY2(kept.front().startsWith(info.fileName() + QLatin1String(".kept-")),
             qPrintable(kept.front()));
    QCOMPARE(rawContent(info.dir().filePath(kept.front())), changed);
}

QTEST_GUILESS_MAIN(KilledRewrite)
#include "tst_killedrewrite.moc"
