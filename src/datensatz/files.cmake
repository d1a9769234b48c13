# C++ and QML files of src/datensatz/ (paths relative to src/).
list(APPEND APP_SOURCES
    datensatz/recordconfig.cpp datensatz/recordconfig.h
    datensatz/qrcard.cpp datensatz/qrcard.h
    datensatz/qrrecycleview.cpp datensatz/qrrecycleview.h
    datensatz/datensatzscreen.cpp datensatz/datensatzscreen.h
    datensatz/certificate.cpp datensatz/certificate.h datensatz/certificateplaces.h
    datensatz/pdfmerge.cpp datensatz/pdfmerge.h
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
# libqpdf's headers need complete types that clang's C++20 library mode checks too early.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_source_files_properties(datensatz/pdfmerge.cpp PROPERTIES COMPILE_OPTIONS "-std=c++17")
endif()
