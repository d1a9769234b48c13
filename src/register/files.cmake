# C++ and QML files of src/register/ (paths relative to src/).
list(APPEND APP_SOURCES
    register/residentfile.cpp register/residentfile.h
    register/rv.cpp register/rv.h
    register/card.cpp register/card.h
    register/popups.cpp register/popups.h
    register/mainscreen.cpp register/mainscreen.h
)
list(APPEND APP_QML
    register/MainScreen.qml
    register/Card.qml
    register/RegisterField.qml
    register/AddEntryPopup.qml
    register/EditEntryPopup.qml
    register/MissingDataAlert.qml
    register/FileLockedDialog.qml
)
