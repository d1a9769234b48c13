import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// The statistics: sidebar, then the table of used codes per month with the total.
Item {
    id: root
    required property QtObject screen

    readonly property int columnWidth: 240
    readonly property int headerHeight: 56
    readonly property int rowHeight: 52
    readonly property color dividerColor: "#e0e0e0"

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    RowLayout {
        objectName: "main_layout"
        anchors.fill: parent
        spacing: 0

        Sidebar {
            sidebar: root.screen.sidebar
            Layout.fillHeight: true
        }

        ColumnLayout {
            objectName: "data_layout"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 0

            // Elevation 0: a flat table on a hairline frame.
            Rectangle {
                objectName: "data_table"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "white"
                radius: 4
                border.color: root.dividerColor
                border.width: 1
                clip: true

                Column {
                    anchors.fill: parent
                    anchors.margins: 1

                    Row {
                        objectName: "data_table_header"
                        height: root.headerHeight
                        Repeater {
                            model: root.screen.columns
                            delegate: Label {
                                required property string modelData
                                width: root.columnWidth
                                height: root.headerHeight
                                leftPadding: 16
                                rightPadding: 16
                                verticalAlignment: Text.AlignVCenter
                                text: modelData
                                textFormat: Text.PlainText
                                font.pixelSize: 14
                                font.weight: Font.Medium
                                color: Material.secondaryTextColor
                                elide: Text.ElideRight
                            }
                        }
                    }

                    // The table scrolls when the window is too low for its thirteen rows.
                    Flickable {
                        objectName: "data_table_rows"
                        width: parent.width
                        height: parent.height - root.headerHeight
                        contentHeight: tableRows.height
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}

                        Column {
                            id: tableRows
                            width: parent.width

                            Repeater {
                                model: root.screen.rows
                                delegate: Item {
                                    id: tableRow
                                    required property var modelData
                                    required property int index
                                    objectName: "data_table_row_" + index
                                    width: tableRows.width
                                    height: root.rowHeight

                                    Rectangle {
                                        width: parent.width
                                        height: 1
                                        color: root.dividerColor
                                    }
                                    Row {
                                        anchors.fill: parent
                                        Label {
                                            objectName: "monat_" + tableRow.index
                                            width: root.columnWidth
                                            height: parent.height
                                            leftPadding: 16
                                            rightPadding: 16
                                            verticalAlignment: Text.AlignVCenter
                                            text: tableRow.modelData.monat
                                            textFormat: Text.PlainText
                                            font.pixelSize: 14
                                            elide: Text.ElideRight
                                        }
                                        Label {
                                            objectName: "verwendet_" + tableRow.index
                                            width: root.columnWidth
                                            height: parent.height
                                            leftPadding: 16
                                            rightPadding: 16
                                            verticalAlignment: Text.AlignVCenter
                                            text: tableRow.modelData.verwendet
                                            textFormat: Text.PlainText
                                            font.pixelSize: 14
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
