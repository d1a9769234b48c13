zelvar_test(test_http SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http.cpp)
