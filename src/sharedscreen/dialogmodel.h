#pragma once

#include "core/wait.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QUrl>

#include <memory>

class QQmlEngine;
class QJSEngine;

// The C++ side of a modal dialog. open() asks the main window to create the dialog's QML view
// (a ModelDialog with this object as its required property `dialog`); dismiss() or a close in
// the view ends it, and the view is destroyed. The model outlives its view.
class DialogModel : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged)

public:
    explicit DialogModel(const QUrl& view, QObject* parent = nullptr);
    ~DialogModel() override;

    QUrl view() const { return view_; }
    bool isOpen() const { return open_; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void dismiss();

    // For a dialog that nobody keeps: it goes with its view, or at once when no view could be
    // made for it.
    void deleteWithView() { deleteWithView_ = true; }
    bool deletedWithView() const { return deleteWithView_; }

signals:
    void isOpenChanged();

private:
    QUrl view_;
    bool open_ = false;
    bool deleteWithView_ = false;
};

// Closes a dialog that its owner replaces; the model goes once no handler can be running any
// more, as its view may still be finishing (and a handler of the model may still wait).
template <typename Dialog>
void retireDialog(std::unique_ptr<Dialog>& dialog) {
    if (dialog != nullptr) {
        dialog->dismiss();
        core::deleteWhenIdle(dialog.release());
    }
}

// Hands open requests to the window; QML sees it as the singleton `DialogHost`. Made when the
// window's QML first uses it, it then watches the presses for startAction().
class DialogHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static DialogHost& instance();
    static DialogHost* create(QQmlEngine*, QJSEngine*);

    // Destroys a closed dialog's view (and the dialog, when it goes with its view), never while
    // one of their handlers is still running.
    Q_INVOKABLE void destroyView(QObject* view, DialogModel* dialog);

    // The press (or key) being handled starts a user action: the rest of its double click is not
    // delivered (core::pressStartsAction). A dialog's view calls it through its act().
    Q_INVOKABLE void startAction();

signals:
    void openRequested(DialogModel* dialog, const QUrl& view);

private:
    DialogHost() = default;
};
