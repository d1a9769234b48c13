zelvar_test(test_csv SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_csv.cpp)
