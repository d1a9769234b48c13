import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Zelvar

// The application window: shows the current screen of ScreenManager with a slide, hosts the
// snackbar and the dialogs that C++ opens.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    title: "Dashboard Zelvar"
    width: 1280
    height: 800
    // The record screen's bar holds its five buttons down to their icons from about 360 on.
    minimumWidth: 400

    Material.theme: Material.Light
    Material.primary: Material.Teal
    Material.accent: Material.Teal
    // Buttons show their texts as written ("Anmelden", "ABBRECHEN"), not upper-cased by the style.
    font.capitalization: Font.MixedCase

    // Screen name -> its view, each created once and kept.
    property var views: ({})
    // Until the new screen's entry has run, which waits for the end of its slide.
    readonly property bool sliding: slideAnimation.running || ScreenManager.entering

    function createView(screen) {
        if (views[screen.name] !== undefined)
            return
        const component = Qt.createComponent(screen.view)
        if (component.status !== Component.Ready) {
            console.error("Ansicht nicht ladbar:", screen.view, component.errorString())
            return
        }
        const view = component.createObject(screenArea, {
            screen: screen,
            objectName: screen.name + "_view",
            width: Qt.binding(() => screenArea.width),
            height: Qt.binding(() => screenArea.height),
            visible: ScreenManager.current === screen.name
        })
        if (view === null) {
            console.error("Ansicht nicht erzeugt:", screen.view)
            return
        }
        views[screen.name] = view
    }

    function slide(from, to, direction) {
        const incoming = to ? views[to.name] : undefined
        const outgoing = from ? views[from.name] : undefined
        slideAnimation.complete()
        for (const name in views)
            views[name].visible = false
        if (incoming === undefined) {
            ScreenManager.slideFinished(to)
            return
        }
        incoming.visible = true
        incoming.x = 0
        if (outgoing === undefined || outgoing === incoming) {
            ScreenManager.slideFinished(to)
            return
        }
        // Keys must not reach a field of the screen that slides away.
        incoming.forceActiveFocus()
        outgoing.visible = true
        const sign = direction === "right" ? -1 : 1
        slideAnimation.outgoing = outgoing
        slideAnimation.incoming = incoming
        slideAnimation.outgoingTo = -sign * screenArea.width
        slideAnimation.incomingFrom = sign * screenArea.width
        slideAnimation.screen = to
        slideAnimation.restart()
    }

    Item {
        id: screenArea
        objectName: "screenArea"
        anchors.fill: parent
        clip: true
    }

    ParallelAnimation {
        id: slideAnimation
        property Item outgoing
        property Item incoming
        property real outgoingTo
        property real incomingFrom
        property var screen
        onFinished: {
            if (outgoing) {
                outgoing.visible = false
                outgoing.x = 0
            }
            ScreenManager.slideFinished(screen)
        }
        NumberAnimation {
            target: slideAnimation.outgoing
            property: "x"
            from: 0
            to: slideAnimation.outgoingTo
            duration: 400
            easing.type: Easing.OutQuad
        }
        NumberAnimation {
            target: slideAnimation.incoming
            property: "x"
            from: slideAnimation.incomingFrom
            to: 0
            duration: 400
            easing.type: Easing.OutQuad
        }
    }

    Connections {
        target: ScreenManager
        function onScreenAdded(screen) { window.createView(screen) }
        function onSwitched(from, to, direction) { window.slide(from, to, direction) }
    }

    Connections {
        target: DialogHost
        function onOpenRequested(dialog, view) {
            const component = Qt.createComponent(view)
            if (component.status !== Component.Ready) {
                console.error("Dialog nicht ladbar:", view, component.errorString())
                dialog.dismiss()
                return
            }
            const popup = component.createObject(window.contentItem, { dialog: dialog })
            if (popup === null) {
                dialog.dismiss()
                return
            }
            popup.open()
        }
    }

    Connections {
        target: Snackbar
        function onShown(text) {
            snackbarText.text = text
            snackbar.open()
            snackbarTimer.restart()
        }
    }

    Popup {
        id: snackbar
        objectName: "snackbar"
        x: (window.width - width) / 2
        y: window.height - height - 16
        width: Math.min(window.width - 32, 600)
        padding: 14
        closePolicy: Popup.NoAutoClose
        Material.elevation: 6
        background: Rectangle {
            color: "#323232"
            radius: 4
        }
        contentItem: Label {
            id: snackbarText
            objectName: "snackbarText"
            color: "white"
            font.pixelSize: 15
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
        }
        Timer {
            id: snackbarTimer
            interval: 3000
            onTriggered: snackbar.close()
        }
    }

    Component.onCompleted: {
        ScreenManager.slideHost = window
        for (const screen of ScreenManager.screens)
            createView(screen)
    }
}
