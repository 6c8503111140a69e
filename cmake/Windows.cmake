# The Windows build's libraries, under the target names the Linux build finds with find_package and
# pkg-config, so that both systems share one definition of every layer (CMakeLists.txt). Everything
# is linked statically: the programs run without any DLL beside them.
#
# QUILLFEN_WINDOWS_DEPS is the prefix scripts/windows-deps builds from Debian's source packages
# (OpenSSL, libcurl, libsodium, libzip, libidn2, libpsl, Brotli, simdjson, zlib, cpp-httplib's header).

set(QUILLFEN_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries (scripts/windows-deps prints it)")
if(NOT EXISTS "${QUILLFEN_WINDOWS_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "QUILLFEN_WINDOWS_DEPS does not name the prefix of the Windows libraries: "
                      "build them with scripts/windows-deps and pass the folder it prints")
endif()

set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")
# The Win32 API in its UTF-16 form only, Windows 10 and later.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# The large test sources hold more sections than the PE object format allows by default.
add_compile_options(-Wa,-mbig-obj)

# One static library of the prefix as an imported target, so that CMake orders the archives on
# the link line by their dependencies; without FILE, only headers, definitions and dependencies.
function(_quillfen_static_lib target)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "FILE" "DEPS;DEFINES")
  if(L_FILE)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${QUILLFEN_WINDOWS_DEPS}/lib/${L_FILE}")
  else()
    add_library(${target} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUILLFEN_WINDOWS_DEPS}/include"
    INTERFACE_LINK_LIBRARIES "${L_DEPS}"
    INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}")
endfunction()

_quillfen_static_lib(ZLIB::ZLIB FILE libz.a)
_quillfen_static_lib(OpenSSL::Crypto FILE libcrypto.a DEPS ws2_32 crypt32 bcrypt user32 advapi32)
_quillfen_static_lib(OpenSSL::SSL FILE libssl.a DEPS OpenSSL::Crypto)
_quillfen_static_lib(PkgConfig::IDN2 FILE libidn2.a)
_quillfen_static_lib(QUILLFEN_PSL FILE libpsl.a DEPS ws2_32)
_quillfen_static_lib(CURL::libcurl FILE libcurl.a DEPS OpenSSL::SSL QUILLFEN_PSL PkgConfig::IDN2 ZLIB::ZLIB ws2_32
                     crypt32 bcrypt wldap32 iphlpapi DEFINES CURL_STATICLIB)
_quillfen_static_lib(PkgConfig::LIBZIP FILE libzip.a DEPS ZLIB::ZLIB advapi32 bcrypt DEFINES ZIP_STATIC)
_quillfen_static_lib(PkgConfig::SODIUM FILE libsodium.a DEPS advapi32 DEFINES SODIUM_STATIC)
_quillfen_static_lib(simdjson::simdjson FILE libsimdjson.a DEFINES SIMDJSON_THREADS_ENABLED=1)
_quillfen_static_lib(QUILLFEN_BROTLICOMMON FILE libbrotlicommon-static.a)
_quillfen_static_lib(PkgConfig::BROTLIDEC FILE libbrotlidec-static.a DEPS QUILLFEN_BROTLICOMMON)
# The test servers: cpp-httplib as one header, on Winsock, with TLS from the same OpenSSL.
_quillfen_static_lib(PkgConfig::HTTPLIB DEPS OpenSSL::SSL ws2_32 crypt32 DEFINES CPPHTTPLIB_OPENSSL_SUPPORT)

# {fmt} and nlohmann-json are header-only here. Their Debian headers live in /usr/include, which
# must not be searched as a whole: it holds the Linux system headers.
set(_quillfen_third_party "${CMAKE_BINARY_DIR}/third_party")
file(MAKE_DIRECTORY "${_quillfen_third_party}")
foreach(_dir IN ITEMS fmt nlohmann)
  if(NOT EXISTS "${_quillfen_third_party}/${_dir}")
    file(CREATE_LINK "/usr/include/${_dir}" "${_quillfen_third_party}/${_dir}" SYMBOLIC)
  endif()
endforeach()
add_library(fmt::fmt INTERFACE IMPORTED GLOBAL)
set_target_properties(fmt::fmt PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_quillfen_third_party}"
                                           INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_quillfen_third_party}")
# The toolchain's posix thread model: std::thread on winpthreads, linked in statically.
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)

# What the platform facades and the shell's services use of the system.
set(QUILLFEN_PLATFORM_SYSTEM_LIBS shell32 ole32 advapi32 user32 userenv)
set(QUILLFEN_SHELL_SYSTEM_LIBS shell32 ole32 user32)

# GoogleTest and GoogleMock from Debian's sources, built for this target.
set(_quillfen_gtest /usr/src/googletest/googletest)
set(_quillfen_gmock /usr/src/googletest/googlemock)
add_library(quillfen_gtest STATIC ${_quillfen_gtest}/src/gtest-all.cc ${_quillfen_gmock}/src/gmock-all.cc)
target_include_directories(quillfen_gtest SYSTEM PUBLIC ${_quillfen_gtest}/include ${_quillfen_gmock}/include)
target_include_directories(quillfen_gtest PRIVATE ${_quillfen_gtest} ${_quillfen_gmock})
add_library(quillfen_gtest_main STATIC ${_quillfen_gtest}/src/gtest_main.cc)
target_link_libraries(quillfen_gtest_main PUBLIC quillfen_gtest)
add_library(GTest::gtest ALIAS quillfen_gtest)
add_library(GTest::gmock ALIAS quillfen_gtest)
add_library(GTest::gtest_main ALIAS quillfen_gtest_main)
