# Parses arbitrary bytes; whatever parses must format and parse back to the same rows, and the
# split and the one-field scan must read what parse reads.
# csv.cpp and the UTF-8 decoder it uses are compiled in directly so that they carry the fuzzer's
# instrumentation.
add_executable(fuzz_csv ${CMAKE_CURRENT_LIST_DIR}/fuzz_csv.cpp ${PROJECT_SOURCE_DIR}/src/core/csv.cpp
               ${PROJECT_SOURCE_DIR}/src/core/utf8.cpp
               ${PROJECT_SOURCE_DIR}/src/core/sidebyside.cpp)
target_include_directories(fuzz_csv PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
target_compile_options(fuzz_csv PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_csv PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_csv PRIVATE Qt6::Core Qt6::Concurrent)
