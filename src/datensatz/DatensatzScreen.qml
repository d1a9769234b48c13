import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// The record screen: the bar with the record's actions, the resident's fields on the left and the
// resident's QR codes on the right.
Item {
    id: root
    required property QtObject screen

    readonly property color teal: Qt.rgba(0, 0.588, 0.533, 1)

    // An action of the screen's own ("Speichern" of the fields, the refresh), run for the press
    // being handled: the rest of that press's double click is not delivered, as in a dialog.
    function act(action) {
        DialogHost.startAction()
        action()
    }

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    ColumnLayout {
        objectName: "outer_layout"
        anchors.fill: parent
        spacing: 0

        // The two groups of the bar at its ends; when the window is too narrow for both, their
        // buttons give up width alike (RecordButton), so that no group covers the other.
        RowLayout {
            objectName: "float_layout"
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            spacing: 0

            RowLayout {
                objectName: "button_layout_left"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 10
                spacing: 20

                RecordButton {
                    objectName: "back_button"
                    iconName: "arrow-left"
                    text: "zur Übersicht"
                    onPressed: root.screen.go_back()
                }
                RecordButton {
                    objectName: "edit_data_button"
                    iconName: "pencil"
                    text: "Datensatz bearbeiten"
                    onPressed: root.screen.edit_data()
                }
            }

            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 20
            }

            RowLayout {
                objectName: "button_layout_right"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.rightMargin: 10
                spacing: 20

                RecordButton {
                    objectName: "generate_pdf_button"
                    iconName: "file-pdf-box"
                    text: "PDF erstellen"
                    onPressed: root.screen.generate_pdf()
                }
                RecordButton {
                    objectName: "create_qr_button"
                    iconName: "qrcode"
                    text: "QR-Code erstellen"
                    onPressed: root.screen.create_qr_code_dialog()
                }
                RecordButton {
                    objectName: "refresh_qr_button"
                    iconName: "refresh"
                    text: "QR-Code aktualisieren"
                    onPressed: root.act(() => root.screen.refresh_qr_status())
                }
            }
        }

        RowLayout {
            id: mainLayout
            objectName: "main_layout"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 0

            // The fields take 0.4 parts of the width, the QR list 1 part.
            Flickable {
                objectName: "details_area"
                Layout.preferredWidth: mainLayout.width * 0.4 / 1.4
                Layout.fillHeight: true
                contentHeight: detailsGrid.height + 20
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                // Two columns of equal width, one row per field; in edit mode the values are
                // text fields and a row with "Abbrechen" and "Speichern" follows.
                Column {
                    id: detailsGrid
                    objectName: "details_grid"
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 20

                    readonly property real columnWidth: (width - 30) / 2

                    Repeater {
                        model: root.screen.details
                        delegate: Row {
                            id: detailRow
                            required property var modelData
                            required property int index
                            spacing: 30
                            height: root.screen.edit_mode ? 40 : 30

                            Label {
                                objectName: "key_label_" + detailRow.index
                                width: detailsGrid.columnWidth
                                height: parent.height
                                text: detailRow.modelData.key + ":"
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                font.pixelSize: 16
                            }
                            Label {
                                objectName: "value_label_" + detailRow.index
                                visible: !root.screen.edit_mode
                                width: detailsGrid.columnWidth
                                height: parent.height
                                text: detailRow.modelData.shown
                                textFormat: Text.PlainText
                                horizontalAlignment: Text.AlignLeft
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                font.pixelSize: 16
                            }
                            Loader {
                                active: root.screen.edit_mode
                                visible: active
                                width: detailsGrid.columnWidth
                                height: parent.height
                                sourceComponent: TextField {
                                    objectName: "value_input_" + detailRow.index
                                    topPadding: 8
                                    bottomPadding: 8
                                    leftPadding: 10
                                    rightPadding: 10
                                    text: detailRow.modelData.value
                                    selectByMouse: true
                                    background: Rectangle {
                                        radius: 4
                                        color: "transparent"
                                        border.width: parent.activeFocus ? 2 : 1
                                        border.color: parent.activeFocus ? root.teal : "#9e9e9e"
                                    }
                                    onTextChanged: root.screen.set_edit_text(detailRow.index, text)
                                }
                            }
                        }
                    }

                    Item {
                        visible: root.screen.edit_mode
                        width: detailsGrid.width
                        height: 40
                        Button {
                            objectName: "cancel_button"
                            width: Math.min(implicitWidth, detailsGrid.columnWidth)
                            height: 40
                            text: "Abbrechen"
                            highlighted: true
                            onPressed: root.screen.cancel_edit()
                        }
                        Button {
                            objectName: "save_button"
                            x: detailsGrid.columnWidth + 30
                            width: Math.min(implicitWidth, detailsGrid.columnWidth)
                            height: 40
                            text: "Speichern"
                            highlighted: true
                            onPressed: root.act(() => root.screen.save_details())
                        }
                    }
                }
            }

            ListView {
                id: qrList
                objectName: "qr_rv"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.screen.qr_rv
                reuseItems: true
                spacing: 0
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: QRCard {
                    width: ListView.view.width
                    height: 120
                    rv: root.screen.qr_rv
                    onEditRequested: uuid => root.screen.collector_edit.open_edit_dialog(uuid)
                }
            }
        }
    }
}
