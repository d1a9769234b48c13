/*
 * Checks how core's config code treats the config file on disk and the PROXY section. ensureConfig
 * writes the default text only when the file is absent. It leaves an existing file byte for byte
 * as it was, whatever that file holds, and it throws IniError without creating folders when it
 * cannot write. proxyMap reads http and https from PROXY, and its IniError names the first section
 * or option that is missing.
 */
#include "core/config.h"
#include "support/defaultconfig.h"
#include "support/errortext.h"
#include "support/workdir.h"

#include <QUrl>
#include <QtTest>

using core::IniError;
using core::IniFile;
using testsupport::errorOf;

class TestConfig : public QObject {
    Q_OBJECT

private slots:
    void createsDefaultsWhenMissing();
    void defaultApiUrlIsSchemeAndHost();
    void existingFileIsNeverCompleted_data();
    void existingFileIsNeverCompleted();
    void failedCreationThrows();
    void proxyMapReadsBothKeys();
    void proxyMapNamesWhatIsMissing_data();
    void proxyMapNamesWhatIsMissing();
};

// The written file and defaultConfig().serialize() must both equal the same expected text, so the
// file on disk and the defaults in memory cannot drift apart.
void TestConfig::createsDefaultsWhenMissing() {
    testsupport::WorkDir dir;
    core::ensureConfig();
    QCOMPARE(dir.read("config.ini"), testsupport::defaultConfigText());
    QCOMPARE(core::defaultConfig().serialize(), testsupport::defaultConfigText());

    const IniFile ini = IniFile::load(core::kConfigFile);
    QCOMPARE(ini.getInt("WINDOW", "width"), 1920);
    QCOMPARE(ini.getInt("WINDOW", "height"), 1080);
    QCOMPARE(ini.getBool("WINDOW", "size_set"), true);
    QCOMPARE(ini.getBool("USER", "remember"), false);
    QCOMPARE(core::proxyMap(ini), core::ProxyMap{});

    // A file name argument only picks the path: the other file gets exactly the same default text.
    core::ensureConfig("other.ini");
    QCOMPARE(dir.read("other.ini"), testsupport::defaultConfigText());
}

void TestConfig::defaultApiUrlIsSchemeAndHost() {
    // Request paths are appended to it as text.
    const QUrl url(core::kDefaultApiUrl);
    QCOMPARE(url.scheme(), QStringLiteral("https"));
    QVERIFY(!url.host().isEmpty());
    QCOMPARE(url.path(), QString());
    QVERIFY(!core::kDefaultApiUrl.endsWith(u'/'));
}

// Every row is a file that already exists, so ensureConfig must neither parse it nor add sections,
// even when it is empty or not INI at all.
void TestConfig::existingFileIsNeverCompleted_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("without WINDOW and USER") << QByteArray(
        "[API]\nurl = http://x\n[PROXY]\nhttp=\nhttps=\n[DATABASE]\npath_qrcodes = q\n");
    QTest::newRow("unreadable") << QByteArray("[API]\n[API]\n");
    QTest::newRow("not even INI") << QByteArray("\x00\xff garbage", 11);
}

void TestConfig::existingFileIsNeverCompleted() {
    QFETCH(QByteArray, content);
    testsupport::WorkDir dir;
    dir.write("config.ini", content);
    core::ensureConfig();
    QCOMPARE(dir.read("config.ini"), content);
}

// The parent folders do not exist: the write must fail with a non-empty message and must not
// create them.
void TestConfig::failedCreationThrows() {
    testsupport::WorkDir dir;
    QVERIFY(!errorOf<IniError>([&] {
                 core::ensureConfig(dir.file("no/such/folder/config.ini"));
             }).isEmpty());
    QVERIFY(!dir.exists("no"));
}

// HTTPS is matched regardless of case, and %(user)s is filled in from the user option of the same
// section.
void TestConfig::proxyMapReadsBothKeys() {
    const IniFile ini = IniFile::parse(
        "[PROXY]\nHTTPS = http://proxy:3128\nhttp = http://%(user)s@proxy:8080\nuser = me\n");
    QCOMPARE(core::proxyMap(ini), (core::ProxyMap{"http://me@proxy:8080", "http://proxy:3128"}));
}

void TestConfig::proxyMapNamesWhatIsMissing_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("error");
    QTest::newRow("no file") << QByteArray() << "No section: 'PROXY'";
    QTest::newRow("no https") << QByteArray("[PROXY]\nhttp = \n")
                              << "No option 'https' in section: 'PROXY'";
    // With both options missing the message names http, so http is looked up before https.
    QTest::newRow("neither: http first")
        << QByteArray("[PROXY]\n") << "No option 'http' in section: 'PROXY'";
    QTest::newRow("bad percent") << QByteArray("[PROXY]\nhttp = 5%\nhttps = \n")
                                 << "option 'http' in section 'PROXY'";
}

void TestConfig::proxyMapNamesWhatIsMissing() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    const IniFile ini = IniFile::parse(content);
    const QString message = errorOf<IniError>([&] { core::proxyMap(ini); });
    QVERIFY2(message.contains(error), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
