# The register's load and search with 100 000 residents; bench/run_register.sh sets them beside
# Python and wc.
qt_add_executable(bench_register register_bench.cpp)
target_link_libraries(bench_register PRIVATE zelvar_app benchmark::benchmark)
set_target_properties(bench_register PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
