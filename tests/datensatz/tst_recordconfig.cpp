// The record screen's configuration reader.
#include "core/config.h"
#include "core/ini.h"
#include "datensatz/recordconfig.h"
#include "support/defaultconfig.h"
#include "support/workdir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

using datensatz::read_config;

// Each test builds a testsupport::WorkDir first, and read_config and core::kConfigFile both find
// config.ini inside it, so every slot starts from its own folder.
class TestRecordConfig : public QObject {
    Q_OBJECT

private slots:
    void missingFile_writesDefaultsThenReads();
    void values_inTheirOrder();
    void missingPiece_failsAndLeavesFile_data();
    void missingPiece_failsAndLeavesFile();
    void optionalPieces_data();
    void optionalPieces();
    void changeBetweenCalls_isSeen();
    void missingFace_stopsMain();
};

// With no config.ini present, read_config writes the default text first and then returns what that
// text holds: the default API URL, the two G: paths, and empty proxy and user fields.
void TestRecordConfig::missingFile_writesDefaultsThenReads() {
    testsupport::WorkDir dir;
    const datensatz::Config config = read_config();
    QCOMPARE(dir.read("config.ini"), testsupport::defaultConfigText());
    QCOMPARE(config.api_url, core::kDefaultApiUrl);
    QCOMPARE(config.proxies.http, QString());
    QCOMPARE(config.proxies.https, QString());
    QCOMPARE(config.path_database, QStringLiteral("G:/datenbank.csv"));
    QCOMPARE(config.path_qrcodes, QStringLiteral("G:/qrcodes.csv"));
    QCOMPARE(config.firstname, QString());
    QCOMPARE(config.lastname, QString());
    QCOMPARE(config.telephone, QString());
}

// Every key gets a value of its own, so a value read from the wrong key or section fails its
// comparison.
void TestRecordConfig::values_inTheirOrder() {
    testsupport::WorkDir dir;
    dir.write("config.ini",
              "[API]\nurl = https://a\n[PROXY]\nhttp = h\nhttps = hs\n[DATABASE]\n"
              "path_database = d.csv\npath_qrcodes = q.csv\n[USER]\nfirstname = Erika\n"
              "lastname = Muster\ntelephone = 030\n");
    const datensatz::Config config = read_config();
    QCOMPARE(config.api_url, QStringLiteral("https://a"));
    QCOMPARE(config.proxies.http, QStringLiteral("h"));
    QCOMPARE(config.proxies.https, QStringLiteral("hs"));
    QCOMPARE(config.path_database, QStringLiteral("d.csv"));
    QCOMPARE(config.path_qrcodes, QStringLiteral("q.csv"));
    QCOMPARE(config.firstname, QStringLiteral("Erika"));
    QCOMPARE(config.lastname, QStringLiteral("Muster"));
    QCOMPARE(config.telephone, QStringLiteral("030"));
}

// Each row is the complete minimal file with one section or key left out, paired with the name the
// error must mention; empty values such as "http = " and a bare [USER] count as present.
void TestRecordConfig::missingPiece_failsAndLeavesFile_data() {
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("named");
    const QByteArray api = "[API]\nurl = u\n";
    const QByteArray proxy = "[PROXY]\nhttp = \nhttps = \n";
    const QByteArray db = "[DATABASE]\npath_database = d\npath_qrcodes = q\n";
    const QByteArray user = "[USER]\n";
    QTest::newRow("no USER section") << api + proxy + db << "USER";
    QTest::newRow("no API.url") << "[API]\n" + proxy + db + user << "url";
    QTest::newRow("no PROXY.https") << api + "[PROXY]\nhttp = \n" + db + user << "https";
    QTest::newRow("no path_qrcodes")
        << api + proxy + "[DATABASE]\npath_database = d\n" + user << "path_qrcodes";
}

void TestRecordConfig::missingPiece_failsAndLeavesFile() {
    QFETCH(QByteArray, ini);
    QFETCH(QString, named);
    testsupport::WorkDir dir;
    dir.write("config.ini", ini);
    // read_config must throw core::IniError, and its what() text must contain the name from the
    // row.
    try {
        read_config();
        QFAIL("read_config succeeded");
    } catch (const core::IniError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(named), e.what());
    }
    // The broken file stays exactly as written: a read that fails neither repairs it nor replaces
    // it with the defaults.
    QCOMPARE(dir.read("config.ini"), ini);
}

// Files that must be accepted: USER may lack all its keys, and the UPDATE_STATUS and WINDOW
// sections may be absent.
void TestRecordConfig::optionalPieces_data() {
    QTest::addColumn<QByteArray>("ini");
    const QByteArray base =
        "[API]\nurl = u\n[PROXY]\nhttp = \nhttps = \n[DATABASE]\n"
        "path_database = d\npath_qrcodes = q\n";
    QTest::newRow("USER without telephone") << base + "[USER]\nfirstname = F\nlastname = L\n";
    QTest::newRow("no UPDATE_STATUS or WINDOW") << base + "[USER]\n";
}

void TestRecordConfig::optionalPieces() {
    QFETCH(QByteArray, ini);
    testsupport::WorkDir dir;
    dir.write("config.ini", ini);
    // An absent telephone key reads as an empty string.
    QCOMPARE(read_config().telephone, QString());
    // The file is not rewritten to add the keys it lacks.
    QCOMPARE(dir.read("config.ini"), ini);
}

void TestRecordConfig::changeBetweenCalls_isSeen() {
    testsupport::WorkDir dir;
    // The first call writes the defaults, the edit changes one key on disk, and the second call
    // must return the new value, so nothing from the first read is kept.
    read_config();
    core::IniFile ini = core::IniFile::load(core::kConfigFile);
    ini.set(QStringLiteral("DATABASE"), QStringLiteral("path_qrcodes"), QStringLiteral("neu.csv"));
    ini.save(core::kConfigFile);
    QCOMPARE(read_config().path_qrcodes, QStringLiteral("neu.csv"));
}

// Only the Regular, Bold and BoldItalic faces are copied, so the Italic face is missing; main,
// started there with --self-test, must exit with code 1 and name that face and its file on stderr.
void TestRecordConfig::missingFace_stopsMain() {
    testsupport::WorkDir dir;
    const QString fonts = QStringLiteral("res/fonts/Expletus_Sans/");
    QDir().mkpath(dir.file(fonts));
    for (const char* face : {"Regular", "Bold", "BoldItalic"}) {
        const QString file = fonts + QStringLiteral("ExpletusSans-%1.ttf").arg(face);
        QVERIFY(
            QFile::copy(qEnvironmentVariable("ZELVAR_SOURCE_DIR") + '/' + file, dir.file(file)));
    }
    QProcess main;
    main.setWorkingDirectory(dir.path());
    main.start(QStringLiteral(ZELVAR_MAIN_EXECUTABLE), {QStringLiteral("--self-test")});
    // A start that hangs fails here after 30 seconds instead of blocking the run.
    QVERIFY(main.waitForFinished(30000));
    QCOMPARE(main.exitCode(), 1);
    const QString said = QString::fromUtf8(main.readAllStandardError());
    QVERIFY2(said.contains("Expletus_SansIt") && said.contains("ExpletusSans-Italic.ttf"),
             qPrintable(said));
}

QTEST_GUILESS_MAIN(TestRecordConfig)
#include "tst_recordconfig.moc"
