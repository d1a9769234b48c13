zelvar_test(tst_replacementfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_replacementfile.cpp)
