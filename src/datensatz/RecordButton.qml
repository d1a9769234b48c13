import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// A filled, rounded button of the record screen's bar: icon before the text, as wide as both.
// In a narrow window it gives up width down to its icon alone: the text is shortened with "…"
// and then left out, and a tool tip names the button.
Button {
    id: control
    property string iconName

    readonly property int iconSize: 20

    topInset: 0
    bottomInset: 0
    highlighted: true
    leftPadding: 16
    rightPadding: 20

    // 10 below the top of the bar's 50.
    Layout.preferredHeight: 40
    Layout.topMargin: 10
    Layout.alignment: Qt.AlignTop
    // Whole pixels: a layout that rounds the width down would shorten the text by a fraction.
    readonly property real fullWidth: Math.ceil(implicitWidth)

    Layout.fillWidth: true
    Layout.preferredWidth: fullWidth
    Layout.maximumWidth: fullWidth
    // The icon centred with the left padding on both sides.
    Layout.minimumWidth: 2 * leftPadding + iconSize

    ToolTip.visible: hovered && caption.truncated
    ToolTip.text: text

    background: Rectangle {
        radius: height / 2
        color: control.down ? Qt.darker(control.Material.primary, 1.15) : control.Material.primary
        opacity: control.enabled ? 1 : 0.5
    }
    contentItem: Item {
        implicitWidth: icon.implicitWidth + caption.anchors.leftMargin + caption.implicitWidth
        implicitHeight: Math.max(icon.implicitHeight, caption.implicitHeight)

        MdIcon {
            id: icon
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            name: control.iconName
            size: control.iconSize
            color: "white"
        }
        Label {
            id: caption
            objectName: control.objectName + "_text"
            anchors.left: icon.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            // Too narrow for a letter and "…": the icon alone.
            visible: width >= 2 * font.pixelSize
            text: control.text
            color: "white"
            font.pixelSize: 14
            font.weight: Font.Medium
            elide: Text.ElideRight
        }
    }
}
