# The synchronisation pass and the statistics count; bench/run_service.sh sets them beside
# Python.
qt_add_executable(bench_service service_bench.cpp)
target_link_libraries(bench_service PRIVATE zelvar_app benchmark::benchmark)
set_target_properties(bench_service PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
