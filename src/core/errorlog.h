#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <mutex>

namespace core {

inline const QString kLogFile = QStringLiteral("log.txt");

// Creates the log file empty when it is missing (an existing one is left as it is) and directs
// the error log to it. The first set-up in a process wins; later calls change nothing.
// Only a plain file is written: where a link (symbolic or hard), a pipe or anything else stands
// at the name, or when the file cannot be created or opened at all (a folder that this user may
// not write, another user's file), the records go to standard error instead, after one German
// line there that names the file and says why. The program goes on either way.
void setupErrorLog(const QString& path = kLogFile);

// Closes the error log and forgets its set-up, so that the next setupErrorLog takes effect.
// Only for tests, which run many cases with their own working folders in one process.
void resetErrorLogForTests();

// Appends "YYYY-MM-DD HH:MM:SS - ERROR - message" to the error log (or standard error, see
// setupErrorLog), the message's line breaks
// and control characters escaped (logtext::printable). Safe from any thread; does nothing before
// setupErrorLog.
void logError(const QString& message);

// One diagnostic line on standard output, flushed at once. Safe from any thread.
void console(const QString& line);

// One diagnostic line on standard output written as it is made, for a line too long to build
// first (all rows of a large file): it goes out in parts, and other threads' lines wait until it
// ends, so that none lands inside it. The thread that writes it prints nothing else meanwhile.
class ConsoleLine {
public:
    ConsoleLine();
    // Ends the line and flushes it.
    ~ConsoleLine();
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    // Appends UTF-8 text, which holds no line break.
    void append(QByteArrayView utf8);
    // For appending in place: the text not yet written out; call spill() after.
    QByteArray& pending() { return pending_; }
    // Writes the pending text out once there is enough of it.
    void spill();

private:
    std::unique_lock<std::mutex> lock_;
    QByteArray pending_;
};

}  // namespace core
