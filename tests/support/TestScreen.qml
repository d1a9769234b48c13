import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zelvar

Item {
    id: root
    required property QtObject screen

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Sidebar {
            sidebar: root.screen.sidebar
            Layout.fillHeight: true
        }
        Label {
            objectName: "caption_" + root.screen.name
            text: root.screen.name
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
