#pragma once

#include "sharedscreen/screen.h"

#include <QString>

#include <functional>
#include <vector>

namespace shell {

struct WorkingScreen {
    QString name;
    std::function<Screen*()> create;
};

// The screens created after a successful sign-in, in creation order.
std::vector<WorkingScreen> workingScreens();

}  // namespace shell
