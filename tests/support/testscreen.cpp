/*
 * A ResizableScreen from a test QML file with a Sidebar on the shared screen manager; on_enter
 * counts before the base entry, then runs the hook.
 */
#include "support/testscreen.h"

#include "sharedscreen/sharedscreenmanager.h"

namespace testsupport {

TestScreen::TestScreen()
    : ResizableScreen(QUrl(QStringLiteral("qrc:/zelvartest/TestScreen.qml"))),
      sidebar_(new Sidebar(&sharedscreen::shared_sm(), this)) {}

void TestScreen::on_enter() {
    ++entries;
    ResizableScreen::on_enter();
    if (enterHook) {
        enterHook();
    }
}

}  // namespace testsupport
