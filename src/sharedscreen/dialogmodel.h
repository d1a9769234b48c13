#pragma once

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

signals:
    void isOpenChanged();

private:
    QUrl view_;
    bool open_ = false;
};

// Closes a dialog that its owner replaces; the model goes later, as its view may still be
// finishing (and a handler of the model may still be running).
template <typename Dialog>
void retireDialog(std::unique_ptr<Dialog>& dialog) {
    if (dialog != nullptr) {
        dialog->dismiss();
        dialog.release()->deleteLater();
    }
}

// Hands open requests to the window; QML sees it as the singleton `DialogHost`.
class DialogHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static DialogHost& instance();
    static DialogHost* create(QQmlEngine*, QJSEngine*);

signals:
    void openRequested(DialogModel* dialog, const QUrl& view);

private:
    DialogHost() = default;
};
