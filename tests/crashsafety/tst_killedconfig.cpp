// Writers of config.ini killed before each of their file-system calls, as separately started
// processes: the next start must find the old content or the new one, whole.
#include "support/workdir.h"
#include "victimrun.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

const QString kConfig = QStringLiteral("config.ini");

// A file as a workstation has it after some use, with a name remembered earlier.
const QByteArray kUsed =
    "[API]\r\nurl = https://api.example.org\r\n\r\n"
    "[PROXY]\r\nhttp = \r\nhttps = \r\n\r\n"
    "[DATABASE]\r\npath_database = G:/datenbank.csv\r\npath_qrcodes = G:/qrcodes.csv\r\n\r\n"
    "[UPDATE_STATUS]\r\nupdate_status_file = G:/update-status.txt\r\n\r\n"
    "[WINDOW]\r\nwidth = 1920\r\nheight = 1080\r\nsize_set = True\r\n\r\n"
    "[USER]\r\nremember = False\r\nusername = \r\nfirstname = Erika\r\nlastname = Musterfrau\r\n"
    "telephone = 030 1234567\r\n\r\n";

// Runs config_victim in `folder` to its end ("none") or to its death before call `call`.
crashsafety::VictimRun runVictim(const QString& folder, const QString& call,
                                 const QStringList& args) {
    return crashsafety::runVictim(QStringLiteral("config_victim"), folder, call, args);
}

QByteArray content(const testsupport::WorkDir& dir, const QString& folder) {
    QFile file(QDir(dir.path()).filePath(folder + QLatin1Char('/') + kConfig));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

class KilledConfig : public QObject {
    Q_OBJECT

private slots:
    void killedWriterLeavesOldOrNew_data();
    void killedWriterLeavesOldOrNew();
};

void KilledConfig::killedWriterLeavesOldOrNew_data() {
    QTest::addColumn<QByteArray>("old");  // nothing: no file
    QTest::addColumn<QStringList>("args");

    QTest::newRow("sign-in stores the remember choice")
        << kUsed << QStringList{"remember", "Erika Musterfrau"};
    QTest::newRow("creation of a missing file") << QByteArray() << QStringList{"create"};
}

void KilledConfig::killedWriterLeavesOldOrNew() {
    QFETCH(QByteArray, old);
    QFETCH(QStringList, args);
    const testsupport::WorkDir dir;
    const auto prepare = [&](const QString& folder) {
        const bool made = QDir(dir.path()).mkdir(folder);
        if (made && !old.isNull()) {
            dir.write(folder + QLatin1Char('/') + kConfig, old);
        }
        return made;
    };

    QVERIFY(prepare(QStringLiteral("reference")));
    const crashsafety::VictimRun whole =
        runVictim(dir.file(QStringLiteral("reference")), QStringLiteral("none"), args);
    QVERIFY2(!whole.died && whole.lastWords.isEmpty(), qPrintable(whole.lastWords));
    const QByteArray updated = content(dir, QStringLiteral("reference"));
    const QByteArray before = old.isNull() ? QByteArray("(missing)") : old;
    QVERIFY(updated != before);

    // Before the first call, before the second, ... until the writer lives to its end.
    int deaths = 0;
    for (int call = 1;; ++call) {
        QVERIFY2(call < 100, "the writer never ends");
        const QString folder = QStringLiteral("killed-%1").arg(call);
        QVERIFY(prepare(folder));
        const crashsafety::VictimRun run = runVictim(dir.file(folder), QString::number(call), args);
        if (!run.died) {
            QVERIFY2(run.lastWords.isEmpty(), qPrintable(run.lastWords));
            QCOMPARE(content(dir, folder), updated);
            break;
        }
        ++deaths;
        const QByteArray found = content(dir, folder);
        QVERIFY2(found == before || found == updated,
                 qPrintable(QStringLiteral("%1 (call %2) left: %3")
                                .arg(run.lastWords, QString::number(call),
                                     QString::fromLocal8Bit(found.toPercentEncoding(" =[]")))));
    }
    // Opening, writing and closing at the least: the victim really died inside the writer.
    QVERIFY2(deaths >= 3, qPrintable(QString::number(deaths)));
}

QTEST_GUILESS_MAIN(KilledConfig)
#include "tst_killedconfig.moc"
