import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A dialog's button row: the buttons right-aligned, in the order they are declared.
Item {
    id: footer
    default property alias buttons: row.data

    implicitWidth: row.implicitWidth + 32
    implicitHeight: row.implicitHeight + 16

    RowLayout {
        id: row
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.top: parent.top
        spacing: 8
    }
}
