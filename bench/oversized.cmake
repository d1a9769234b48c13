# The register's entry with one oversized field, offscreen: load, rows and the first frame.
qt_add_executable(bench_oversized oversized_bench.cpp)
target_link_libraries(bench_oversized PRIVATE zelvar_guitestsupport benchmark::benchmark)
set_target_properties(bench_oversized PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
