# The QR list's load of the QR-code file at sign-in; bench/run_record.sh sets it beside Python.
qt_add_executable(bench_record record_bench.cpp)
target_link_libraries(bench_record PRIVATE zelvar_app)
set_target_properties(bench_record PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
