# config.ini reader and writer. ini.cpp, the repr of its error texts (with the UTF-8 decoder it
# uses) and the file replacement of its writer (with the checked open it may reach a folder
# through) are compiled in directly so that only they are instrumented.
add_executable(fuzz_ini ${CMAKE_CURRENT_LIST_DIR}/fuzz_ini.cpp ${PROJECT_SOURCE_DIR}/src/core/ini.cpp
               ${PROJECT_SOURCE_DIR}/src/core/logtext.cpp ${PROJECT_SOURCE_DIR}/src/core/utf8.cpp
               ${PROJECT_SOURCE_DIR}/src/core/replacementfile.cpp
               ${PROJECT_SOURCE_DIR}/src/core/regularfile.cpp)
target_include_directories(fuzz_ini PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(fuzz_ini PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_options(fuzz_ini PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fuzz_ini PRIVATE Qt6::Core)
# References make the dialect's costly inputs: the dictionary leads the mutations to them, and an
# input that takes seconds is a fault.
set(fuzz_ini_args -dict=${CMAKE_CURRENT_LIST_DIR}/ini.dict -timeout=10)
