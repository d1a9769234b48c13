/*
 * Tests the signed-in shell's sidebar through the GUI: its width and colour, that clicking its
 * entries changes the shared screen manager's current screen, how a click on an unregistered
 * screen is reported, and the three shadow strips along its right edge at several window sizes.
 * Each test writes the default config.ini into a fresh working folder before building the GuiApp,
 * then signs in through signIn, which registers a TestScreen for each named screen.
 */
#include "core/config.h"
#include "sharedscreen/sharedscreenmanager.h"
#include "support/guiapp.h"
#include "support/stdoutcapture.h"
#include "support/testscreen.h"
#include "support/workdir.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQuickItemGrabResult>
#include <QTest>

Q_IMPORT_QML_PLUGIN(ZelvarPlugin)

using namespace testsupport;

namespace {

// The working screens of a sign-in, without the ones named in `missing`.
void signIn(GuiApp& gui, const QStringList& missing = {}) {
    // The lambda holds its own copy of `missing`, so the list is still there when the sign-in
    // calls it later, and every call creates new TestScreen objects.
    gui.app().working_screens = [missing] {
        std::vector<shell::WorkingScreen> screens;
        for (const QString& name :
             {QStringLiteral("main_screen"), QStringLiteral("statistik_screen")}) {
            if (!missing.contains(name)) {
                screens.push_back({name, [] { return new TestScreen; }});
            }
        }
        return screens;
    };
    gui.signInScreens();
}

TestScreen* screen(const QString& name) {
    return static_cast<TestScreen*>(sharedscreen::shared_sm().get_screen(name));
}

}  // namespace

class SidebarTest : public QObject {
    Q_OBJECT

private slots:
    void entriesNavigate();
    void missingScreenIsReported();
    void shadowFollowsTheRightEdge();
};

void SidebarTest::entriesNavigate() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    GuiApp gui;
    signIn(gui);
    QQuickItem* bar = gui.item(QStringLiteral("sidebar"));
    QVERIFY(bar != nullptr);
    QCOMPARE(bar->width(), 72.0);
    QCOMPARE(bar->property("color").value<QColor>(), QColor(0, 150, 136));
    gui.shot(QStringLiteral("sidebar"));

    // Waits until the window's "sliding" property is false, so the entry counts are only read
    // after the screen change has finished.
    const auto settled = [&] {
        return gui.waitFor([&] { return !gui.window()->property("sliding").toBool(); });
    };
    QVERIFY(gui.click(QStringLiteral("sidebar_statistik_screen")));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("statistik_screen"));
    QVERIFY(settled());
    QCOMPARE(screen(QStringLiteral("statistik_screen"))->entries, 1);

    // The entry of the screen already shown leaves it current and does not enter it again.
    QVERIFY(gui.click(QStringLiteral("sidebar_statistik_screen")));
    QVERIFY(settled());
    QCOMPARE(screen(QStringLiteral("statistik_screen"))->entries, 1);

    QVERIFY(gui.click(QStringLiteral("sidebar_main_screen")));
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("main_screen"));
    QVERIFY(settled());
    // The count is 2: one entry at sign-in and one on this return from statistik_screen.
    QCOMPARE(screen(QStringLiteral("main_screen"))->entries, 2);
}

void SidebarTest::missingScreenIsReported() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    GuiApp gui;
    signIn(gui, {QStringLiteral("statistik_screen")});
    // Capturing starts after the sign-in, so only the output of the click is compared.
    StdoutCapture out;
    QVERIFY(gui.click(QStringLiteral("sidebar_statistik_screen")));
    QCOMPARE(out.lines(), QStringList{QStringLiteral("Screen statistik_screen nicht gefunden.")});
    QCOMPARE(sharedscreen::shared_sm().current(), QStringLiteral("main_screen"));
    // The missing screen is reported only on standard output; gui.log stays empty and main_screen
    // stays current.
    QCOMPARE(gui.log(), QStringList());
}

void SidebarTest::shadowFollowsTheRightEdge() {
    WorkDir dir;
    dir.write(QStringLiteral("config.ini"), core::defaultConfig().serialize());
    GuiApp gui;
    signIn(gui);
    QQuickItem* bar = gui.item(QStringLiteral("sidebar"));
    for (const QSize size : {QSize(900, 500), QSize(1400, 900), QSize(1000, 700)}) {
        // Clears the window states first so that resize takes effect even on a maximized window.
        gui.window()->setWindowStates(Qt::WindowNoState);
        gui.window()->resize(size);
        QVERIFY(gui.waitFor([&] { return bar->height() == size.height(); }));
        // Strip i sits at x = width - 3 + i. With the width of 72 that gives x 69, 70 and 71, and
        // alphas of 0.2, about 0.133 and about 0.067, fading towards the outer edge.
        const double alphas[] = {0.2, 0.2 * 2 / 3, 0.2 / 3};
        for (int i = 0; i < 3; ++i) {
            QQuickItem* strip = gui.item(QStringLiteral("sidebar_shadow_%1").arg(i));
            QVERIFY(strip != nullptr);
            QCOMPARE(strip->x(), bar->width() - 3 + i);
            QCOMPARE(strip->width(), 1.0);
            QCOMPARE(strip->height(), bar->height());
            // The tolerance of 0.01 absorbs rounding in the alpha that the colour stores.
            QVERIFY(qAbs(strip->property("color").value<QColor>().alphaF() - alphas[i]) < 0.01);
        }
    }
    // There are exactly three strips; a fourth name finds no item.
    QVERIFY(gui.item(QStringLiteral("sidebar_shadow_3")) == nullptr);
}

QTEST_MAIN(SidebarTest)
#include "tst_sidebar.moc"
