# The Windows build: the platform facades on the Win32 API, and their contract tests as one
# program, platform_contract_tests.exe. The window (a WebView2 host) is not part of it.
# Everything is linked statically, so the program runs without any mingw DLL beside it.

set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")

# {fmt} and nlohmann-json are header-only here. Their Debian headers live in /usr/include, which
# must not be searched as a whole: it holds the Linux system headers.
set(_quillfen_third_party "${CMAKE_BINARY_DIR}/third_party")
file(MAKE_DIRECTORY "${_quillfen_third_party}")
foreach(_dir IN ITEMS fmt nlohmann)
  if(NOT EXISTS "${_quillfen_third_party}/${_dir}")
    file(CREATE_LINK "/usr/include/${_dir}" "${_quillfen_third_party}/${_dir}" SYMBOLIC)
  endif()
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE _quillfen_checked_sources CONFIGURE_DEPENDS src/*.cpp src/*.h)
add_custom_command(
  OUTPUT "${CMAKE_BINARY_DIR}/generated/layers.stamp"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/cmake/check_layers.py" "${CMAKE_SOURCE_DIR}/src"
  COMMAND "${CMAKE_COMMAND}" -E touch "${CMAKE_BINARY_DIR}/generated/layers.stamp"
  DEPENDS ${_quillfen_checked_sources} "${CMAKE_SOURCE_DIR}/cmake/check_layers.py"
  COMMENT "Checking the layers' includes"
  VERBATIM)
add_custom_target(quillfen_layer_check DEPENDS "${CMAKE_BINARY_DIR}/generated/layers.stamp")

# What the facades and the user-environment step need of support/.
add_library(quillfen_support STATIC src/support/text.cpp src/support/case_table.cpp src/support/json.cpp)
target_include_directories(quillfen_support PUBLIC src)
target_include_directories(quillfen_support SYSTEM PUBLIC "${_quillfen_third_party}")
target_compile_definitions(quillfen_support PUBLIC FMT_HEADER_ONLY UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                                                   _WIN32_WINNT=0x0A00)
add_dependencies(quillfen_support quillfen_layer_check)
quillfen_warnings(quillfen_support)

file(GLOB _quillfen_platform_sources CONFIGURE_DEPENDS src/platform/*.cpp)
list(FILTER _quillfen_platform_sources EXCLUDE REGEX "_linux\\.cpp$")
add_library(quillfen_platform STATIC ${_quillfen_platform_sources})
target_link_libraries(quillfen_platform PUBLIC quillfen_support shell32 ole32 advapi32 user32)
add_dependencies(quillfen_platform quillfen_layer_check)
quillfen_warnings(quillfen_platform)

# Above the facades, only the user-environment step of the automatic configuration (with the
# error type and folders it uses), whose tests then run against the real registry too.
add_library(quillfen_environment_step STATIC src/core/error.cpp src/core/folders.cpp src/setup/user_env.cpp)
target_link_libraries(quillfen_environment_step PUBLIC quillfen_platform)
quillfen_warnings(quillfen_environment_step)

# GoogleTest from Debian's sources, built for this target.
set(_quillfen_gtest /usr/src/googletest/googletest)
add_library(quillfen_gtest STATIC ${_quillfen_gtest}/src/gtest-all.cc)
target_include_directories(quillfen_gtest SYSTEM PUBLIC ${_quillfen_gtest}/include)
target_include_directories(quillfen_gtest PRIVATE ${_quillfen_gtest})

# The contract tests are the same sources the Linux build runs; the helpers that must differ have
# one file per system.
file(GLOB _quillfen_contract_tests CONFIGURE_DEPENDS tests/unit/platform/*_contract_test.cpp
     tests/unit/platform/*_test_windows.cpp tests/unit/setup/user_env_contract_test.cpp)
file(GLOB _quillfen_contract_support CONFIGURE_DEPENDS tests/support/platform_*.cpp)
list(FILTER _quillfen_contract_support EXCLUDE REGEX "_linux\\.cpp$")
add_executable(platform_contract_tests ${_quillfen_contract_tests} ${_quillfen_contract_support})
target_include_directories(platform_contract_tests PRIVATE tests)
target_link_libraries(platform_contract_tests PRIVATE quillfen_environment_step quillfen_gtest)
quillfen_warnings(platform_contract_tests)
