zelvar_test(test_pyrepr SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_pyrepr.cpp)
