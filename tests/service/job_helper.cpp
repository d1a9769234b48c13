// A workstation's program around its synchronisation job: starts the job in the working folder
// and ends like the program does (leaving its event loop, then QCoreApplication's end) as soon
// as anything arrives on standard input.
#include "core/errorlog.h"
#include "service/service.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <thread>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    core::setupErrorLog();
    service::start_update_thread();
    std::thread([&app] {
        std::getchar();  // a line or the end of input
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    return app.exec();
}
