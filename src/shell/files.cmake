# C++ and QML files of src/shell/ (paths relative to src/).
list(APPEND APP_SOURCES
)
list(APPEND APP_QML
    shell/Main.qml
)
