# Installing a release archive of 5 000 or 20 000 files; bench/run_updater.sh sets it beside
# unzip, cp, rm and sync.
qt_add_executable(bench_updater updater_bench.cpp)
target_link_libraries(bench_updater PRIVATE zelvar_updater)
set_target_properties(bench_updater PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
