#include "sharedscreen/dialogmodel.h"

#include <QJSEngine>

DialogModel::DialogModel(const QUrl& view, QObject* parent) : QObject(parent), view_(view) {
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

DialogModel::~DialogModel() = default;

void DialogModel::open() {
    if (open_) {
        return;
    }
    open_ = true;
    emit isOpenChanged();
    emit DialogHost::instance().openRequested(this, view_);
}

void DialogModel::dismiss() {
    if (!open_) {
        return;
    }
    open_ = false;
    emit isOpenChanged();
}

DialogHost& DialogHost::instance() {
    static DialogHost* host = new DialogHost;
    return *host;
}

DialogHost* DialogHost::create(QQmlEngine*, QJSEngine*) {
    auto* host = &instance();
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}
