#pragma once

#include <QString>

namespace core {

inline const QString kLogFile = QStringLiteral("log.txt");

// Creates the log file empty when it is missing (an existing one is left as it is) and directs
// the error log to it. The first set-up in a process wins; later calls change nothing.
// Throws std::runtime_error when the file cannot be created.
void setupErrorLog(const QString& path = kLogFile);

// Closes the error log and forgets its set-up, so that the next setupErrorLog takes effect.
// Only for tests, which run many cases with their own working folders in one process.
void resetErrorLogForTests();

// Appends "YYYY-MM-DD HH:MM:SS - ERROR - message" to the error log, the message's line breaks
// and control characters escaped (logtext::printable). Safe from any thread; does nothing before
// setupErrorLog.
void logError(const QString& message);

// One diagnostic line on standard output, flushed at once. Safe from any thread.
void console(const QString& line);

}  // namespace core
