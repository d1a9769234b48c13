# config.ini dialect, the configuration defaults and the error log.
zelvar_test(test_ini SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ini.cpp)
zelvar_test(test_config SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_config.cpp)
zelvar_test(test_errorlog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_errorlog.cpp)
