#pragma once

#include "sharedscreen/resizablescreen.h"
#include "sidebar/sidebar.h"

#include <functional>

namespace testsupport {

// A working screen for tests: a Sidebar beside a caption, counting its entries. `enterHook`
// runs after the base entry (throw from it to fail the entry).
class TestScreen : public ResizableScreen {
    Q_OBJECT
    Q_PROPERTY(QObject* sidebar READ sidebar CONSTANT)

public:
    TestScreen();
    void on_enter() override;
    QObject* sidebar() const { return sidebar_; }

    int entries = 0;
    std::function<void()> enterHook;

private:
    Sidebar* sidebar_;
};

}  // namespace testsupport
