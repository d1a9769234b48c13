# C++ and QML files of src/sidebar/ (paths relative to src/).
