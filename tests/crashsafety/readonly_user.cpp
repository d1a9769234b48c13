// Another user's workstation. Started as root, it first becomes the user nobody, since mode bits
// do not bind root; started as anyone else it stays who it is.
//   readonly_user load <file>                 the QR list's read (exclusive lock); content on
//                                             stdout
//   readonly_user lookup <file>               the collector lookup's read (shared lock); the same
//   readonly_user append <file> <field>...    the creation's append of one code
//   readonly_user residents <file>            the register's load of the resident file
//   readonly_user status <file>               the synchronisation job's write of the status file
// Exit code 0 on success; the error on stderr and exit code 1 otherwise.
#include "core/qrcodefile.h"
#include "register/residentfile.h"
#include "service/statusfile.h"

#include <QCoreApplication>

#include <cstdio>
#include <stdexcept>

#include <grp.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;

void becomeNobody() {
    if (::geteuid() != 0) {
        return;
    }
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        throw std::runtime_error("cannot become the user nobody");
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        becomeNobody();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: readonly_user load|lookup|append|residents|status <file> "
                     "[field...]\n");
        return 2;
    }
    const QString& path = args[1];
    try {
        if (args[0] == QLatin1String("load") || args[0] == QLatin1String("lookup")) {
            const QByteArray content = core::qrcodes::readLocked(
                path, args[0] == QLatin1String("load") ? core::FileLock::Mode::Exclusive
                                                       : core::FileLock::Mode::Shared);
            std::fwrite(content.constData(), 1, static_cast<size_t>(content.size()), stdout);
        } else if (args[0] == QLatin1String("append")) {
            core::qrcodes::append(path, args.mid(2));
        } else if (args[0] == QLatin1String("residents")) {
            residents::loadFile(path);
        } else if (args[0] == QLatin1String("status")) {
            // Logs its failures instead of throwing; the test looks at the files.
            service::write_status_file(path, QStringLiteral("2024-05-01 14:03:27"), false);
        } else {
            std::fprintf(stderr, "unknown operation %s\n", qPrintable(args[0]));
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
