#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

// A screen of the application: a C++ object with the screen's state and logic, drawn by one QML
// view that the main window creates once and keeps. Screens are owned by shared_sm.
class Screen : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QUrl view READ view CONSTANT)

public:
    // `view` is the QML file that draws this screen, e.g. "qrc:/Zelvar/register/MainScreen.qml";
    // it gets this object as its required property `screen`.
    explicit Screen(const QUrl& view, QObject* parent = nullptr);

    QString name() const { return name_; }
    // Set once, before the screen is added to shared_sm.
    void setName(const QString& name) { name_ = name; }
    QUrl view() const { return view_; }

    // Runs each time the screen has become current. Errors leave it as exceptions; the caller
    // decides what to report.
    virtual void on_enter() {}

private:
    QString name_;
    QUrl view_;
};
