#include "shell/workingscreens.h"

#include "datensatz/datensatzscreen.h"
#include "register/mainscreen.h"
#include "statistik/statistikscreen.h"

// One line per working screen, in the order of creation: main_screen, statistik_screen,
// datensatz_screen.

namespace shell {

std::vector<WorkingScreen> workingScreens() {
    return {
        {QStringLiteral("main_screen"), [] { return new residents::MainScreen; }},
        {QStringLiteral("statistik_screen"), [] { return new statistik::StatistikScreen; }},
        {QStringLiteral("datensatz_screen"), [] { return new datensatz::DatensatzScreen; }},
    };
}

}  // namespace shell
