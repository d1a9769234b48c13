/*
 * Tests the login window's key filter by sending key combinations to the focused user-name field.
 * For each combination the table fixes the line printed to standard output, whether the filter
 * swallows the press and whether the quit question opens. KeyCounter, installed on the field,
 * counts the presses that get past the window's filter. Two further tests answer the quit question
 * and check whether the app emits stopped.
 */
#include "support/guiapp.h"
#include "support/stdoutcapture.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// Counts the presses of one key that reach an item, i.e. that the window's filter let through
// (the modifier keys arrive as presses of their own).
class KeyCounter : public QObject {
public:
    explicit KeyCounter(int key) : key_(key) {}
    // Presses of key_ that reached the item, counted by eventFilter.
    int presses = 0;

protected:
    // Always returns false, so counting never blocks or changes delivery. Only key presses of the
    // chosen key are counted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == key_) {
            ++presses;
        }
        return false;
    }

private:
    int key_;
};

// The quit button exists only once the dialog has been built, so a missing item also means the
// dialog is not open.
bool exitDialogOpen(const GuiApp& gui) {
    QQuickItem* quit = gui.item(QStringLiteral("exit_quit"));
    return quit != nullptr && quit->isVisible();
}

}  // namespace

class KeyFilterTest : public QObject {
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void exitConfirmationQuits();
    void exitConfirmationStays();
};

// Ctrl+C, also with Shift, and Ctrl+W print a line and are swallowed. Ctrl+V and Ctrl+A print a
// line but still reach the field. Alt+F4 and Meta+Q print the quit line, are swallowed and open
// the question. Ctrl+X, C alone, F4 alone and Ctrl+Q print nothing and pass through.
void KeyFilterTest::table_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<bool>("asksToQuit");

    const int ctrl = Qt::ControlModifier;
    const QString copy = QStringLiteral("STRG + C wurde gedrückt, Text kopieren.");
    const QString quit =
        QStringLiteral("ALT + F4 oder CMD + Q wurde gedrückt, Anwendung beenden verhindern.");
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << ctrl << copy << true << false;
    QTest::newRow("ctrl+shift+c") << int(Qt::Key_C) << int(ctrl | Qt::ShiftModifier) << copy << true
                                  << false;
    QTest::newRow("ctrl+v") << int(Qt::Key_V) << ctrl
                            << QStringLiteral("STRG + V wurde gedrückt, Text einfügen.") << false
                            << false;
    QTest::newRow("ctrl+a") << int(Qt::Key_A) << ctrl
                            << QStringLiteral("STRG + A wurde gedrückt, alles auswählen.") << false
                            << false;
    QTest::newRow("ctrl+w") << int(Qt::Key_W) << ctrl
                            << QStringLiteral(
                                   "STRG + W wurde gedrückt, Fenster schließen verhindern.")
                            << true << false;
    QTest::newRow("alt+f4") << int(Qt::Key_F4) << int(Qt::AltModifier) << quit << true << true;
    QTest::newRow("cmd+q") << int(Qt::Key_Q) << int(Qt::MetaModifier) << quit << true << true;
    QTest::newRow("ctrl+x") << int(Qt::Key_X) << ctrl << QString() << false << false;
    QTest::newRow("c alone") << int(Qt::Key_C) << 0 << QString() << false << false;
    QTest::newRow("f4 alone") << int(Qt::Key_F4) << 0 << QString() << false << false;
    QTest::newRow("ctrl+q") << int(Qt::Key_Q) << ctrl << QString() << false << false;
}

// The test waits for the field to hold focus, so that the key lands there and the counter sees it.
// A swallowed press must leave the count at 0 and a passed one at 1. gui.log() must stay empty for
// every row.
void KeyFilterTest::table() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, line);
    QFETCH(bool, consumed);
    QFETCH(bool, asksToQuit);

    WorkDir dir;
    GuiApp gui;
    QQuickItem* field = gui.item(QStringLiteral("username_entry"));
    QVERIFY(gui.waitFor([&] { return field->hasActiveFocus(); }));
    KeyCounter counter(key);
    field->installEventFilter(&counter);

    StdoutCapture out;
    gui.key(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::qWait(50);

    QCOMPARE(out.lines(), line.isEmpty() ? QStringList() : QStringList{line});
    QCOMPARE(counter.presses, consumed ? 0 : 1);
    QCOMPARE(exitDialogOpen(gui), asksToQuit);
    QCOMPARE(gui.log(), QStringList());
    field->removeEventFilter(&counter);
}

// Alt+F4 opens the question with its title. Choosing quit emits stopped exactly once.
void KeyFilterTest::exitConfirmationQuits() {
    WorkDir dir;
    GuiApp gui;
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    gui.key(Qt::Key_F4, Qt::AltModifier);
    QVERIFY(gui.waitFor([&] { return exitDialogOpen(gui); }));
    QCOMPARE(gui.object(QStringLiteral("exit_dialog"))->property("title").toString(),
             QStringLiteral("Anwendung beenden?"));
    gui.shot(QStringLiteral("exit"));
    QVERIFY(gui.click(QStringLiteral("exit_quit")));
    QCOMPARE(stopped.count(), 1);
}

// Choosing stay closes the question without emitting stopped, and the window remains visible.
void KeyFilterTest::exitConfirmationStays() {
    WorkDir dir;
    GuiApp gui;
    QSignalSpy stopped(&gui.app(), &LoginApp::stopped);
    gui.key(Qt::Key_Q, Qt::MetaModifier);
    QVERIFY(gui.waitFor([&] { return exitDialogOpen(gui); }));
    // A second request while the question is open asks only once.
    gui.key(Qt::Key_F4, Qt::AltModifier);
    QVERIFY(gui.click(QStringLiteral("exit_stay")));
    QVERIFY(gui.waitFor([&] { return !exitDialogOpen(gui); }));
    QCOMPARE(stopped.count(), 0);
    QVERIFY(gui.window()->isVisible());
}

QTEST_MAIN(KeyFilterTest)
#include "tst_keyfilter.moc"
