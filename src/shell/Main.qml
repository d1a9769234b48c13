import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: window
    title: "Dashboard Zelvar"
    visible: true
    width: 1280
    height: 800
}
