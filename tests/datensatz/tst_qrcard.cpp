// The QR card: its labels from a row's text, the console lines, get_uuid and the QR image.
#include "datensatz/qrcard.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using datensatz::QRCard;

namespace {

// Two well-formed UUIDs: kCode is the card's code and kOwner the second field of each row.
const QString kCode = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
const QString kOwner = QStringLiteral("9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d");
// The console line for a field that looks like a timestamp but fails to parse; %1 is the raw
// field.
const QString kBadTime =
    QStringLiteral("Konnte %1 nicht in ein datetime-Objekt umwandeln. Überprüfen Sie das Format.");

}  // namespace

class TestQrCard : public QObject {
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void get_uuid_data();
    void get_uuid();
    void sameTextRebuildsNothing();
    void image_decodesToTheCode();
    void image_emptyCodeHasNone();
};

// A row is split on ", " into code, owner and label fields; timestamps with a fractional part
// become "Datum: … Uhrzeit: …" without the fraction. The child counts in the data equal 3 plus the
// number of labels plus 1 for the image when the code is non-empty: four labels with a code give
// 8, one label without a code gives 4.
void TestQrCard::labels_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("labels");
    QTest::addColumn<QStringList>("console");
    const QString row = kCode + ", " + kOwner + ", ";
    QTest::newRow("six fields, time with a fraction")
        << row + "2024-03-05T14:07:09.123Z, kein Aktualisierungsdatum, gültig, Anwohner persönlich"
        << kCode
        << QStringList{"Datum: 2024-03-05 Uhrzeit: 14:07:09", "kein Aktualisierungsdatum", "gültig",
                       "Anwohner persönlich"}
        << QStringList{"Anzahl der Kinder in QRCard: 8"};
    QTest::newRow("six-digit fraction, used")
        << row + "2024-01-31T23:59:59.999999Z, 2024-02-01T00:00:00.5Z, verwendet, X" << kCode
        << QStringList{"Datum: 2024-01-31 Uhrzeit: 23:59:59", "Datum: 2024-02-01 Uhrzeit: 00:00:00",
                       "verwendet", "X"}
        << QStringList{"Anzahl der Kinder in QRCard: 8"};
    // Without a fraction the time is not parsed: the error is printed and the raw text is kept as
    // the label.
    QTest::newRow("time without a fraction")
        << row + "2024-03-05T14:07:09Z" << kCode << QStringList{"2024-03-05T14:07:09Z"}
        << QStringList{kBadTime.arg("2024-03-05T14:07:09Z"), "Anzahl der Kinder in QRCard: 5"};
    QTest::newRow("no such day") << row + "2024-02-30T10:00:00.1Z" << kCode
                                 << QStringList{"2024-02-30T10:00:00.1Z"}
                                 << QStringList{kBadTime.arg("2024-02-30T10:00:00.1Z"),
                                                "Anzahl der Kinder in QRCard: 5"};
    // A comma inside the collector's name still splits it, giving five labels.
    QTest::newRow("collector with a comma") << row + "t, u, gültig, Lehmann, Maria" << kCode
                                            << QStringList{"t", "u", "gültig", "Lehmann", "Maria"}
                                            << QStringList{"Anzahl der Kinder in QRCard: 9"};
    // Any field containing both T and Z is tried as a timestamp, so a name like "Tom Zander"
    // prints the error but stays a label.
    QTest::newRow("collector with T and Z")
        << row + "t, u, gültig, Tom Zander" << kCode
        << QStringList{"t", "u", "gültig", "Tom Zander"}
        << QStringList{kBadTime.arg("Tom Zander"), "Anzahl der Kinder in QRCard: 8"};
    // A blank code is trimmed to empty, reported as invalid and gets no image, which is why the
    // count is 4.
    QTest::newRow("empty code") << " , " + kOwner + ", t"
                                << "" << QStringList{"t"}
                                << QStringList{"Ungültiger QR-Code-Wert: ",
                                               "Anzahl der Kinder in QRCard: 4"};
    QTest::newRow("owner only") << kCode + ", " + kOwner << kCode << QStringList{}
                                << QStringList{"Anzahl der Kinder in QRCard: 4"};
}

// The capture is scoped so that only setText's console lines are compared.
void TestQrCard::labels() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(QStringList, labels);
    QFETCH(QStringList, console);
    QRCard card;
    {
        testsupport::StdoutCapture out;
        card.setText(text);
        QCOMPARE(out.lines(), console);
    }
    QCOMPARE(card.code(), code);
    QCOMPARE(card.hasImage(), !code.isEmpty());
    QCOMPARE(card.labels(), labels);
}

void TestQrCard::get_uuid_data() {
    QTest::addColumn<QString>("text");
    // A null QString in this column means get_uuid is expected to return nullopt.
    QTest::addColumn<QString>("uuid");  // null: nothing
    const QString other = QStringLiteral("0b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d");
    // A valid code wins; only when the code is empty is the field after "t" taken if it parses as
    // a UUID, and the owner never is.
    QTest::newRow("ordinary row") << kCode + ", " + kOwner + ", t, u, gültig, A" << kCode;
    QTest::newRow("collector reads as a UUID too")
        << kCode + ", " + kOwner + ", t, u, gültig, " + other << kCode;
    QTest::newRow("empty code, collector is a UUID") << " , " + kOwner + ", t, " + other << other;
    QTest::newRow("empty code, nothing else") << " , " + kOwner + ", t, u, gültig, A" << QString();
    QTest::newRow("owner alone is never taken") << " , " + kOwner << QString();
    // Upper case without hyphens and a braced form both count as UUIDs and are returned as
    // written; 31 digits or a non-hex digit do not.
    QTest::newRow("upper case and no hyphens") << "3F2504E04F8941D39A0C0305E82C3301, o"
                                               << "3F2504E04F8941D39A0C0305E82C3301";
    QTest::newRow("braces") << "{" + kCode + "}, o"
                            << "{" + kCode + "}";
    QTest::newRow("31 digits") << "3f2504e0-4f89-41d3-9a0c-0305e82c330, o" << QString();
    QTest::newRow("not hexadecimal") << "3f2504e0-4f89-41d3-9a0c-0305e82c330g, o" << QString();
}

void TestQrCard::get_uuid() {
    QFETCH(QString, text);
    QFETCH(QString, uuid);
    QRCard card;
    testsupport::StdoutCapture out;
    card.setText(text);
    const std::optional<QString> expected = uuid.isNull() ? std::nullopt : std::optional(uuid);
    QCOMPARE(card.get_uuid(), expected);
}

void TestQrCard::sameTextRebuildsNothing() {
    QRCard card;
    testsupport::StdoutCapture out;
    // Setting the identical text a second time must not rebuild the card, so exactly one rebuilt
    // signal is recorded.
    QSignalSpy rebuilt(&card, &QRCard::rebuilt);
    card.setText(kCode + ", o, t");
    card.setText(kCode + ", o, t");
    QCOMPARE(rebuilt.size(), 1);
}

void TestQrCard::image_decodesToTheCode() {
    // The check needs an external decoder and is skipped where zbarimg is missing.
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty()) {
        QSKIP("zbarimg is not installed");
    }
    testsupport::WorkDir dir;
    datensatz::QrCodeImage item;
    item.setCode(kCode);
    const QImage image = item.image();
    // Version 3 (29 modules) for 36 bytes at level L, 10 pixels each, 4 modules of border.
    QCOMPARE(image.size(), QSize(370, 370));
    QVERIFY(image.save(dir.file("qr.png")));
    QProcess zbar;
    // --raw prints only the decoded data and -q suppresses the summary, so the trimmed output must
    // equal kCode.
    zbar.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), dir.file("qr.png")});
    QVERIFY(zbar.waitForFinished(20000));
    QCOMPARE(zbar.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), kCode);
}

// The image follows the latest code: a non-empty code yields an image, and setting an empty code
// afterwards clears it instead of keeping the old one.
void TestQrCard::image_emptyCodeHasNone() {
    datensatz::QrCodeImage item;
    item.setCode(QStringLiteral("x"));
    QVERIFY(!item.image().isNull());
    item.setCode(QString());
    QVERIFY(item.image().isNull());
}

QTEST_MAIN(TestQrCard)
#include "tst_qrcard.moc"
