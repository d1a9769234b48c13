# C++ and QML files of src/sharedscreen/ (paths relative to src/).
