# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, for
# std::thread and std::mutex):
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_quillfen_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quillfen_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quillfen_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_quillfen_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_quillfen_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
