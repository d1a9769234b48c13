# The certificate of 50 pages; bench/run_certificate.sh sets it beside the qpdf command line.
qt_add_executable(bench_certificate certificate_bench.cpp)
target_link_libraries(bench_certificate PRIVATE zelvar_app benchmark::benchmark)
set_target_properties(bench_certificate PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
