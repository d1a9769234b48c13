import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// A filled, rounded button of the record screen's bar: icon before the text, as wide as both.
Button {
    id: control
    property string iconName

    y: 10
    height: 40
    topInset: 0
    bottomInset: 0
    highlighted: true
    leftPadding: 16
    rightPadding: 20

    background: Rectangle {
        radius: height / 2
        color: control.down ? Qt.darker(control.Material.primary, 1.15) : control.Material.primary
        opacity: control.enabled ? 1 : 0.5
    }
    contentItem: Row {
        spacing: 8
        MdIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: 20
            color: "white"
        }
        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            color: "white"
            font.pixelSize: 14
            font.weight: Font.Medium
        }
    }
}
