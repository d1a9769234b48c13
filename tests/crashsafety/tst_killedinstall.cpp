// The updater killed before each of its file-system calls while it installs a release, as a
// process of its own: every installed file is then the old one or the new one, whole; version.txt
// names the new release only once every other file is new and the clean-up is done; and the next
// update installs the release whole and leaves nothing of the killed one behind.
#include "support/filetree.h"
#include "support/workdir.h"
#include "support/zipfixture.h"
#include "victimrun.h"

#include <QDir>
#include <QFile>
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

}  // namespace

class KilledInstall : public QObject {
    Q_OBJECT

private slots:
    void killedInstallLeavesOldOrNew();
};

void KilledInstall::killedInstallLeavesOldOrNew() {
    const testsupport::WorkDir dir;
    const QString archive = dir.file(QStringLiteral("master.zip"));
    testsupport::plant(dir.file("release/" + kTop), kNew);
    testsupport::zipFolder(archive, dir.file("release/" + kTop), kTop);
    const auto download = [&](const QString& inst) {
        const QString target = inst + QStringLiteral("/updater/master.zip");
        QFile::remove(target);
        return QDir().mkpath(inst + QStringLiteral("/updater")) && QFile::copy(archive, target);
    };
    // An installation of 1.0 with the archive of 2.0 downloaded beside its updater.
    const auto prepare = [&](const QString& name) {
        const QString inst = dir.file(name);
        testsupport::plant(inst, with(kOld, kUserFiles));
        return download(inst) ? inst : QString();
    };
    const auto update = [](const QString& inst, const QString& call) {
        return crashsafety::runVictim(QStringLiteral("install_victim"), inst, call,
                                      {inst + QStringLiteral("/updater")});
    };
    const Tree updated = with(kNew, kUserFiles);

    const QString reference = prepare(QStringLiteral("reference"));
    QVERIFY(!reference.isEmpty());
    const crashsafety::VictimRun whole = update(reference, QStringLiteral("none"));
    QVERIFY2(!whole.died && whole.lastWords.isEmpty(), qPrintable(whole.lastWords));
    QCOMPARE(installedFiles(reference), updated);
    QCOMPARE(testsupport::snapshot(reference + QStringLiteral("/updater")), Tree());

    // Before the first call, before the second, ... until the installation lives to its end.
    int deaths = 0;
    for (int call = 1;; ++call) {
        QVERIFY2(call < 1000, "the installation never ends");
        const QString inst = prepare(QStringLiteral("killed-%1").arg(call));
        QVERIFY(!inst.isEmpty());
        const crashsafety::VictimRun run = update(inst, QString::number(call));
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
        QVERIFY(download(inst));
        const crashsafety::VictimRun next = update(inst, QStringLiteral("none"));
        QVERIFY2(!next.died && next.lastWords.isEmpty(), qPrintable(next.lastWords));
        QCOMPARE(installedFiles(inst), updated);
    }
    // Unpacking, writing, renaming and deleting at the least: it really died inside the update.
    QVERIFY2(deaths >= 40, qPrintable(QString::number(deaths)));
}

QTEST_GUILESS_MAIN(KilledInstall)
#include "tst_killedinstall.moc"
