import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
    id: window

    required property QtObject screen

    width: 800
    height: 600
    visible: true
    title: "Updater"
    Material.theme: Material.Light
    Material.primary: Material.Teal
    Material.accent: Material.Teal

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            objectName: "status_label"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: window.screen.status_text
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            // A failure's message runs across the whole width; it keeps clear of the edges.
            leftPadding: 16
            rightPadding: 16
            font.pixelSize: 16
        }

        // The bar fills its whole 40 px height, track and progress alike.
        ProgressBar {
            id: bar

            objectName: "progress_bar"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            from: 0
            to: 100
            value: window.screen.progress_value
            padding: 0

            background: Rectangle {
                color: Qt.rgba(0, 0, 0, 0.12)
            }
            contentItem: Item {
                Rectangle {
                    width: bar.visualPosition * parent.width
                    height: parent.height
                    color: bar.Material.primary
                }
            }
        }
    }
}
