#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

namespace shell {

// The Material Design Icons font compiled into the binary and the names of the icons we use.
// QML draws icons with MdIcon { name: "home" }.
class MdGlyphs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    explicit MdGlyphs(QObject* parent = nullptr) : QObject(parent) {}

    // The font's family, registered from the resources on first use; empty if that failed.
    static QString family();
    // The text that draws the named icon in that family; empty for a name not in the table.
    Q_INVOKABLE static QString glyph(const QString& name);
    static QStringList names();
};

}  // namespace shell
