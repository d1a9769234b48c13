import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Zelvar

// The register: sidebar, search bar with the seven search fields and the add button, the list.
FocusScope {
    id: root
    required property QtObject screen
    readonly property var rv: root.screen ? root.screen.rv : null

    // Keys go only to the screen that is shown: a hidden field keeps the keyboard otherwise
    // (the sign-in's password field would sign in again on Enter, a search field would filter).
    readonly property bool shown: root.screen !== null && ScreenManager.current === root.screen.name
    function takeKeys() {
        if (root.shown && root.visible)
            root.forceActiveFocus()
        else if (!root.shown && root.activeFocus)
            root.focus = false
    }
    onShownChanged: root.takeKeys()
    onVisibleChanged: root.takeKeys()

    Rectangle {
        anchors.fill: parent
        color: "white"
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        // A screen whose construction failed stays empty.
        visible: root.screen.built

        Sidebar {
            sidebar: root.screen.sidebar
            Layout.fillHeight: true
        }

        ColumnLayout {
            objectName: "main_layout"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 20
            spacing: 0

            RowLayout {
                objectName: "search_bar_layout"
                Layout.fillWidth: true
                Layout.preferredHeight: root.screen.search_bar_height
                Layout.maximumHeight: root.screen.search_bar_height
                spacing: 10

                Repeater {
                    model: root.rv ? root.rv.columns : []
                    delegate: RegisterField {
                        required property string modelData
                        required property int index
                        objectName: "search_" + modelData
                        hint: "Suche " + modelData + "..."
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        Layout.preferredHeight: 50
                        Layout.alignment: Qt.AlignVCenter
                        onTextChanged: root.rv.set_search_text(index, text)
                    }
                }

                Item {
                    objectName: "button_box"
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    Layout.alignment: Qt.AlignVCenter

                    ToolButton {
                        objectName: "add_button"
                        anchors.centerIn: parent
                        width: 48
                        height: 48
                        padding: 0
                        contentItem: MdIcon {
                            name: "plus-circle-outline"
                            size: 44
                            color: Material.foreground
                        }
                        onClicked: {
                            // The rest of a double click must not close the dialog it opens.
                            DialogHost.startAction()
                            root.screen.open_popup()
                        }
                    }
                }
            }

            ListView {
                id: list
                objectName: "rv"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.rv
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}
                delegate: Card {
                    width: ListView.view.width
                    height: 50
                    rv: root.rv
                }
            }
        }
    }

    // The list's context menu, opened by a right click at the row.
    Popup {
        id: menu
        objectName: "rv_menu"
        padding: 0
        width: 4 * 56
        modal: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        ItemDelegate {
            objectName: "menu_bearbeiten"
            width: menu.width
            height: 56
            text: "Bearbeiten"
            onReleased: {
                if (root.rv.menu_callback(text))
                    menu.close()
            }
        }
    }

    Component.onCompleted: {
        if (root.rv)
            root.rv.menu = menu
        root.takeKeys()
    }

    Connections {
        target: root.rv
        function onMenu_requested(caller) {
            const at = caller.mapToItem(root, caller.press_pos.x, caller.press_pos.y)
            menu.x = Math.min(at.x, root.width - menu.width)
            menu.y = Math.min(at.y, root.height - 56)
            menu.open()
        }
    }
}
