#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

// The application's one snackbar: a short message at the bottom of the window. C++ calls
// Snackbar::open(text); QML calls Snackbar.show(text).
class Snackbar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString text READ text NOTIFY shown)

public:
    static Snackbar& instance();
    static Snackbar* create(QQmlEngine*, QJSEngine*);

    static void open(const QString& text) { instance().show(text); }
    Q_INVOKABLE void show(const QString& text);
    // The text shown last.
    QString text() const { return text_; }

signals:
    void shown(const QString& text);

private:
    Snackbar() = default;
    QString text_;
};
