#include "sharedscreen/snackbar.h"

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
    text_ = text;
    emit shown(text);
}
