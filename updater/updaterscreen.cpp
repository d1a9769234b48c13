#include "updaterscreen.h"

UpdaterScreen::UpdaterScreen(QObject* parent) : QObject(parent) {}

void UpdaterScreen::update_status(const QString& message, std::optional<int> progress) {
    if (message != status_text_) {
        status_text_ = message;
        emit status_textChanged();
    }
    if (progress && *progress != progress_value_) {
        progress_value_ = *progress;
        emit progress_valueChanged();
    }
}
