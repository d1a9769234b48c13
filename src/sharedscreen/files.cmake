# C++ and QML files of src/sharedscreen/ (paths relative to src/).
list(APPEND APP_SOURCES
    sharedscreen/screen.cpp sharedscreen/screen.h
    sharedscreen/sharedscreenmanager.cpp sharedscreen/sharedscreenmanager.h
    sharedscreen/resizablescreen.cpp sharedscreen/resizablescreen.h
    sharedscreen/snackbar.cpp sharedscreen/snackbar.h
    sharedscreen/dialogmodel.cpp sharedscreen/dialogmodel.h
    sharedscreen/textfit.cpp sharedscreen/textfit.h
)
list(APPEND APP_QML
    sharedscreen/ModelDialog.qml
    sharedscreen/HintTextField.qml
    sharedscreen/DialogFooter.qml
    sharedscreen/MessageText.qml
    sharedscreen/WordWrapLabel.qml
)
