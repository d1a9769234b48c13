import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A text field whose hint stays readable above the text once the field holds some.
TextField {
    id: field
    property string hint

    placeholderText: hint
    selectByMouse: true

    Label {
        text: field.hint
        textFormat: Text.PlainText
        visible: field.length > 0
        y: -height + 2
        x: field.leftPadding
        font.pixelSize: 11
        color: field.activeFocus ? field.Material.accentColor : field.Material.hintTextColor
    }
}
