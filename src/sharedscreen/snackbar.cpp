#include "sharedscreen/snackbar.h"

#include "core/displaytext.h"

#include <QJSEngine>

Snackbar& Snackbar::instance() {
    static Snackbar* snackbar = new Snackbar;
    return *snackbar;
}

Snackbar* Snackbar::create(QQmlEngine*, QJSEngine*) {
    auto* snackbar = &instance();
    QJSEngine::setObjectOwnership(snackbar, QJSEngine::CppOwnership);
    return snackbar;
}

void Snackbar::show(const QString& text) {
    // A message may carry an answer of the server: a long one is cut like any label.
    text_ = core::displayText(text);
    emit shown(text_);
}
