# The concurrency test drives separately started processes: a forked child would share the
# parent's lock.
qt_add_executable(lockworker ${CMAKE_CURRENT_LIST_DIR}/lockworker.cpp)
target_link_libraries(lockworker PRIVATE zelvar_core Qt6::Core)

zelvar_test(test_filelock SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_filelock.cpp)
add_dependencies(test_filelock lockworker)
