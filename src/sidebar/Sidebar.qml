import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Zelvar

// The teal navigation column; place it first in the screen's RowLayout with
// Layout.fillHeight: true.
Rectangle {
    id: bar
    required property QtObject sidebar

    objectName: "sidebar"
    implicitWidth: 72
    color: "#009688"

    Column {
        anchors.fill: parent
        anchors.margins: 8
        spacing: 8

        Repeater {
            model: bar.sidebar ? bar.sidebar.entries : []
            delegate: Column {
                id: entry
                required property var modelData
                width: 56
                height: 72

                Item {
                    width: parent.width
                    height: 56
                    RoundButton {
                        objectName: "sidebar_" + entry.modelData.screen
                        anchors.centerIn: parent
                        width: 56
                        height: 56
                        padding: 0
                        Material.background: "grey"
                        Material.elevation: 6
                        contentItem: MdIcon {
                            name: entry.modelData.icon
                            size: 40
                            color: "white"
                        }
                        onPressed: bar.sidebar.change_screen(entry.modelData.screen)
                    }
                }
                Item {
                    width: parent.width
                    height: 14
                    Label {
                        anchors.centerIn: parent
                        width: 72
                        height: 14
                        text: entry.modelData.text
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        font.pixelSize: 14
                        color: "white"
                    }
                }
            }
        }
    }

    // One device pixel per strip, whatever the scale.
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            objectName: "sidebar_shadow_" + index
            readonly property real strip: 1 / Screen.devicePixelRatio
            x: bar.width - 3 * strip + index * strip
            width: strip
            height: bar.height
            color: Qt.rgba(0, 0, 0, bar.sidebar ? bar.sidebar.shadowOpacity(index) : 0)
        }
    }
}
