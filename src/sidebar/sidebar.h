#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

// The navigation bar of the register and statistics screens: a teal column with one entry per
// destination. Its QML view is Sidebar.qml: `Sidebar { sidebar: screen.sidebar }`.
class Sidebar : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    // [{icon, text, screen}], top to bottom.
    Q_PROPERTY(QVariantList entries READ entries CONSTANT)

public:
    static constexpr int kWidth = 72;  // logical pixels
    // The shadow: three strips of one device pixel just inside the right edge, darkest inside.
    static constexpr double kShadowWidth = 3;
    static constexpr int kShadowLayers = 3;
    static constexpr double kShadowMaxOpacity = 0.2;

    // The screen manager argument is not kept: navigation always goes through shared_sm.
    explicit Sidebar(QObject* screenManager = nullptr, QObject* parent = nullptr);

    QVariantList entries() const;

    // Makes the named screen current, or prints that it does not exist.
    Q_INVOKABLE void change_screen(const QString& screen_name);

    // The alpha of shadow strip `layer` (0 = innermost).
    Q_INVOKABLE static double shadowOpacity(int layer);
};
