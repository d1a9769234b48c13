// Saving edited details: one read-modify-write of the resident file under the exclusive lock.
#include "fixture.h"

#include "core/filelock.h"
#include "datensatz/datensatzscreen.h"
#include "register/residentfile.h"
#include "support/stdoutcapture.h"

#include <QProcess>
#include <QtTest>

using datensatz::DatensatzScreen;

namespace {

// Pairs residents::columns() with `values` by position after a leading UUID entry and stops at the
// shorter of the two lists, so surplus names or values are dropped; for example, the seven kValues
// yield UUID plus seven fields when columns() has at least seven names.
residents::ResidentMap mapOf(const QString& uuid, const QStringList& values) {
    residents::ResidentMap map;
    map.fields.append({QStringLiteral("UUID"), uuid});
    const QStringList names = residents::columns();
    for (qsizetype i = 0; i < names.size() && i < values.size(); ++i) {
        map.fields.append({names.at(i), values.at(i)});
    }
    return map;
}

// Serves both as the map's contents and as the typed texts, so a save with these texts writes back
// the same values; with the UUID a resident row has eight fields.
const QStringList kValues{"Herr", "Max", "Müller", "Weg", "1", "Ort", "05318"};

}  // namespace

class TestDetailsSave : public QObject {
    Q_OBJECT

private slots:
    void save_data();
    void save();
    void save_mergesIntoMapAndShowsView();
    void noResident_onlyButtonsAndNoChange();
    void lockFailure_keepsEditModeAndRetrySaves();
    void failure_keepsFileAndEditMode_data();
    void failure_keepsFileAndEditMode();
    void concurrentAppends_areKept();

private:
    // The screen with `map` handed over and in edit mode, the fields set to `texts`.
    std::unique_ptr<DatensatzScreen> editing(const residents::ResidentMap& map,
                                             const QStringList& texts);
};

// Details must be handed over before edit_data so the edit fields exist; text i goes to edit field
// i, and a shorter `texts` leaves the remaining fields as they came from `map`.
std::unique_ptr<DatensatzScreen> TestDetailsSave::editing(const residents::ResidentMap& map,
                                                          const QStringList& texts) {
    auto screen = std::make_unique<DatensatzScreen>();
    screen->update_details(map);
    screen->edit_data();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        screen->set_edit_text(static_cast<int>(i), texts.at(i));
    }
    return screen;
}

// Each row gives the resident file before the save, the texts typed into the fields and the exact
// bytes expected afterwards; the first case shows that the whole file is rewritten, so even the
// untouched u2 row loses its LF ending for CRLF.
void TestDetailsSave::save_data() {
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray h = RecordDir::kResidentHeader;
    QTest::newRow("unchanged: needless quotes go, CRLF everywhere")
        << h + "u1;Herr;\"Max\";Müller;Weg;1;Ort;05318\nu2;Frau;a;b;c;d;e;f\n"
        << kValues << h + "u1;Herr;Max;Müller;Weg;1;Ort;05318\r\nu2;Frau;a;b;c;d;e;f\r\n";
    // With two rows carrying u1, the save replaces only the first and leaves the second as it was.
    QTest::newRow("only the first of two rows with the UUID")
        << h + "u1;x;x;x;x;x;x;x\r\nu1;y;y;y;y;y;y;y\r\n"
        << kValues << h + "u1;Herr;Max;Müller;Weg;1;Ort;05318\r\nu1;y;y;y;y;y;y;y\r\n";
    // A missing UUID is no error here: the file comes back byte for byte and the test still
    // expects the success line.
    QTest::newRow("no row with the UUID") << h + "u2;a;b;c;d;e;f;g\r\n"
                                          << kValues << h + "u2;a;b;c;d;e;f;g\r\n";
    // Texts are not trimmed; a field containing ';' is quoted, an inner quote is doubled
    // ("Mül""ler"), and an empty text leaves an empty last field.
    QTest::newRow("texts as typed, quoted where needed")
        << h + "u1;Herr;Max;Müller;Weg;1;Ort;05318\r\n"
        << QStringList{" Herr ", "Max;Moritz", "Mül\"ler", "Weg", "1", "Ort", ""}
        << h + "u1; Herr ;\"Max;Moritz\";\"Mül\"\"ler\";Weg;1;Ort;\r\n";
    QTest::newRow("an empty line stays")
        << h + "\r\nu1;x;x;x;x;x;x;x\r\n"
        << kValues << h + "\r\nu1;Herr;Max;Müller;Weg;1;Ort;05318\r\n";
}

// The QR file is written with its header alongside the resident file; success means the expected
// bytes, edit mode left, the success line on stdout and no error lines in the record directory.
void TestDetailsSave::save() {
    QFETCH(QByteArray, rows);
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, expected);
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    dir.writeResidents(rows);
    testsupport::StdoutCapture out;
    auto screen = editing(mapOf("u1", kValues), texts);
    screen->save_details();
    QCOMPARE(dir.residents(), expected);
    QVERIFY(!screen->editMode());
    QVERIFY(out.lines().contains("Details erfolgreich gespeichert."));
    QCOMPARE(dir.errors(), QStringList());
}

// After the save the screen's own map must carry the new Vorname with UUID still first, and
// details() must show it at index 1.
void TestDetailsSave::save_mergesIntoMapAndShowsView() {
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    dir.writeResidents(RecordDir::kResidentHeader + "u1;x;x;x;x;x;x;x\r\n");
    testsupport::StdoutCapture out;
    QStringList texts = kValues;
    texts[1] = QStringLiteral("Moritz");
    auto screen = editing(mapOf("u1", kValues), texts);
    screen->save_details();
    QCOMPARE(screen->details_dict->value("Vorname"), std::optional<QString>("Moritz"));
    QCOMPARE(screen->details_dict->fields.front().first, QStringLiteral("UUID"));
    QCOMPARE(screen->details().at(1).toMap().value("value").toString(), QStringLiteral("Moritz"));
}

void TestDetailsSave::noResident_onlyButtonsAndNoChange() {
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    // The only row has an empty UUID, so an empty map would match it if UUID lookup fell back to
    // an empty string.
    const QByteArray rows = RecordDir::kResidentHeader + ";x;x;x;x;x;x;x\r\n";
    dir.writeResidents(rows);
    testsupport::StdoutCapture out;
    // Even with nothing to show, edit mode is entered and details() is empty; leaving it through
    // save must not touch the file.
    auto screen = editing(residents::ResidentMap{}, {});
    QVERIFY(screen->editMode());
    QCOMPARE(screen->details().size(), 0);
    screen->save_details();
    QVERIFY(!screen->editMode());
    // A row with an empty UUID is no resident of an empty map.
    QCOMPARE(dir.residents(), rows);
}

void TestDetailsSave::lockFailure_keepsEditModeAndRetrySaves() {
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    const QByteArray rows = RecordDir::kResidentHeader + "u1;x;x;x;x;x;x;x\r\n";
    dir.writeResidents(rows);
    testsupport::StdoutCapture out;
    auto screen = editing(mapOf("u1", kValues), kValues);
    bool locked = true;
    const QString path = dir.residentPath();
    // The hook makes every lock attempt on the resident file fail while `locked` is true;
    // comparing QFileInfo objects matches the file even if the path is spelled differently, and
    // `locked` is captured by reference so clearing it later takes effect.
    core::FileLock::setFailureHook(
        [&](const QString& p) { return locked && QFileInfo(p) == QFileInfo(path); });
    screen->save_details();
    QVERIFY(screen->editMode());
    QCOMPARE(dir.residents(), rows);
    QVERIFY(!out.lines().contains("Details erfolgreich gespeichert."));
    // A failed lock opens a LockDialog as a child of the screen instead of writing an error.
    auto* dialog = screen->findChild<datensatz::LockDialog*>();
    QVERIFY(dialog);
    QVERIFY(dialog->isOpen());
    QCOMPARE(dialog->title(), QStringLiteral("Datei gesperrt"));
    locked = false;
    // Retry repeats the save, which now gets the lock, writes the row and leaves edit mode.
    emit dialog->retry();
    QVERIFY(!screen->editMode());
    QCOMPARE(dir.residents(),
             RecordDir::kResidentHeader + "u1;Herr;Max;Müller;Weg;1;Ort;05318\r\n");
}

// Three ways the file can be unusable: the header lacks Nachname, the row has fewer fields than
// the header, or there is no header at all; for the empty file the expected error text is empty,
// so only the prefix is really checked.
void TestDetailsSave::failure_keepsFileAndEditMode_data() {
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QString>("error");
    QTest::newRow("column missing in the header")
        << QByteArray("UUID;Anrede;Vorname\r\nu1;a;b\r\n") << "Nachname";
    QTest::newRow("row too short") << RecordDir::kResidentHeader + "u1;a;b\r\n"
                                   << "Nachname";
    QTest::newRow("empty file") << QByteArray() << "";
}

void TestDetailsSave::failure_keepsFileAndEditMode() {
    QFETCH(QByteArray, rows);
    QFETCH(QString, error);
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    dir.writeResidents(rows);
    testsupport::StdoutCapture out;
    auto screen = editing(mapOf("u1", kValues), kValues);
    screen->save_details();
    QVERIFY(screen->editMode());
    // On failure the file must stay byte-identical and edit mode must stay on, so the user can
    // correct things and save again.
    QCOMPARE(dir.residents(), rows);
    const QStringList errors = dir.errors();
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().startsWith("Fehler beim Speichern der Details: "),
             qPrintable(errors.front()));
    QVERIFY2(errors.front().contains(error), qPrintable(errors.front()));
}

// A helper process appends kAppends rows while the screen saves over and over; a save that read
// the file before an append and wrote it after would drop that row, so finding all kAppends rows
// shows each read-modify-write happened under the lock.
void TestDetailsSave::concurrentAppends_areKept() {
    RecordDir dir;
    dir.writeQrCodes(RecordDir::kQrHeader);
    dir.writeResidents(RecordDir::kResidentHeader + "u1;x;x;x;x;x;x;x\r\n");
    testsupport::StdoutCapture out;
    auto screen = editing(mapOf("u1", kValues), kValues);
    constexpr int kAppends = 2000;
    QProcess other;
    other.start(testsupport::helperExecutable(QStringLiteral("datensatz_appender")),
                {dir.residentPath(), QString::number(kAppends)});
    QVERIFY2(other.waitForStarted(), qPrintable(other.errorString()));
    // Waits for the helper's first output so the save loop starts only once the helper is running.
    QVERIFY(other.waitForReadyRead(10000));
    int saves = 0;
    int savesMeanwhile = 0;
    // The loop runs until the helper has exited and at least 20 saves are done; savesMeanwhile
    // counts the saves started while the helper was still alive, and it must be above zero or the
    // test proves nothing.
    while (other.state() != QProcess::NotRunning || saves < 20) {
        savesMeanwhile += other.state() != QProcess::NotRunning ? 1 : 0;
        screen->edit_data();
        screen->set_edit_text(1, QStringLiteral("Max-%1").arg(saves));
        screen->save_details();
        QVERIFY(!screen->editMode());
        ++saves;
        // Waits at most 1 ms, which lets QProcess update its state between saves.
        other.waitForFinished(1);
    }
    QCOMPARE(other.exitCode(), 0);
    QVERIFY(savesMeanwhile > 0);
    QStringList headers;
    const auto table = residents::ResidentTable::parse(dir.residents(), &headers);
    QCOMPARE(table.rowCount(), kAppends + 1);
    // Edit field 1 is the file's column 2 (UUID 0, Anrede 1, Vorname 2), and it must hold the last
    // save's text: after 25 saves, for example, "Max-24".
    QCOMPARE(table.field(0, 2), QStringLiteral("Max-%1").arg(saves - 1));
    for (int i = 0; i < kAppends; ++i) {
        // The appended rows follow u1 in the order the helper wrote them.
        QCOMPARE(table.field(i + 1, 0), QStringLiteral("added-%1").arg(i));
    }
    qInfo("%d saves, %d of them while %d residents were appended", saves, savesMeanwhile, kAppends);
}

QTEST_MAIN(TestDetailsSave)
#include "tst_detailssave.moc"
