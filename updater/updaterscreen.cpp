#include "updaterscreen.h"

#include "core/displaytext.h"
#include "core/logtext.h"

UpdaterScreen::UpdaterScreen(QObject* parent) : QObject(parent) {}

void UpdaterScreen::update_status(const QString& message, std::optional<int> progress) {
    // A failure's message carries outside text (a member name, a server's error) of any length:
    // it stays one plain text of a length the label can lay out, as the log shows it.
    const QString text = core::displayText(core::logtext::printable(message));
    if (text != status_text_) {
        status_text_ = text;
        emit status_textChanged();
    }
    if (progress && *progress != progress_value_) {
        progress_value_ = *progress;
        emit progress_valueChanged();
    }
}
