# C++ and QML files of src/statistik/ (paths relative to src/).
