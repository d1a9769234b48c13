# C++ and QML files of src/shell/ (paths relative to src/).
list(APPEND APP_SOURCES
    shell/loginapp.cpp shell/loginapp.h
    shell/loginscreen.cpp shell/loginscreen.h
    shell/readconfig.cpp shell/readconfig.h
    shell/settingsdialog.cpp shell/settingsdialog.h
    shell/exitdialog.cpp shell/exitdialog.h
    shell/workingscreens.cpp shell/workingscreens.h
    shell/migration.cpp shell/migration.h
    shell/releasecheck.cpp shell/releasecheck.h
    shell/updatedialog.cpp shell/updatedialog.h
    shell/mdglyphs.cpp shell/mdglyphs.h
)
list(APPEND APP_QML
    shell/Main.qml
    shell/LoginScreen.qml
    shell/SettingsDialog.qml
    shell/ExitDialog.qml
    shell/UpdateDialog.qml
    shell/MdIcon.qml
)
