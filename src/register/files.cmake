# C++ and QML files of src/register/ (paths relative to src/).
