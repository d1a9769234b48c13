/*
 * Shortens text over maxChars to that many characters plus an ellipsis, backing off one to keep
 * surrogate pairs whole.
 */
#include "core/displaytext.h"

namespace core {

QString displayText(QStringView text, qsizetype maxChars) {
    if (text.size() <= maxChars) {
        return text.toString();
    }
    qsizetype keep = maxChars;
    if (keep > 0 && text[keep - 1].isHighSurrogate()) {
        --keep;
    }
    return text.left(keep).toString() + QChar(0x2026);
}

}  // namespace core
