zelvar_test(test_sidebyside SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sidebyside.cpp)
