// A workstation that dies while it writes config.ini in its working folder, before the n-th call
// that changes files once the write has begun (see killswitch.h); on its death it names the call
// it did not make. "none": it lives.
//   config_victim <n|none> remember <username>   the sign-in's store of the remember choice
//   config_victim <n|none> create                the creation of a missing config.ini
#include "core/config.h"
#include "shell/loginscreen.h"

#include "killswitch.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: config_victim <n|none> <operation> [args]\n");
        return 2;
    }
    const int n = crashsafety::callArgument(args[0]);
    if (n < 0) {
        std::fprintf(stderr, "not a call number: %s\n", qPrintable(args[0]));
        return 2;
    }
    const QString& operation = args[1];
    try {
        if (operation == QLatin1String("remember") && args.size() == 3) {
            LoginScreen screen(true);
            crashsafety::killBeforeCall(n);
            screen.remember_username(true, args[2]);
        } else if (operation == QLatin1String("create") && args.size() == 2) {
            crashsafety::killBeforeCall(n);
            core::ensureConfig();
        } else {
            std::fprintf(stderr, "unknown operation %s\n", qPrintable(operation));
            return 2;
        }
        crashsafety::killBeforeCall(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
