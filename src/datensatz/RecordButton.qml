import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// A filled, rounded button of the record screen's bar: icon before the text.
Button {
    id: control
    property string iconName

    Layout.fillWidth: true
    Layout.preferredWidth: 1
    Layout.preferredHeight: 40
    Layout.alignment: Qt.AlignTop
    Layout.topMargin: 10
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
            elide: Text.ElideRight
            width: Math.min(implicitWidth, control.availableWidth - 28)
        }
    }
}
