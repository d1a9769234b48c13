/*
 * Tests the shared screen manager, a single instance that holds named screens, tracks the current
 * one and enters a screen when it becomes current. Without a slide host, entering happens at once.
 * With a host, entering waits until slideFinished is called for that screen and then runs in a
 * later event-loop turn. Entering a screen reads config.ini from the working directory, so every
 * test writes one first; when WINDOW says the size is not set yet, entering applies the width and
 * height to the window and stores size_set as True. The last two tests drive the real QML window
 * through GuiApp and check how the views slide. The manager outlives each test, so cleanup resets
 * it.
 */
#include "core/config.h"
#include "core/errorlog.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/loggedmessages.h"
#include "support/testscreen.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <stdexcept>

// Links the statically built QML plugin so that GuiApp can load its QML types.
Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// The manager becomes the screen's parent, as firstScreenBecomesCurrent checks. The first screen
// added becomes current and is entered. A duplicate name throws ScreenManagerError out of this
// call.
TestScreen* addScreen(const QString& name) {
    auto* screen = new TestScreen;
    screen->setName(name);
    sharedscreen::shared_sm().add_widget(screen);
    return screen;
}

// Starts from the default config and overrides the three WINDOW keys plus a first name. The
// default size is 800 by 600.
QByteArray windowConfig(const QString& sizeSet, const QString& width = QStringLiteral("800"),
                        const QString& height = QStringLiteral("600")) {
    core::IniFile ini = core::defaultConfig();
    ini.set(QStringLiteral("WINDOW"), QStringLiteral("size_set"), sizeSet);
    ini.set(QStringLiteral("WINDOW"), QStringLiteral("width"), width);
    ini.set(QStringLiteral("WINDOW"), QStringLiteral("height"), height);
    ini.set(QStringLiteral("USER"), QStringLiteral("firstname"), QStringLiteral("Anna"));
    return ini.serialize();
}

}  // namespace

class SharedScreenTest : public QObject {
    Q_OBJECT

private slots:
    // The manager is a single shared instance, so screens, current name, window and slide host
    // must be cleared between tests.
    void cleanup() { sharedscreen::shared_sm().reset(); }
    void firstScreenBecomesCurrent();
    void switchingEntersOnce();
    void unknownNamesAreErrors();
    void entryWaitsForTheEndOfTheSlide();
    void newSwitchEntersTheSlidingScreenFirst();
    void failedEntryAfterSlideIsLogged();
    void sizeAppliedOnceWhileNotSet_data();
    void sizeAppliedOnceWhileNotSet();
    void badWindowSettingsFailBeforeAnyChange_data();
    void badWindowSettingsFailBeforeAnyChange();
    void configReadOnEveryEntry();
    void viewsAreKeptAndSlide();
    void windowEntersAfterSlide();
};

// shared_sm() and SharedScreenManager::instance() must be the same object. Of two added screens
// only the first is entered.
void SharedScreenTest::firstScreenBecomesCurrent() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    SharedScreenManager& sm = sharedscreen::shared_sm();
    QCOMPARE(&sm, &SharedScreenManager::instance());
    TestScreen* first = addScreen(QStringLiteral("one"));
    TestScreen* second = addScreen(QStringLiteral("two"));
    QCOMPARE(sm.current(), QStringLiteral("one"));
    QCOMPARE(first->entries, 1);
    QCOMPARE(second->entries, 0);
    QCOMPARE(sm.get_screen(QStringLiteral("two")), second);
    QVERIFY(sm.has_screen(QStringLiteral("two")));
    QVERIFY(!sm.has_screen(QStringLiteral("three")));
    QCOMPARE(first->parent(), &sm);
}

// With no slide host, setCurrent enters at once. The third argument of the switched signal carries
// the direction, which is "left" unless it was changed.
void SharedScreenTest::switchingEntersOnce() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    SharedScreenManager& sm = sharedscreen::shared_sm();
    TestScreen* one = addScreen(QStringLiteral("one"));
    TestScreen* two = addScreen(QStringLiteral("two"));
    QSignalSpy switched(&sm, &SharedScreenManager::switched);

    sm.setCurrent(QStringLiteral("two"));
    sm.setCurrent(QStringLiteral("two"));  // already current: nothing happens
    QCOMPARE(two->entries, 1);
    QCOMPARE(switched.count(), 1);
    QCOMPARE(switched.at(0).at(2).toString(), QStringLiteral("left"));

    sm.setTransitionDirection(QStringLiteral("right"));
    sm.setCurrent(QStringLiteral("one"));
    // The direction stays set, so it is put back to "left" right after the switch that needed
    // "right".
    sm.setTransitionDirection(QStringLiteral("left"));
    QCOMPARE(switched.at(1).at(2).toString(), QStringLiteral("right"));
    QCOMPARE(one->entries, 2);
}

// Failed lookups and a duplicate add change nothing: the current screen stays "one" and only one
// screen is registered.
void SharedScreenTest::unknownNamesAreErrors() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    SharedScreenManager& sm = sharedscreen::shared_sm();
    addScreen(QStringLiteral("one"));
    QVERIFY_THROWS_EXCEPTION(ScreenManagerError, sm.setCurrent(QStringLiteral("nope")));
    QVERIFY_THROWS_EXCEPTION(ScreenManagerError, sm.get_screen(QStringLiteral("nope")));
    QCOMPARE(sm.current(), QStringLiteral("one"));
    QVERIFY_THROWS_EXCEPTION(ScreenManagerError, addScreen(QStringLiteral("one")));
    QCOMPARE(sm.screens().size(), 1);
}

// With a slide host, current changes at once while entering waits and entering() reports true.
// Only slideFinished for the incoming screen triggers entry, and the entry is queued rather than
// run inside that call. A repeated report does not enter again.
void SharedScreenTest::entryWaitsForTheEndOfTheSlide() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    SharedScreenManager& sm = sharedscreen::shared_sm();
    QObject host;
    sm.setSlideHost(&host);
    TestScreen* one = addScreen(QStringLiteral("one"));
    TestScreen* two = addScreen(QStringLiteral("two"));
    QCOMPARE(one->entries, 1);  // the first screen has no slide

    sm.setCurrent(QStringLiteral("two"));
    QCOMPARE(sm.current(), QStringLiteral("two"));
    QVERIFY(sm.entering());
    QCOMPARE(two->entries, 0);
    sm.slideFinished(one);  // the end of another slide enters nothing
    // Gives queued events time to run, so a wrong entry would show up in the count.
    QTest::qWait(20);
    QCOMPARE(two->entries, 0);
    sm.slideFinished(two);
    QCOMPARE(two->entries, 0);  // not inside the animation's handler
    QTRY_COMPARE(two->entries, 1);
    QVERIFY(!sm.entering());
    sm.slideFinished(two);  // reported twice: entered once
    QTest::qWait(20);
    QCOMPARE(two->entries, 1);
}

// A second switch while the first slide is still pending enters the pending screen at once, while
// it is still current. The new screen then waits for its own slide to finish.
void SharedScreenTest::newSwitchEntersTheSlidingScreenFirst() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    SharedScreenManager& sm = sharedscreen::shared_sm();
    QObject host;
    sm.setSlideHost(&host);
    addScreen(QStringLiteral("one"));
    TestScreen* two = addScreen(QStringLiteral("two"));
    TestScreen* three = addScreen(QStringLiteral("three"));
    QStringList order;
    two->enterHook = [&] { order << sm.current(); };
    sm.setCurrent(QStringLiteral("two"));
    sm.setCurrent(QStringLiteral("three"));
    // "two" was entered while it was still current, before "three" took its place.
    QCOMPARE(order, QStringList{QStringLiteral("two")});
    QCOMPARE(three->entries, 0);
    // "two" was already entered by the second switch, so its late report adds no second entry.
    sm.slideFinished(two);
    sm.slideFinished(three);
    QTRY_COMPARE(three->entries, 1);
    QCOMPARE(two->entries, 1);
}

// An exception thrown while entering after a slide is caught and written to the error log with the
// display-error prefix. entering() is still cleared, and current stays on the failed screen. The
// error log is reset before and after so that only this message lands in the work directory.
void SharedScreenTest::failedEntryAfterSlideIsLogged() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    core::resetErrorLogForTests();
    core::setupErrorLog();
    SharedScreenManager& sm = sharedscreen::shared_sm();
    QObject host;
    sm.setSlideHost(&host);
    addScreen(QStringLiteral("one"));
    TestScreen* two = addScreen(QStringLiteral("two"));
    two->enterHook = [] { throw std::runtime_error("kaputt"); };
    sm.setCurrent(QStringLiteral("two"));
    sm.slideFinished(two);
    QTRY_VERIFY(!sm.entering());
    QCOMPARE(sm.current(), QStringLiteral("two"));
    QCOMPARE(testsupport::loggedMessages(dir),
             QStringList{QStringLiteral("Fehler beim Anzeigen des Bildschirms: kaputt")});
    core::resetErrorLogForTests();
}

// The size_set values are read as booleans without regard to case: "True" and "on" mean already
// set, while "False", "no", "OFF" and "0" mean not set.
void SharedScreenTest::sizeAppliedOnceWhileNotSet_data() {
    QTest::addColumn<QString>("sizeSet");
    QTest::addColumn<bool>("applies");
    QTest::newRow("True") << QStringLiteral("True") << false;
    QTest::newRow("on") << QStringLiteral("on") << false;
    QTest::newRow("False") << QStringLiteral("False") << true;
    QTest::newRow("no") << QStringLiteral("no") << true;
    QTest::newRow("OFF") << QStringLiteral("OFF") << true;
    QTest::newRow("0") << QStringLiteral("0") << true;
}

// When not set, the first entry resizes the window to the configured 800 by 600 and rewrites
// config.ini with only size_set changed to True. When already set, both the window and the file
// are left untouched, byte for byte.
void SharedScreenTest::sizeAppliedOnceWhileNotSet() {
    QFETCH(QString, sizeSet);
    QFETCH(bool, applies);
    WorkDir dir;
    const QByteArray original = windowConfig(sizeSet);
    dir.write(QStringLiteral("config.ini"), original);
    QQuickWindow window;
    window.resize(300, 200);
    sharedscreen::shared_sm().setWindow(&window);

    addScreen(QStringLiteral("main_screen"));
    if (!applies) {
        QCOMPARE(window.size(), QSize(300, 200));
        QCOMPARE(dir.read(QStringLiteral("config.ini")), original);
        return;
    }
    QCOMPARE(window.size(), QSize(800, 600));
    core::IniFile expected = core::IniFile::parse(original);
    expected.set(QStringLiteral("WINDOW"), QStringLiteral("size_set"), QStringLiteral("True"));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), expected.serialize());

    // Applied once: the next entry changes nothing.
    window.resize(300, 200);
    addScreen(QStringLiteral("other"));
    sharedscreen::shared_sm().setCurrent(QStringLiteral("other"));
    QCOMPARE(window.size(), QSize(300, 200));
}

// Each of these makes entering throw IniError: no file, a size_set that is not a boolean, a width
// that is not an integer, or no WINDOW section.
void SharedScreenTest::badWindowSettingsFailBeforeAnyChange_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::newRow("no config.ini") << QByteArray();
    QTest::newRow("size_set not a boolean") << windowConfig(QStringLiteral("vielleicht"));
    QTest::newRow("width not an integer")
        << windowConfig(QStringLiteral("False"), QStringLiteral("breit"));
    QTest::newRow("no WINDOW section") << QByteArray("[API]\r\nurl = https://a.example\r\n\r\n");
}

// The settings are checked before anything changes: the window keeps 300 by 200, the file keeps
// its bytes, and a missing file is not created.
void SharedScreenTest::badWindowSettingsFailBeforeAnyChange() {
    QFETCH(QByteArray, config);
    WorkDir dir;
    if (!config.isEmpty()) {
        dir.write(QStringLiteral("config.ini"), config);
    }
    QQuickWindow window;
    window.resize(300, 200);
    sharedscreen::shared_sm().setWindow(&window);
    QVERIFY_THROWS_EXCEPTION(core::IniError, addScreen(QStringLiteral("main_screen")));
    QCOMPARE(window.size(), QSize(300, 200));
    QCOMPARE(dir.read(QStringLiteral("config.ini")), config);
    QCOMPARE(dir.exists(QStringLiteral("config.ini")), !config.isEmpty());
}

// config.ini is read again on each entry, so rewriting it between switches takes effect on the
// next setCurrent.
void SharedScreenTest::configReadOnEveryEntry() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), windowConfig(QStringLiteral("True")));
    QQuickWindow window;
    window.resize(300, 200);
    sharedscreen::shared_sm().setWindow(&window);
    addScreen(QStringLiteral("main_screen"));
    addScreen(QStringLiteral("statistik_screen"));
    QCOMPARE(window.size(), QSize(300, 200));

    dir.write(QStringLiteral("config.ini"),
              windowConfig(QStringLiteral("False"), QStringLiteral("1024"), QStringLiteral("700")));
    sharedscreen::shared_sm().setCurrent(QStringLiteral("statistik_screen"));
    QCOMPARE(window.size(), QSize(1024, 700));
}

// Each working screen gets a QML view named after it with a "_view" suffix, and the window's
// "sliding" property is true during a slide. A switch to the left brings the new view in from x
// greater than 0 to 0 and then hides the old one. A switch to the right brings it in from x less
// than 0. Switching back shows the same view object, so views are kept rather than rebuilt.
void SharedScreenTest::viewsAreKeptAndSlide() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    GuiApp gui;
    gui.app().working_screens = [] {
        return std::vector<shell::WorkingScreen>{
            {QStringLiteral("main_screen"), [] { return new TestScreen; }},
            {QStringLiteral("statistik_screen"), [] { return new TestScreen; }}};
    };
    gui.signInScreens();
    QQuickItem* mainView = gui.item(QStringLiteral("main_screen_view"));
    QVERIFY(mainView != nullptr);
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    QVERIFY(mainView->isVisible());
    QVERIFY(!gui.item(QStringLiteral("login_screen_view"))->isVisible());

    SharedScreenManager& sm = sharedscreen::shared_sm();
    sm.setCurrent(QStringLiteral("statistik_screen"));
    // Sliding left: the new view comes in from the right.
    QVERIFY(gui.window()->property("sliding").toBool());
    QQuickItem* statistikView = gui.item(QStringLiteral("statistik_screen_view"));
    QVERIFY(statistikView->x() > 0);
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    QCOMPARE(statistikView->x(), 0.0);
    QVERIFY(!mainView->isVisible());

    sm.setTransitionDirection(QStringLiteral("right"));
    sm.setCurrent(QStringLiteral("main_screen"));
    sm.setTransitionDirection(QStringLiteral("left"));
    QVERIFY(mainView->x() < 0);
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    // The same view object came back: views are created once and kept.
    QCOMPARE(gui.item(QStringLiteral("main_screen_view")), mainView);
    QVERIFY(mainView->isVisible());
}

// The factory hands back a screen made beforehand, so the test can hook the very object the app
// enters. The optionals tell a hook that never ran apart from one that saw 0 or false. At the
// moment of entry, the new view already sits at x 0 and the outgoing view is already hidden.
void SharedScreenTest::windowEntersAfterSlide() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    GuiApp gui;
    auto* statistik = new TestScreen;
    gui.app().working_screens = [statistik] {
        return std::vector<shell::WorkingScreen>{
            {QStringLiteral("main_screen"), [] { return new TestScreen; }},
            {QStringLiteral("statistik_screen"), [statistik] { return statistik; }}};
    };
    gui.signInScreens();
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    QQuickItem* mainView = gui.item(QStringLiteral("main_screen_view"));
    QQuickItem* statistikView = gui.item(QStringLiteral("statistik_screen_view"));
    std::optional<qreal> xAtEntry;
    std::optional<bool> outgoingShownAtEntry;
    statistik->enterHook = [&] {
        xAtEntry = statistikView->x();
        outgoingShownAtEntry = mainView->isVisible();
    };

    sharedscreen::shared_sm().setCurrent(QStringLiteral("statistik_screen"));
    QVERIFY(statistikView->x() > 0);
    QCOMPARE(statistik->entries, 0);
    QVERIFY(gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); }));
    QCOMPARE(statistik->entries, 1);
    QCOMPARE(xAtEntry, std::optional<qreal>(0.0));
    QCOMPARE(outgoingShownAtEntry, std::optional<bool>(false));
}

QTEST_MAIN(SharedScreenTest)
#include "tst_sharedscreen.moc"
