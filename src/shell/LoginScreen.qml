import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// The sign-in screen. The box stays 700 x 250 and centred; its content runs on below it.
Item {
    id: root
    required property QtObject screen

    // One sign-in per press that the user means: the rest of a double click is not delivered.
    function signIn() {
        DialogHost.startAction()
        LoginApp.login(usernameEntry.text, passwordEntry.text)
    }

    Item {
        id: box
        width: 700
        height: 250
        anchors.centerIn: parent

        Column {
            x: 24
            y: 24
            width: box.width - 48
            spacing: 12

            Image {
                objectName: "logo"
                width: 200
                height: 200
                anchors.horizontalCenter: parent.horizontalCenter
                source: LoginApp.asset("res/img/logo.png")
                fillMode: Image.PreserveAspectFit
            }

            HintTextField {
                id: usernameEntry
                objectName: "username_entry"
                width: 300
                height: 30
                topPadding: 4
                bottomPadding: 6
                anchors.horizontalCenter: parent.horizontalCenter
                hint: "Benutzername eingeben"
                text: root.screen.username
                onTextEdited: root.screen.username = text
            }

            HintTextField {
                id: passwordEntry
                objectName: "password_entry"
                width: 300
                height: 30
                topPadding: 4
                bottomPadding: 6
                anchors.horizontalCenter: parent.horizontalCenter
                hint: "Passwort eingeben"
                echoMode: TextInput.Password
                onAccepted: root.signIn()
            }

            Row {
                width: 300
                height: 40
                anchors.horizontalCenter: parent.horizontalCenter

                Item {
                    width: 100
                    height: 40
                    CheckBox {
                        objectName: "remember_username"
                        anchors.centerIn: parent
                        checked: root.screen.remember
                        onToggled: root.screen.remember = checked
                    }
                }
                Label {
                    width: 200
                    height: 40
                    text: "Benutzername merken"
                    verticalAlignment: Text.AlignVCenter
                }
            }

            Item {
                width: 300
                height: 40
                anchors.horizontalCenter: parent.horizontalCenter

                Button {
                    objectName: "login_button"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Anmelden"
                    highlighted: true
                    onPressed: root.signIn()
                }
            }
        }
    }

    RoundButton {
        objectName: "settings_button"
        anchors.top: parent.top
        anchors.right: parent.right
        flat: true
        padding: 4
        contentItem: MdIcon {
            name: "cog-box"
            size: 44
        }
        onReleased: LoginApp.open_settings_popup()
    }

    Connections {
        target: root.screen
        function onFocusRequested(id) {
            if (id === "password_entry")
                passwordEntry.forceActiveFocus()
            else if (id === "username_entry")
                usernameEntry.forceActiveFocus()
        }
    }
}
