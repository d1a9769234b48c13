zelvar_test(test_sharedfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sharedfile.cpp)
