# The fuzz build (QUILLFEN_FUZZ, scripts/fuzz): every library compiled with clang's libFuzzer
# instrumentation, AddressSanitizer and UBSan, for the targets of fuzz/, which link the layers'
# libraries like the program does.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz targets need clang's libFuzzer: configure with CMAKE_CXX_COMPILER=clang++-N")
endif()
# libstdc++ 12 offers std::expected only to compilers that announce C++20 concepts in full, which
# clang does not yet do although it compiles it (the same settings as .clang-tidy).
add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
add_compile_options(-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
