zelvar_test(test_displaytext SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_displaytext.cpp)
