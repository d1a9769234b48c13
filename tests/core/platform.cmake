# Both run as GUI applications (offscreen): the save dialog and the UI lock need one.
zelvar_test(test_platform SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_platform.cpp LIBS Qt6::Gui Qt6::Quick)
zelvar_test(test_wait SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_wait.cpp LIBS Qt6::Gui Qt6::Quick)
