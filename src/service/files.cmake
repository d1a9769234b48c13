# C++ and QML files of src/service/ (paths relative to src/).
list(APPEND APP_SOURCES
    service/logging.h
    service/qrpass.cpp
    service/service.cpp
    service/service.h
    service/statusfile.cpp
    service/statusfile.h
)
