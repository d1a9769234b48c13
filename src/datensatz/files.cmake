# C++ and QML files of src/datensatz/ (paths relative to src/).
list(APPEND APP_SOURCES
    datensatz/certificate.cpp datensatz/certificate.h
    datensatz/pdfoptions.cpp datensatz/pdfoptions.h
)
list(APPEND APP_QML
    datensatz/PdfOptionsDialog.qml
)
