# C++ and QML files of src/datensatz/ (paths relative to src/).
list(APPEND APP_SOURCES
    datensatz/recordconfig.cpp datensatz/recordconfig.h
    datensatz/qrcard.cpp datensatz/qrcard.h
    datensatz/qrrecycleview.cpp datensatz/qrrecycleview.h
    datensatz/datensatzscreen.cpp datensatz/datensatzscreen.h
    datensatz/certificate.cpp datensatz/certificate.h
    datensatz/pdfoptions.cpp datensatz/pdfoptions.h
    datensatz/refresh.cpp datensatz/refresh.h
    datensatz/collectoredit.cpp datensatz/collectoredit.h
    datensatz/creation.cpp datensatz/creation.h
)
list(APPEND APP_QML
    datensatz/DatensatzScreen.qml
    datensatz/QRCard.qml
    datensatz/RecordButton.qml
    datensatz/PdfOptionsDialog.qml
    datensatz/CollectorDialog.qml
    datensatz/CreateDialog.qml
)
