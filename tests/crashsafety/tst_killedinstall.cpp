// The updater killed before each of its file-system calls while it installs a release, as a
// process of its own: every installed file is then the old one or the new one, whole; version.txt
// names the new release only once every other file is new and the clean-up is done; and the next
// update installs the release whole and leaves nothing of the killed one behind. Its calls traced:
// what a crash of the machine could undo is on the disk before the renames that rely on it.
#include "support/filetree.h"
#include "support/workdir.h"
#include "support/zipfixture.h"
#include "victimrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using testsupport::Tree;

namespace {

const QString kTop = QStringLiteral("zelvar_dashboard_release");

// main is larger than one write, so that a death can leave a copy of it half written.
const Tree kOld{{"main", QByteArray(150 * 1024, 'o')},
                {"version.txt", "1.0\n"},
                {"res/a.png", "old a"},
                {"res/gone.png", "left out of 2.0"},
                {"lib/x.so", "old x"}};
const Tree kNew{
    {"main", QByteArray(150 * 1024, 'n')}, {"version.txt", "2.0\n"}, {"res/a.png", "new a"},
    {"res/b.png", "new in 2.0"},           {"lib/x.so", "new x"},    {"lib/sub/y.so", "new y"}};
// Beside the release in the installation folder; the log stays empty while nothing fails.
const Tree kUserFiles{{"config.ini", "[USER]\r\nusername = mine\r\n"}, {"log.txt", ""}};

Tree with(Tree tree, const Tree& more) {
    tree.insert(more);
    return tree;
}

// The files of the installation folder, those below updater/ left out.
Tree installedFiles(const QString& inst) {
    Tree files = testsupport::snapshot(inst);
    for (const QString& path : files.keys()) {
        if (path.endsWith(QLatin1Char('/')) || path.startsWith(QStringLiteral("updater/"))) {
            files.remove(path);
        }
    }
    return files;
}

// What a killed installation may leave: each file old or new, whole; new files still beside
// their targets; version.txt new only when all else is.
void checkKilled(const QString& inst, const QString& death) {
    const Tree before = with(kOld, kUserFiles);
    const Tree after = with(kNew, kUserFiles);
    const Tree found = installedFiles(inst);
    // A new file beside its target: <target>.XXXXXX, removed by the next update's clean-up.
    static const QRegularExpression beside(QStringLiteral("^(.+)\\.[A-Za-z0-9]{6}$"));
    for (auto it = found.begin(); it != found.end(); ++it) {
        const QRegularExpressionMatch match = beside.match(it.key());
        if (match.hasMatch() && kNew.contains(match.captured(1))) {
            continue;
        }
        const bool old = before.contains(it.key()) && before.value(it.key()) == it.value();
        const bool updated = after.contains(it.key()) && after.value(it.key()) == it.value();
        QVERIFY2(old || updated, qPrintable(death + ": " + it.key() + " is neither old nor new"));
    }
    for (const QString& path : before.keys()) {
        QVERIFY2(found.contains(path) || !after.contains(path),
                 qPrintable(death + ": " + path + " is missing"));
    }
    if (found.value(QStringLiteral("version.txt")) == kNew.value(QStringLiteral("version.txt"))) {
        QCOMPARE(found, after);
    }
}

// A working folder with the archive of 2.0, where installations of 1.0 are made and updated.
struct Updates {
    testsupport::WorkDir dir;
    QString archive = dir.file(QStringLiteral("master.zip"));

    Updates() {
        testsupport::plant(dir.file("release/" + kTop), kNew);
        testsupport::zipFolder(archive, dir.file("release/" + kTop), kTop);
    }
    // Puts the archive beside the updater of `inst`, as a download does.
    bool download(const QString& inst) const {
        const QString target = inst + QStringLiteral("/updater/master.zip");
        QFile::remove(target);
        return QDir().mkpath(inst + QStringLiteral("/updater")) && QFile::copy(archive, target);
    }
    // An installation of 1.0 with the archive of 2.0 downloaded; empty when it cannot be made.
    QString prepare(const QString& name) const {
        const QString inst = dir.file(name);
        testsupport::plant(inst, with(kOld, kUserFiles));
        return download(inst) ? inst : QString();
    }
    static crashsafety::VictimRun update(const QString& inst, const QString& call) {
        return crashsafety::runVictim(QStringLiteral("install_victim"), inst, call,
                                      {inst + QStringLiteral("/updater")});
    }
};

}  // namespace

class KilledInstall : public QObject {
    Q_OBJECT

private slots:
    void killedInstallLeavesOldOrNew();
    void onTheDiskBeforeRenamed();
};

void KilledInstall::killedInstallLeavesOldOrNew() {
    const Updates updates;
    const Tree updated = with(kNew, kUserFiles);

    const QString reference = updates.prepare(QStringLiteral("reference"));
    QVERIFY(!reference.isEmpty());
    const crashsafety::VictimRun whole = Updates::update(reference, QStringLiteral("none"));
    QVERIFY2(!whole.died && whole.lastWords.isEmpty(), qPrintable(whole.lastWords));
    QCOMPARE(installedFiles(reference), updated);
    QCOMPARE(testsupport::snapshot(reference + QStringLiteral("/updater")), Tree());

    // Before the first call, before the second, ... until the installation lives to its end.
    int deaths = 0;
    for (int call = 1;; ++call) {
        QVERIFY2(call < 1000, "the installation never ends");
        const QString inst = updates.prepare(QStringLiteral("killed-%1").arg(call));
        QVERIFY(!inst.isEmpty());
        const crashsafety::VictimRun run = Updates::update(inst, QString::number(call));
        if (!run.died) {
            QVERIFY2(run.lastWords.isEmpty(), qPrintable(run.lastWords));
            QCOMPARE(installedFiles(inst), updated);
            break;
        }
        ++deaths;
        checkKilled(inst, QStringLiteral("%1 (call %2)").arg(run.lastWords).arg(call));
        if (QTest::currentTestFailed()) {
            return;
        }
        // The next update, from a new download, installs the release whole.
        QVERIFY(updates.download(inst));
        const crashsafety::VictimRun next = Updates::update(inst, QStringLiteral("none"));
        QVERIFY2(!next.died && next.lastWords.isEmpty(), qPrintable(next.lastWords));
        QCOMPARE(installedFiles(inst), updated);
    }
    // Unpacking, writing, renaming and deleting at the least: it really died inside the update.
    QVERIFY2(deaths >= 40, qPrintable(QString::number(deaths)));
}

// What a lost machine could undo, unlike a killed process: every file renamed into the
// installation was synced since its last write (by a sync of its file system or of itself), and
// version.txt is renamed only after each folder that another file was renamed into is synced.
void KilledInstall::onTheDiskBeforeRenamed() {
    const Updates updates;
    const QString inst = updates.prepare(QStringLiteral("inst"));
    QVERIFY(!inst.isEmpty());
    const crashsafety::VictimRun run = Updates::update(inst, QStringLiteral("trace"));
    QVERIFY2(!run.died, qPrintable(run.lastWords));
    QCOMPARE(installedFiles(inst), with(kNew, kUserFiles));

    struct Call {
        QString name;
        qulonglong file = 0;
        QString path;
        QString other;
    };
    QList<Call> calls;
    for (const QString& line : run.lastWords.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 4) {
            calls.append(
                {fields[0], fields[1].toULongLong(), fields[2], QDir::cleanPath(fields[3])});
        }
    }
    const QString installed = QDir::cleanPath(inst) + QLatin1Char('/');
    // Whether a call from `from` up to `to` syncs `file`, or its whole file system.
    const auto synced = [&calls](qsizetype from, qsizetype to, qulonglong file) {
        for (qsizetype j = from; j < to; ++j) {
            if (calls[j].name == QLatin1String("syncfs") ||
                (calls[j].file == file && (calls[j].name == QLatin1String("fsync") ||
                                           calls[j].name == QLatin1String("fdatasync")))) {
                return true;
            }
        }
        return false;
    };
    qsizetype versionRenamed = -1;
    QList<qsizetype> renamed;  // into the installation, version.txt aside
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        if (call.name != QLatin1String("rename") || !call.other.startsWith(installed) ||
            call.other.startsWith(installed + QStringLiteral("updater/"))) {
            continue;
        }
        (call.other == installed + QStringLiteral("version.txt") ? versionRenamed
                                                                 : renamed.emplace_back()) = i;
        qsizetype written = -1;
        for (qsizetype j = 0; j < i; ++j) {
            if (calls[j].name == QLatin1String("write") && calls[j].file == call.file) {
                written = j;
            }
        }
        QVERIFY2(written >= 0 && synced(written + 1, i, call.file),
                 qPrintable(call.other + " is renamed into place unsynced"));
    }
    QCOMPARE(renamed.size(), kNew.size() - 1);
    QVERIFY(versionRenamed >= 0);
    for (const qsizetype i : renamed) {
        // The folder itself: a sync of the file system before the renames does not make them last.
        const QString folder = QFileInfo(calls[i].other).path();
        const qulonglong identity = testsupport::fileIdentity(folder);
        bool folderSynced = false;
        for (qsizetype j = i + 1; j < versionRenamed; ++j) {
            folderSynced = folderSynced ||
                           (calls[j].name == QLatin1String("fsync") && calls[j].file == identity);
        }
        QVERIFY2(folderSynced, qPrintable(folder + " is not synced before version.txt is renamed"));
    }
}

QTEST_GUILESS_MAIN(KilledInstall)
#include "tst_killedinstall.moc"
