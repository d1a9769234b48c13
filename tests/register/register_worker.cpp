// One workstation of the concurrency test: adds residents and edits each one it added, through
// the dialog and list objects, in the working folder given.
#include "core/errorlog.h"
#include "register/popups.h"
#include "register/rv.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "usage: register_worker <folder> <name> <count>\n");
        return 2;
    }
    const QString name = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    core::setupErrorLog();
    residents::RV rv;
    QStringList uuids;
    auto edit = [&](int i) {
        rv.save_to_csv({uuids[i], name, QStringLiteral("%1-%2").arg(name).arg(i),
                        QStringLiteral("edited-%1-%2").arg(name).arg(i), QStringLiteral("Weg"),
                        QString::number(i), QStringLiteral("Ort"), QStringLiteral("00000")});
    };
    for (int i = 0; i < count; ++i) {
        residents::AddEntryPopup popup(&rv);
        const QStringList texts{name, QStringLiteral("%1-%2").arg(name).arg(i),
                                QStringLiteral("neu"), QStringLiteral("Weg"), QString::number(i)};
        for (int c = 0; c < texts.size(); ++c) {
            popup.set_text(c, texts[c]);
        }
        QString uuid;
        QObject::connect(&popup, &residents::AddEntryPopup::uuid_attempted,
                         [&uuid](const QString& u) { uuid = u; });
        popup.open();
        popup.save_entry();
        if (popup.isOpen()) {
            return 1;  // the save failed
        }
        uuids << uuid;
        std::printf("ADDED %s %s-%d\n", qPrintable(uuid), qPrintable(name), i);
        // Edits interleave with the adds of this and the other workstations.
        if (i > 0) {
            edit(i - 1);
        }
    }
    edit(count - 1);
    std::fflush(stdout);
    return 0;
}
