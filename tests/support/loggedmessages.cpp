/*
 * Reads the folder's log file, drops one trailing carriage return per line, skips empty lines and
 * keeps the message after "ERROR - " in each timestamped record. Any other line is kept with a
 * "<malformed> " prefix, so comparing against the expected messages fails.
 */
#include "support/loggedmessages.h"

#include "core/errorlog.h"

#include <QRegularExpression>

namespace testsupport {

QStringList loggedMessages(const WorkDir& dir) {
    static const QRegularExpression record(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - ERROR - (.*)$"));
    QStringList messages;
    const QStringList lines = QString::fromLocal8Bit(dir.read(core::kLogFile)).split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const auto match = record.match(line);
        messages << (match.hasMatch() ? match.captured(1) : QStringLiteral("<malformed> ") + line);
    }
    return messages;
}

}  // namespace testsupport
