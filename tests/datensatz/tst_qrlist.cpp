// The QR list's loads: entries, ticks across reloads, the lock dialog and failed reloads.
#include "fixture.h"

#include "datensatz/qrrecycleview.h"
#include "support/stdoutcapture.h"

#include <QtTest>

using datensatz::QRRecycleView;

namespace {

const QByteArray kCodes = RecordDir::kQrHeader +
                          "c1;o1;2024-01-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;A\r\n"
                          "c2;o2;t;u;s;B\r\n"
                          "c3;o1;t;u;s;\"Lehmann; Maria\"\n";

}  // namespace

class TestQrList : public QObject {
    Q_OBJECT

private slots:
    void load_listsOwnersRowsAsEntries();
    void reload_keepsTicksOfUnchangedEntries();
    void lockFailure_keepsEntriesAndOpensDialog();
    void unhandledFailure_isReportedAndKeepsEntries_data();
    void unhandledFailure_isReportedAndKeepsEntries();
    void openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad_data();
    void openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad();
};

void TestQrList::load_listsOwnersRowsAsEntries() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    QCOMPARE(list.count(), 2);
    QCOMPARE(
        list.entry_text(0),
        QStringLiteral("c1, o1, 2024-01-01T00:00:00.1Z, kein Aktualisierungsdatum, gültig, A"));
    QCOMPARE(list.entry_text(1), QStringLiteral("c3, o1, t, u, s, Lehmann; Maria"));
    const QStringList lines = out.lines();
    QVERIFY(lines.contains("Update Table"));
    QCOMPARE(
        lines.last(),
        QStringLiteral("Letztes Element in data: {'text': 'c3, o1, t, u, s, Lehmann; Maria'}"));
}

void TestQrList::reload_keepsTicksOfUnchangedEntries() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    list.set_ticked(0, true);
    list.set_ticked(1, true);
    // c3's collector changes, and a new code is appended.
    dir.writeQrCodes(RecordDir::kQrHeader +
                     "c1;o1;2024-01-01T00:00:00.1Z;kein Aktualisierungsdatum;gültig;A\r\n"
                     "c3;o1;t;u;s;Neu\r\nc4;o1;t;u;s;A\r\n");
    list.load_qr_data();
    QCOMPARE(list.count(), 3);
    QVERIFY(list.is_ticked(0));
    QVERIFY(!list.is_ticked(1));
    QVERIFY(!list.is_ticked(2));
}

void TestQrList::lockFailure_keepsEntriesAndOpensDialog() {
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    dir.writeQrCodes(RecordDir::kQrHeader);
    core::FileLock::setFailureHook([](const QString&) { return true; });
    list.load_qr_data();
    QCOMPARE(list.count(), 2);
    auto* dialog = list.findChild<datensatz::LockDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isOpen());
    QCOMPARE(dialog->text(),
             QStringLiteral("Die Datei wird gerade von einem anderen Benutzer verwendet. Bitte "
                            "versuchen Sie es später erneut."));
    core::FileLock::setFailureHook({});
    emit dialog->retry();
    QCOMPARE(list.count(), 0);
    QVERIFY(dialog->isOpen());  // it stays until "Abbrechen"
    QCOMPARE(dir.errors(), QStringList());
}

void TestQrList::unhandledFailure_isReportedAndKeepsEntries_data() {
    QTest::addColumn<QByteArray>("content");  // empty: the file is removed
    QTest::addColumn<QString>("error");
    QTest::newRow("file removed") << QByteArray() << "No such file or directory";
    QTest::newRow("empty line") << RecordDir::kQrHeader + "\r\n"
                                << "keinen Besitzer";
    QTest::newRow("not UTF-8")
        << RecordDir::kQrHeader + "c1;o1;\xff\r\n"
        << "invalid UTF-8: byte 0xff at offset 55 (line 2): invalid start byte";
    // Before a quote opened in the header no row is whole, not even the header.
    QTest::newRow("quote opened in the header")
        << QByteArray("UUID;\"OwnerUUID;CreatedAt\r\nc1;o1;t;u;s;A\r\n")
        << "unclosed quote: the quoted field that begins on line 1 has no closing quote";
}

void TestQrList::unhandledFailure_isReportedAndKeepsEntries() {
    QFETCH(QByteArray, content);
    QFETCH(QString, error);
    RecordDir dir;
    dir.writeQrCodes(kCodes);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    if (content.isEmpty()) {
        QVERIFY(QFile::remove(dir.qrPath()));
    } else {
        dir.writeQrCodes(content);
    }
    QVERIFY_THROWS_EXCEPTION(std::exception, list.load_qr_data());
    list.reload();
    QCOMPARE(list.count(), 2);
    const QStringList errors = dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Laden der QR-Code-Daten: ") &&
                 errors.front().contains(error),
             qPrintable(errors.front()));
    auto* alert = list.findChild<residents::RegisterMessage*>();
    QVERIFY(alert);
    QCOMPARE(alert->title(), QStringLiteral("Fehler"));
}

// A file cut off inside a quoted field (a writer that died, a copy broken off) lists the codes
// written whole before that field's line, logs the reader's error once per load and stays as it
// is.
void TestQrList::openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad_data() {
    QTest::addColumn<QByteArray>("tail");  // after kCodes
    QTest::addColumn<QStringList>("codes");
    QTest::newRow("another owner's collector")
        << QByteArray("c4;o2;t;u;s;\"Lehmann\r\n") << QStringList{"c1", "c3"};
    QTest::newRow("the owner's code, over several lines")
        << QByteArray("c4;o1;t;u;s;\"Lehmann\r\nc5;o1;t;u;s;A\r\n") << QStringList{"c1", "c3"};
    QTest::newRow("no line end at all") << QByteArray("c4;o1;\"t") << QStringList{"c1", "c3"};
}

void TestQrList::openQuoteAtEnd_listsWholeRowsAndLogsOncePerLoad() {
    QFETCH(QByteArray, tail);
    QFETCH(QStringList, codes);
    RecordDir dir;
    dir.writeQrCodes(kCodes + tail);
    QRRecycleView list(QStringLiteral("o1"));
    testsupport::StdoutCapture out;
    list.load_qr_data();
    QStringList listed;
    for (int i = 0; i < list.count(); ++i) {
        listed << list.entry_text(i).section(QStringLiteral(", "), 0, 0);
    }
    QCOMPARE(listed, codes);
    const QStringList errors = dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Laden der QR-Code-Daten: ") &&
                 errors.front().contains("quote"),
             qPrintable(errors.front()));
    list.reload();
    QCOMPARE(list.count(), codes.size());
    QCOMPARE(dir.errors().size(), 2);
    QVERIFY(list.findChild<residents::RegisterMessage*>() == nullptr);
    QCOMPARE(dir.dir().read("qrcodes.csv"), kCodes + tail);
}

QTEST_MAIN(TestQrList)
#include "tst_qrlist.moc"
