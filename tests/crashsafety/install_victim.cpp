// An updater that dies while it installs a release, before the n-th call that changes files once
// the installation has begun (see killswitch.h); on its death it names the call it did not make.
// "none": it lives; "trace": it lives and names each of those calls on standard error;
// "fail-<call>[-folder]-<error>": it lives on a disk whose syncs of that kind fail so (see
// killswitch.h). Its working folder is the installation folder, as the updater's is.
//   install_victim <n|none|trace|fail-...> <updater folder>   installs <updater folder>/master.zip
#include "core/errorlog.h"
#include "install.h"

#include "killswitch.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool trace = !args.isEmpty() && args[0] == QLatin1String("trace");
    const bool failing = !args.isEmpty() && args[0].startsWith(QLatin1String("fail-"));
    const int n = args.size() != 2 ? -1 : trace || failing ? 0 : crashsafety::callArgument(args[0]);
    if (n < 0 || (failing && !crashsafety::failSyncsAsNamed(args[0]))) {
        std::fprintf(stderr, "usage: install_victim <n|none|trace|fail-...> <updater folder>\n");
        return 2;
    }
    core::setupErrorLog();
    crashsafety::killBeforeCall(n);
    crashsafety::traceCalls(trace);
    const std::optional<QString> failure =
        updater::installRelease(args[1], args[1] + QStringLiteral("/master.zip"));
    crashsafety::killBeforeCall(0);
    crashsafety::traceCalls(false);
    crashsafety::failSyncs("", false, 0);
    if (failure) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return 1;
    }
    return 0;
}
