import QtQuick
import QtQuick.Controls.Material
import Zelvar

// A Material Design icon by name (see MdGlyphs for the names), `size` logical pixels square.
Item {
    id: root

    property string name
    property real size: 24
    property color color: Material.foreground

    implicitWidth: size
    implicitHeight: size

    Text {
        anchors.centerIn: parent
        text: MdGlyphs.glyph(root.name)
        color: root.color
        font.family: MdGlyphs.family
        font.pixelSize: root.size
    }
}
