# C++ and QML files of src/sidebar/ (paths relative to src/).
list(APPEND APP_SOURCES
    sidebar/sidebar.cpp sidebar/sidebar.h
)
list(APPEND APP_QML
    sidebar/Sidebar.qml
)
