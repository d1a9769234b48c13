# C++ and QML files of src/statistik/ (paths relative to src/).
list(APPEND APP_SOURCES
    statistik/usage.cpp statistik/usage.h
    statistik/statistikscreen.cpp statistik/statistikscreen.h
)
list(APPEND APP_QML
    statistik/StatistikScreen.qml
)
