zelvar_test(test_utf8 SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_utf8.cpp)
