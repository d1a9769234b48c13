# C++ and QML files of src/service/ (paths relative to src/).
