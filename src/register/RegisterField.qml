import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// An outlined text field whose hint moves onto the frame once the field holds text.
TextField {
    id: field
    property string hint

    placeholderText: hint
    selectByMouse: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8
    verticalAlignment: TextInput.AlignVCenter

    background: Rectangle {
        color: "transparent"
        radius: 4
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? field.Material.accentColor : field.Material.hintTextColor
    }

    Label {
        visible: field.length > 0
        text: field.hint
        textFormat: Text.PlainText
        x: field.leftPadding - 4
        y: -height / 2
        leftPadding: 4
        rightPadding: 4
        font.pixelSize: 11
        elide: Text.ElideRight
        width: Math.min(implicitWidth, field.width - 2 * field.leftPadding)
        color: field.activeFocus ? field.Material.accentColor : field.Material.hintTextColor
        background: Rectangle { color: field.Material.dialogColor }
    }
}
