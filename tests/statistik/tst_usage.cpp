/*
 * Checks how QR-code files are counted per month of their use date. use_month maps one timestamp
 * to a month from 1 to 12, or 0 when it does not count. load_qr_data reads the configured
 * qrcodes.csv into a QrData holding text, headers, a body offset and an optional counted result.
 * analyze_data turns that into MonthlyCounts, a twelve-slot array indexed by month − 1. The cases
 * cover single timestamps, whole files with their logged messages, and reads in pieces of a given
 * byte size compared with one whole read. They also cover lines longer than a piece, and random
 * files checked against core::csv::parse. LoggedWorkDir supplies the working directory and
 * captures log messages and errors.
 */
#include "core/config.h"
#include "core/csv.h"
#include "core/ini.h"
#include "service/logcapture.h"
#include "statistik/usage.h"

#include <QRandomGenerator>

#include <QtTest>
#include <span>

using statistik::MonthlyCounts;

namespace {

// Six columns with UseDate at index 3, ended by CRLF.
const QByteArray kHeader = "UUID;OwnerUUID;CreatedAt;UseDate;Status;Abholer\r\n";
// 64 bytes, so a piece boundary falls every 64 bytes: 256 is the start of piece 4 and 1280 the
// start of piece 20.
constexpr qsizetype kPiece = 64;  // the pieces that the long-line cases are read in

// A six-field CRLF row with the given UseDate at index 3. For example, row("x") gives
// "c;o;2024-01-01T00:00:00.000Z;x;verwendet;Anwohner persönlich\r\n".
QByteArray row(const QByteArray& useDate, const QByteArray& status = "verwendet") {
    return "c;o;2024-01-01T00:00:00.000Z;" + useDate + ';' + status + ";Anwohner persönlich\r\n";
}

// Sets only path_qrcodes on top of the default config.
void writeConfig(const QString& qrcodes = QStringLiteral("qrcodes.csv")) {
    core::IniFile ini = core::defaultConfig();
    ini.set("DATABASE", "path_qrcodes", qrcodes);
    ini.save(core::kConfigFile);
}

// A row whose fields may be of any length.
QByteArray longRow(const QByteArray& useDate, const QByteArray& collector,
                   const QByteArray& owner = "o", const QByteArray& lineEnd = "\r\n") {
    // An empty lineEnd leaves a last line with no line end.
    return "c;" + owner + ";2024-01-01T00:00:00.000Z;" + useDate + ";verwendet;" + collector +
           lineEnd;
}

// Exactly `bytes` bytes of text with characters of two, three and four bytes, which the stretches
// of a long line cut here and there.
QByteArray filler(qsizetype bytes) {
    // The unit mixes one-, two-, three- and four-byte UTF-8 characters.
    const QByteArray unit = "Jürgen Öztürk zahlt 5 € für 𝄞, ";
    QByteArray text;
    // Only whole units are added, so the text never ends inside a character. The rest is padded
    // with 'x' to exactly `bytes`; a request smaller than one unit is all 'x'.
    while (text.size() + unit.size() <= bytes) {
        text += unit;
    }
    return text + QByteArray(bytes - text.size(), 'x');
}

QByteArray quoted(QByteArray text) {
    // Doubles every quote and wraps the text in quotes, so a"b becomes "a""b".
    return '"' + text.replace('"', "\"\"") + '"';
}

// A one-field row that brings the text to `size` bytes.
QByteArray padded(const QByteArray& text, qsizetype size) {
    // At least three bytes must be added: one 'p' and the CRLF. For padded(head, 256), head plus
    // 'p's plus CRLF is 256 bytes, so the next row starts exactly at piece 4.
    Q_ASSERT(size - text.size() >= 3);
    return text + QByteArray(size - text.size() - 2, 'p') + "\r\n";
}

// Month number → count, for readable expectations.
MonthlyCounts counts(std::initializer_list<std::pair<int, qint64>> months) {
    // Slots not named stay zero. counts({{3, 2}, {11, 1}}) sets slot 2 to 2 and slot 10 to 1.
    MonthlyCounts c{};
    for (const auto& [m, n] : months) {
        c[m - 1] = n;
    }
    return c;
}

}  // namespace

// Lets MonthlyCounts serve as a QTest data column.
Q_DECLARE_METATYPE(MonthlyCounts)

class UsageTest : public QObject {
    Q_OBJECT

private slots:
    // 0 means the text is not counted. Accepted forms have 1 to 6 fraction digits, a final Z, and
    // a real calendar date and time. Fields may have one digit, a blank may precede a one-digit
    // day, and T and Z may be lower case. Offsets, missing or extra characters, and impossible
    // dates or times give 0.
    void timeStampForm_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("month");
        QTest::newRow("web API form") << QByteArray("2024-05-01T10:00:00.000Z") << 5;
        QTest::newRow("one fraction digit") << QByteArray("2023-12-31T23:59:59.1Z") << 12;
        QTest::newRow("six fraction digits") << QByteArray("2023-03-01T00:00:00.123456Z") << 3;
        QTest::newRow("single-digit fields") << QByteArray("2024-3-5T1:2:3.0Z") << 3;
        QTest::newRow("blank before a one-digit day") << QByteArray("2024-03- 5T01:02:03.0Z") << 3;
        QTest::newRow("letters in lower case") << QByteArray("2024-07-01t10:00:00.000z") << 7;
        QTest::newRow("29 February of a leap year") << QByteArray("2024-02-29T10:00:00.0Z") << 2;
        QTest::newRow("no fraction") << QByteArray("2024-05-01T10:00:00Z") << 0;
        QTest::newRow("seven fraction digits") << QByteArray("2024-05-01T10:00:00.1234567Z") << 0;
        QTest::newRow("offset instead of Z") << QByteArray("2024-05-01T10:00:00.000+02:00") << 0;
        QTest::newRow("no Z") << QByteArray("2024-05-01T10:00:00.000") << 0;
        QTest::newRow("trailing blank") << QByteArray("2024-05-01T10:00:00.000Z ") << 0;
        QTest::newRow("leading blank") << QByteArray(" 2024-05-01T10:00:00.000Z") << 0;
        QTest::newRow("blank instead of T") << QByteArray("2024-05-01 10:00:00.000Z") << 0;
        QTest::newRow("29 February otherwise") << QByteArray("2023-02-29T10:00:00.0Z") << 0;
        QTest::newRow("31 April") << QByteArray("2024-04-31T10:00:00.0Z") << 0;
        QTest::newRow("month 13") << QByteArray("2024-13-01T10:00:00.0Z") << 0;
        QTest::newRow("month 00") << QByteArray("2024-00-01T10:00:00.0Z") << 0;
        QTest::newRow("hour 24") << QByteArray("2024-05-01T24:00:00.0Z") << 0;
        QTest::newRow("second 60") << QByteArray("2024-05-01T10:00:60.0Z") << 0;
        QTest::newRow("year 0") << QByteArray("0000-05-01T10:00:00.0Z") << 0;
        QTest::newRow("three-digit month") << QByteArray("2024-005-01T10:00:00.0Z") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }
    // Each row's text goes to use_month directly, with no file involved.
    void timeStampForm() {
        QFETCH(QByteArray, text);
        QFETCH(int, month);
        QCOMPARE(statistik::use_month(text), month);
    }

    // The web API's form is read in one go; with "t" and "z" in lower case the same text takes
    // the full rule, which must agree.
    void webApiFormReadsAsTheFullRule_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("month");
        QTest::newRow("web API form") << QByteArray("2024-05-01T10:00:00.000Z") << 5;
        QTest::newRow("one fraction digit") << QByteArray("2024-05-01T10:00:00.0Z") << 5;
        QTest::newRow("six fraction digits") << QByteArray("2024-05-01T10:00:00.999999Z") << 5;
        QTest::newRow("seven fraction digits") << QByteArray("2024-05-01T10:00:00.1234567Z") << 0;
        QTest::newRow("no fraction digit") << QByteArray("2024-05-01T10:00:00.Z") << 0;
        // Both ends of the four-digit year range still count; year 0 does not.
        QTest::newRow("last moment of a year") << QByteArray("9999-12-31T23:59:59.999Z") << 12;
        QTest::newRow("first moment of year 1") << QByteArray("0001-01-01T00:00:00.000Z") << 1;
        QTest::newRow("year 0") << QByteArray("0000-01-01T00:00:00.000Z") << 0;
        QTest::newRow("29 February 2000") << QByteArray("2000-02-29T00:00:00.000Z") << 2;
        // 1900 is a century not divisible by 400, so it has no 29 February, while 2000 does.
        QTest::newRow("29 February 1900") << QByteArray("1900-02-29T00:00:00.000Z") << 0;
        QTest::newRow("29 February 2023") << QByteArray("2023-02-29T00:00:00.000Z") << 0;
        QTest::newRow("30 April") << QByteArray("2024-04-30T00:00:00.000Z") << 4;
        QTest::newRow("31 April") << QByteArray("2024-04-31T00:00:00.000Z") << 0;
        QTest::newRow("day 00") << QByteArray("2024-05-00T00:00:00.000Z") << 0;
        QTest::newRow("day 32") << QByteArray("2024-01-32T00:00:00.000Z") << 0;
        QTest::newRow("month 00") << QByteArray("2024-00-01T00:00:00.000Z") << 0;
        QTest::newRow("month 13") << QByteArray("2024-13-01T00:00:00.000Z") << 0;
        QTest::newRow("hour 24") << QByteArray("2024-05-01T24:00:00.000Z") << 0;
        QTest::newRow("minute 60") << QByteArray("2024-05-01T10:60:00.000Z") << 0;
        QTest::newRow("second 60") << QByteArray("2024-05-01T10:00:60.000Z") << 0;
        QTest::newRow("letter for a digit") << QByteArray("2024-05-0xT10:00:00.000Z") << 0;
        // The same blank before a one-digit day that timeStampForm accepts must also pass here.
        QTest::newRow("blank before the day") << QByteArray("2024-05- 1T10:00:00.000Z") << 5;
        QTest::newRow("colon for the dot") << QByteArray("2024-05-01T10:00:00:000Z") << 0;
        QTest::newRow("slashes") << QByteArray("2024/05/01T10:00:00.000Z") << 0;
    }
    void webApiFormReadsAsTheFullRule() {
        QFETCH(QByteArray, text);
        QFETCH(int, month);
        QCOMPARE(statistik::use_month(text), month);
        // Lower-casing T and Z forces the general rule, and both paths must give the same month.
        // For example, "2024-05-01t10:00:00.000z" gives 5.
        QCOMPARE(statistik::use_month(QByteArray(text).replace('T', 't').replace('Z', 'z')), month);
    }

    // A null content writes no file. An empty file is an error, while a header-only file loads and
    // counts nothing. Messages must appear in the listed order, but other lines may come between
    // them.
    void countsPerMonth_data() {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<MonthlyCounts>("expected");
        QTest::addColumn<QString>("error");         // start of the one error record, or empty
        QTest::addColumn<QStringList>("messages");  // lines below the error level, in order

        QTest::newRow("header only") << kHeader << MonthlyCounts{} << QString()
                                     << QStringList{"info: QR-Daten erfolgreich geladen."};
        QTest::newRow("empty file")
            << QByteArray("") << MonthlyCounts{}
            << QStringLiteral("Fehler beim Laden der qrcodes.csv: ") << QStringList();
        QTest::newRow("no file") << QByteArray() << MonthlyCounts{}
                                 << QStringLiteral("qrcodes.csv Datei nicht gefunden.")
                                 << QStringList();
        // One byte that is not valid UTF-8 rejects the whole file, so even the valid row before it
        // counts nothing.
        QTest::newRow("not UTF-8")
            << kHeader + row("2024-05-01T10:00:00.000Z") + row("2024-05-01T10:00:00.000Z", "g\xfc")
            << MonthlyCounts{} << QStringLiteral("Fehler beim Laden der qrcodes.csv: ")
            << QStringList();
        // Status does not matter: the "ungültig" row counts. March 2023 and March 2024 add up to 2
        // in one slot, and each counted row logs its fields and the month it was given.
        QTest::newRow("March of two years, any status")
            << kHeader + row("2023-03-04T10:00:00.000Z") +
                   row("2024-03-31T23:59:59.999Z", "ungültig") + row("2024-11-02T08:00:00.5Z")
            << counts({{3, 2}, {11, 1}}) << QString()
            << QStringList{"info: QR-Daten erfolgreich geladen.",
                           "debug: Verarbeite Zeile: ['c', 'o', '2024-01-01T00:00:00.000Z', "
                           "'2023-03-04T10:00:00.000Z', 'verwendet', 'Anwohner persönlich']",
                           "debug: Datum erkannt: 2023-03-04T10:00:00.000Z -> März",
                           "debug: Verarbeite Zeile: ['c', 'o', '2024-01-01T00:00:00.000Z', "
                           "'2024-03-31T23:59:59.999Z', 'ungültig', 'Anwohner persönlich']",
                           "debug: Datum erkannt: 2024-03-31T23:59:59.999Z -> März",
                           "debug: Verarbeite Zeile: ['c', 'o', '2024-01-01T00:00:00.000Z', "
                           "'2024-11-02T08:00:00.5Z', 'verwendet', 'Anwohner persönlich']",
                           "debug: Datum erkannt: 2024-11-02T08:00:00.5Z -> November"};
        // Just after midnight on 1 June in Germany is 31 May in UTC: May it is.
        QTest::newRow("UTC month as written") << kHeader + row("2024-05-31T22:30:00.000Z")
                                              << counts({{5, 1}}) << QString() << QStringList();
        // A blank line, a three-field row, an empty UseDate and plain text each log an info line
        // with their fields. A blank line logs as []. Only the January row counts.
        QTest::newRow("rows without a use date")
            << kHeader + "\r\n" + "a;b;c\n" + row("") + row("kein Aktualisierungsdatum", "gültig") +
                   row("2024-01-15T10:00:00.000Z")
            << counts({{1, 1}}) << QString()
            << QStringList{"info: Kein gültiges UseDate für Zeile: []",
                           "info: Kein gültiges UseDate für Zeile: ['a', 'b', 'c']",
                           "info: Kein gültiges UseDate für Zeile: ['c', 'o', "
                           "'2024-01-01T00:00:00.000Z', '', 'verwendet', 'Anwohner persönlich']",
                           "info: Kein gültiges UseDate für Zeile: ['c', 'o', "
                           "'2024-01-01T00:00:00.000Z', 'kein Aktualisierungsdatum', 'gültig', "
                           "'Anwohner persönlich']"};
        // These non-empty UseDates fail the timestamp rule, so each logs a warning with its text
        // and counts nothing.
        QTest::newRow("dates in other forms")
            << kHeader + row("2024-05-01T10:00:00Z") + row("2024-05-01T10:00:00.0000000Z") +
                   row("2024-05-01T10:00:00.000+02:00") + row("01.05.2024")
            << MonthlyCounts{} << QString()
            << QStringList{"warning: Ungültiges Datum: 2024-05-01T10:00:00Z",
                           "warning: Ungültiges Datum: 2024-05-01T10:00:00.0000000Z",
                           "warning: Ungültiges Datum: 2024-05-01T10:00:00.000+02:00",
                           "warning: Ungültiges Datum: 01.05.2024"};
        // Without a header, the first February row is taken as the header, so only the second one
        // counts.
        QTest::newRow("no header row: the first code is the header")
            << row("2024-02-01T10:00:00.000Z") + row("2024-02-02T10:00:00.000Z") << counts({{2, 1}})
            << QString() << QStringList();
        // Quoted fields may hold ';' and LF, doubled quotes, and a lone CR as a line end, and the
        // last line has no line end. The quoted August date is read without its quotes. The
        // October field decodes to 2024-10-"01, which fails the rule.
        QTest::newRow("quoted fields, LF and CR line ends")
            << kHeader +
                   "c;o;\"x;\ny\";\"2024-08-01T10:00:00.000Z\";verwendet;\"Hans \"\"H\"\"\n"
                   "Nachbar\"\n" +
                   "c;o;x;2024-09-01T10:00:00.000Z;v;A\r" + "c;o;x;\"2024-10-\"\"01\";v;A"
            << counts({{8, 1}, {9, 1}}) << QString()
            << QStringList{"warning: Ungültiges Datum: 2024-10-\"01"};
        // The open quote comes after the UseDate, so the June row still counts.
        QTest::newRow("quote open at the end")
            << kHeader + "c;o;x;2024-06-01T10:00:00.000Z;v;\"A\nB" << counts({{6, 1}}) << QString()
            << QStringList();
        // The open quote in the header swallows the rest of the file. The load reports success and
        // counts nothing.
        QTest::newRow("quote open in the header")
            << QByteArray("UUID;\"Owner\r\n") + row("2024-05-01T10:00:00.000Z") << MonthlyCounts{}
            << QString() << QStringList{"info: QR-Daten erfolgreich geladen."};
        // A leading UTF-8 byte-order mark does not prevent the header from being recognised, and
        // the April row counts.
        QTest::newRow("byte-order mark")
            << "\xef\xbb\xbf" + kHeader + row("2024-04-01T10:00:00.000Z") << counts({{4, 1}})
            << QString() << QStringList();
    }
    void countsPerMonth() {
        QFETCH(QByteArray, content);
        QFETCH(MonthlyCounts, expected);
        QFETCH(QString, error);
        QFETCH(QStringList, messages);
        LoggedWorkDir work;
        writeConfig();
        if (!content.isNull()) {
            work.dir().write("qrcodes.csv", content);
        }

        // Loading and counting are separate steps, and the counts are compared before the log.
        const statistik::QrData data = statistik::load_qr_data();
        QCOMPARE(statistik::analyze_data(data), expected);

        work.verifyError(error);
        // Stops here so that a wrong error record is not followed by confusing message failures.
        if (QTest::currentTestFailed()) {
            return;
        }
        // Each expected line appears, in this order, among the captured ones.
        const QStringList got = LoggedWorkDir::messages();
        // Each search starts at the previous match, so the expected lines must occur in this
        // order.
        qsizetype at = 0;
        for (const QString& m : messages) {
            at = got.indexOf(m, at);
            QVERIFY2(at >= 0, qPrintable(m + "\n--- got:\n" + got.join('\n')));
        }
    }

    // No config is written, so reading the configuration fails first. Loading qrcodes.csv then
    // fails too, and nothing is counted even though the file exists.
    void unreadableConfigCountsNothing() {
        LoggedWorkDir work;
        work.dir().write("qrcodes.csv", kHeader + row("2024-05-01T10:00:00.000Z"));
        QCOMPARE(statistik::analyze_data(statistik::load_qr_data()), MonthlyCounts{});
        const QStringList errors = work.errors();
        QCOMPARE(errors.size(), 2);
        QVERIFY(errors.at(0).startsWith("Fehler beim Lesen der Konfigurationsdatei: "));
        QVERIFY(errors.at(1).startsWith("Fehler beim Laden der qrcodes.csv: "));
    }

    // With nothing logged per row the rows are counted in pieces side by side; quoted line ends
    // at a piece's edge and a quote open at the end send the count back to one pass. Either way
    // the counts are those of the pass that logs every row.
    void piecesCountAsTheLoggedPass_data() {
        QTest::addColumn<qsizetype>("pieceBytes");
        QTest::newRow("pieces of 1 byte") << qsizetype(1);
        QTest::newRow("pieces of 40 bytes") << qsizetype(40);
    }
    void piecesCountAsTheLoggedPass() {
        QFETCH(qsizetype, pieceBytes);
        // A fixed seed makes the 200 random texts the same on every run.
        QRandomGenerator random(20261217);
        const QList<QByteArray> dates = {"2024-05-01T10:00:00.000Z", "2023-12-24T18:00:00.42Z",
                                         "2024-13-01T0:0:0.0Z", "kein Aktualisierungsdatum", ""};
        std::vector<statistik::QrData> texts;
        for (int round = 0; round < 200; ++round) {
            // Some rounds without quoted line ends, so that the pieces are trusted.
            const bool lineEnds = random.bounded(2) == 0;
            std::vector<core::csv::Row> rows{{"UUID", "OwnerUUID", "CreatedAt", "UseDate"}};
            for (int r = random.bounded(30); r > 0; --r) {
                core::csv::Row fields;
                for (int f = random.bounded(1, 7); f > 0; --f) {
                    fields << QString::fromUtf8(dates.at(random.bounded(dates.size())));
                }
                if (lineEnds && random.bounded(4) == 0) {
                    // Appends LF, a quote, a semicolon and CRLF to one field, which forces
                    // csv::format to quote it.
                    fields[random.bounded(int(fields.size()))] += "\n\"x;\r\n";
                }
                rows.push_back(fields);
            }
            statistik::QrData data;
            data.text = core::csv::format(rows, random.bounded(2) ? "\r\n" : "\n");
            // body is the offset just past the first LF, where the rows after the header begin.
            // The header's fields contain no line end.
            data.body = data.text.indexOf('\n') + 1;
            if (random.bounded(4) == 0) {
                data.text += "c;o;x;2024-06-01T10:00:00.000Z;\"A\nB";  // open at the end
            }
            texts.push_back(data);
        }
        // The first pass runs while LoggedWorkDir captures every row's messages. The second, after
        // work is gone, runs without capture, and that is the path the test compares against it.
        std::vector<MonthlyCounts> logged;
        {
            LoggedWorkDir work;
            for (const statistik::QrData& data : texts) {
                logged.push_back(statistik::analyze_data(data, pieceBytes));
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            QVERIFY2(statistik::analyze_data(texts[i], pieceBytes) == logged[i],
                     texts[i].text.toPercentEncoding().constData());
        }
    }

    // Read in pieces and counted on the way, random files give what the whole read counts; those
    // with a quoted line end at a piece's edge, or a quote open at the end, take the whole read.
    void countedAsReadInPieces_data() {
        QTest::addColumn<qsizetype>("pieceBytes");
        QTest::newRow("pieces of 16 bytes") << qsizetype(16);
        QTest::newRow("pieces of 61 bytes") << qsizetype(61);
    }
    void countedAsReadInPieces() {
        QFETCH(qsizetype, pieceBytes);
        LoggedWorkDir work;
        // Silences the statistik categories so that no row is logged while the file is read in
        // pieces.
        QLoggingCategory::setFilterRules(QStringLiteral("zelvar.statistik.*=false"));
        writeConfig();
        QRandomGenerator random(20261218);
        const QList<QByteArray> dates = {"2024-05-01T10:00:00.000Z", "2023-12-24T18:00:00.42Z",
                                         "2024-13-01T0:0:0.0Z", "kein Aktualisierungsdatum", ""};
        int counted = 0;
        for (int round = 0; round < 300; ++round) {
            // Half of the files with quoted line ends, which may meet a piece's edge.
            const bool lineEnds = random.bounded(2) == 0;
            // The header's "Owner;UUID" contains the delimiter, so the header itself is quoted and
            // pieces must agree on it.
            std::vector<core::csv::Row> rows{{"UUID", "Owner;UUID", "CreatedAt", "UseDate"}};
            for (int r = random.bounded(1, 40); r > 0; --r) {
                core::csv::Row fields;
                for (int f = random.bounded(1, 7); f > 0; --f) {
                    fields << QString::fromUtf8(dates.at(random.bounded(dates.size())));
                }
                if (lineEnds && random.bounded(8) == 0) {
                    // The "ü" adds a two-byte character that a piece edge can cut, along with the
                    // quoted line ends.
                    fields[random.bounded(int(fields.size()))] += u"ü\n\"x;\r\n"_qs;
                }
                rows.push_back(fields);
            }
            QByteArray text = core::csv::format(rows, random.bounded(2) ? "\r\n" : "\n");
            if (random.bounded(6) == 0) {
                text += "c;o;x;2024-06-01T10:00:00.000Z;\"A\nB";  // open at the end
            }
            work.dir().write("qrcodes.csv", text);
            // A piece of 2^30 bytes holds the whole file, giving the one-piece reference read.
            const statistik::QrData whole = statistik::load_qr_data(qsizetype(1) << 30);
            const statistik::QrData pieces = statistik::load_qr_data(pieceBytes);
            // counted is set only when the pieces stood for the whole read. At least 31 of the 300
            // rounds must reach that path.
            counted += pieces.counted ? 1 : 0;
            // Besides the counts, the headers and the body offset of both reads must match.
            QVERIFY2(statistik::analyze_data(pieces) == statistik::analyze_data(whole) &&
                         pieces.headers == whole.headers && pieces.body == whole.body,
                     text.toPercentEncoding().constData());
        }
        QVERIFY(counted > 30);  // the pieces did stand for the whole read that often
    }

    // A line longer than a piece is read on in stretches by the piece where it begins; the pieces
    // it covers hold nothing. The counts are those of the whole read, and unless a quoted line end
    // or an open quote meets a piece's edge the pieces stand for it.
    void longLinesCountAsTheWholeRead_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<MonthlyCounts>("expected");
        QTest::addColumn<bool>("pieced");  // the pieces stood for the whole read
        QTest::addColumn<QString>("error");
        const QByteArray may = "2024-05-01T10:00:00.000Z";
        const QByteArray june = row("2024-06-01T10:00:00.000Z");
        const QByteArray head = kHeader + row("2024-03-01T10:00:00.000Z");
        const QByteArray fileError = QByteArrayLiteral("Fehler beim Laden der qrcodes.csv: ");

        // Padding the head to 256 bytes puts the long row's first byte at the start of piece 4.
        // Its 1280-byte filler then runs across about twenty pieces.
        QTest::newRow("long line from a piece's start")
            << padded(head, 4 * kPiece) + longRow(may, filler(20 * kPiece)) + june
            << counts({{3, 1}, {5, 1}, {6, 1}}) << true << QString();
        // Its line end ends piece 19, or its CR ends it and its LF begins piece 20.
        const qsizetype toEdge = 20 * kPiece - head.size() - longRow(may, "").size();
        QTest::newRow("long line ending at a piece's end")
            << head + longRow(may, filler(toEdge)) + june << counts({{3, 1}, {5, 1}, {6, 1}})
            << true << QString();
        QTest::newRow("CR and LF of a long line on either side of a piece's edge")
            << head + longRow(may, filler(toEdge + 1)) + june << counts({{3, 1}, {5, 1}, {6, 1}})
            << true << QString();
        QTest::newRow("long line over many pieces, LF")
            << head + longRow(may, filler(50 * kPiece), "o", "\n") + june
            << counts({{3, 1}, {5, 1}, {6, 1}}) << true << QString();
        QTest::newRow("long fields before the use date")
            << head + longRow(may, "A", filler(10 * kPiece)) + june
            << counts({{3, 1}, {5, 1}, {6, 1}}) << true << QString();
        // A date followed by filler, and filler alone, both fail the rule, so only March and June
        // count.
        QTest::newRow("long use date") << head + longRow(may + filler(10 * kPiece), "A") +
                                              longRow(filler(10 * kPiece), "A") + june
                                       << counts({{3, 1}, {6, 1}}) << true << QString();
        QTest::newRow("long quoted fields with semicolons and quotes")
            << head +
                   longRow(quoted(may), quoted(filler(7 * kPiece) + ";\"\"; \"x"),
                           quoted(filler(5 * kPiece) + "\";;\"" + filler(5 * kPiece))) +
                   june
            << counts({{3, 1}, {5, 1}, {6, 1}}) << true << QString();
        // The LF and CRLF inside the quoted field lie in the middle of long stretches. pieced is
        // false here, and the counts still match the whole read.
        QTest::newRow("long quoted field with line breaks inside")
            << head +
                   longRow(may, quoted(filler(5 * kPiece) + "\n" + filler(5 * kPiece) + "\r\n;" +
                                       filler(5 * kPiece))) +
                   june
            << counts({{3, 1}, {5, 1}, {6, 1}}) << false << QString();
        QTest::newRow("long line at the file's end without a line end")
            << head + june + longRow(may, filler(20 * kPiece), "o", "")
            << counts({{3, 1}, {5, 1}, {6, 1}}) << true << QString();
        // The quote opened in the last line is never closed, so the pieces give way to the whole
        // read.
        QTest::newRow("long line at the file's end, its quote open")
            << head + june + longRow(may, '"' + filler(20 * kPiece), "o", "")
            << counts({{3, 1}, {5, 1}, {6, 1}}) << false << QString();
        // The long header row takes several pieces; the May row after it and the long May row both
        // count.
        QTest::newRow("long header row")
            << "UUID;OwnerUUID;CreatedAt;UseDate;Status;" + filler(5 * kPiece) + "\r\n" + row(may) +
                   june + longRow(may, filler(5 * kPiece))
            << counts({{5, 2}, {6, 1}}) << true << QString();
        // One invalid byte inside a long line fails both loads, so two file errors are expected
        // and nothing is counted.
        QTest::newRow("not UTF-8 within a long line")
            << head + longRow(may, filler(5 * kPiece) + "\xff" + filler(5 * kPiece)) + june
            << MonthlyCounts{} << false << QString(fileError);
        // The file ends in an incomplete multi-byte character, which fails both loads just like an
        // invalid byte.
        QTest::newRow("a character cut short at the end of a long last line")
            << head + june + longRow(may, filler(5 * kPiece) + "\xe2\x82", "o", "")
            << MonthlyCounts{} << false << QString(fileError);
    }
    void longLinesCountAsTheWholeRead() {
        QFETCH(QByteArray, content);
        QFETCH(MonthlyCounts, expected);
        QFETCH(bool, pieced);
        QFETCH(QString, error);
        LoggedWorkDir work;
        QLoggingCategory::setFilterRules(QStringLiteral("zelvar.statistik.*=false"));
        writeConfig();
        work.dir().write("qrcodes.csv", content);

        const statistik::QrData pieces = statistik::load_qr_data(kPiece);
        // has_value says whether the pieces stood for the whole read, which must match the row's
        // expectation.
        QCOMPARE(pieces.counted.has_value(), pieced);
        QCOMPARE(statistik::analyze_data(pieces), expected);
        const statistik::QrData whole = statistik::load_qr_data(qsizetype(1) << 30);
        QCOMPARE(statistik::analyze_data(whole), expected);
        QCOMPARE(pieces.headers, whole.headers);
        QCOMPARE(pieces.body, whole.body);
        const QStringList errors = work.errors();
        // One error per load_qr_data call: two when the file is rejected, none otherwise.
        QCOMPARE(errors.size(), error.isEmpty() ? 0 : 2);
        for (const QString& e : errors) {
            QVERIFY2(e.startsWith(error), qPrintable(e));
        }
    }

    // The hand-made scanner against the CSV reader: random files with quotes, delimiters and
    // line breaks in every field give the same counts.
    void scannerAgreesWithTheCsvReader() {
        LoggedWorkDir work;
        writeConfig();
        // A fixed seed; each of the 20 rounds writes 200 rows of up to seven fields.
        QRandomGenerator random(20240501);
        const QList<QByteArray> pieces = {
            "a", "ü", ";", "\"", "\n", "\r\n", " ", "2024-05-01", "kein Aktualisierungsdatum"};
        const QList<QByteArray> dates = {"2024-05-01T10:00:00.000Z", "2023-12-24T18:00:00.42Z", "",
                                         "kein Aktualisierungsdatum", "2024-13-01T0:0:0.0Z"};
        for (int round = 0; round < 20; ++round) {
            std::vector<core::csv::Row> rows{{"UUID", "OwnerUUID", "CreatedAt", "UseDate"}};
            MonthlyCounts reference{};
            for (int r = 0; r < 200; ++r) {
                core::csv::Row fields;
                const int n = random.bounded(1, 8);
                for (int f = 0; f < n; ++f) {
                    QByteArray value;
                    // Column 3 gets one of the listed dates three times in four. Otherwise it gets
                    // up to three random fragments, which may include quotes, delimiters or line
                    // breaks.
                    if (f == 3 && random.bounded(4) != 0) {
                        value = dates.at(random.bounded(dates.size()));
                    } else {
                        for (int k = random.bounded(4); k > 0; --k) {
                            value += pieces.at(random.bounded(pieces.size()));
                        }
                    }
                    fields << QString::fromUtf8(value);
                }
                if (fields.size() == 1 && fields.first().isEmpty()) {
                    continue;  // written as "" it is a field, not a blank line; keep it simple
                }
                rows.push_back(fields);
            }
            const QByteArray text = core::csv::format(rows, random.bounded(2) ? "\r\n" : "\n");
            // The reference count parses the same text with core::csv::parse and skips the header.
            // It then applies use_month to field 3 of every row with at least four fields.
            const std::vector<core::csv::Row> parsed = core::csv::parse(text);
            for (const core::csv::Row& fields : std::span(parsed).subspan(1)) {
                if (fields.size() >= 4) {
                    const int m = statistik::use_month(fields.at(3).toUtf8());
                    if (m > 0) {
                        ++reference[m - 1];
                    }
                }
            }
            work.dir().write("qrcodes.csv", text);
            // analyze_data on the loaded file must give exactly the reference counts.
            QCOMPARE(statistik::analyze_data(statistik::load_qr_data()), reference);
        }
    }
};

QTEST_GUILESS_MAIN(UsageTest)
#include "tst_usage.moc"
