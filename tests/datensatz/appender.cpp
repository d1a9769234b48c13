// Another workstation: appends residents to the resident file one by one, each under the lock.
#include "register/residentfile.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: datensatz_appender <resident file> <count>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    // A count that is not a number reads as 0, so nothing is appended.
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    // Flushed before the first append, so a parent reading standard output knows the appends are
    // beginning.
    std::printf("started\n");
    std::fflush(stdout);
    for (int i = 0; i < count; ++i) {
        // Row i has the key added-i and i in its sixth field.
        residents::appendRow(
            path, {QStringLiteral("added-%1").arg(i), QStringLiteral("Herr"), QStringLiteral("A"),
                   QStringLiteral("B"), QStringLiteral("C"), QString::number(i),
                   QStringLiteral("D"), QStringLiteral("00000")});
    }
    return 0;
}
