zelvar_test(test_logtext SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_logtext.cpp)
