/*
 * Tracks whether a dialog is open and passes open requests to the DialogHost singleton, whose
 * openRequested the window answers by making the view. destroyView later removes that view, and
 * also the model when it is marked deleteWithView, both deferred through core::deleteWhenIdle.
 */
#include "sharedscreen/dialogmodel.h"

#include <QJSEngine>

DialogModel::DialogModel(const QUrl& view, QObject* parent) : QObject(parent), view_(view) {
    // This keeps QML from garbage-collecting a model it receives through openRequested.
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
    // open_ is false again here only if a receiver of openRequested dismissed the dialog during
    // the emit.
    if (!open_ && deleteWithView_) {
        core::deleteWhenIdle(this);  // the window could not make its view
    }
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

void DialogHost::destroyView(QObject* view, DialogModel* dialog) {
    // The view first, so that its bindings never see the dialog gone.
    core::deleteWhenIdle(view);
    if (dialog != nullptr && dialog->deletedWithView()) {
        core::deleteWhenIdle(dialog);
    }
}

void DialogHost::startAction() {
    core::pressStartsAction();
}

DialogHost* DialogHost::create(QQmlEngine*, QJSEngine*) {
    core::watchPresses();
    auto* host = &instance();
    QJSEngine::setObjectOwnership(host, QJSEngine::CppOwnership);
    return host;
}
