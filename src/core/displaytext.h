#pragma once

#include <QString>
#include <QStringView>

namespace core {

// How many characters of one field a row, card or label draws. Laying out a field of megabytes
// holds the window for minutes; the file and the search keep the whole text.
inline constexpr qsizetype kDisplayChars = 300;

// `text` itself when it has at most `maxChars` characters; otherwise its first `maxChars`
// characters (a surrogate pair is never split) followed by "…".
QString displayText(QStringView text, qsizetype maxChars = kDisplayChars);

}  // namespace core
