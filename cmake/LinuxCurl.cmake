# libcurl of the Linux builds. QUILLFEN_LINUX_DEPS is the prefix scripts/linux-deps builds (what
# scripts/build passes): libcurl for HTTP and HTTPS only, linked statically, on Debian's OpenSSL,
# zlib, libidn2 and libpsl, without the libraries Debian's libcurl loads at every start for what
# the program never uses. Left empty (scripts/fuzz, a hand-made build folder), Debian's libcurl.
set(QUILLFEN_LINUX_DEPS "" CACHE PATH "Prefix of the program's own libcurl (scripts/linux-deps prints it); empty: Debian's")
if(NOT QUILLFEN_LINUX_DEPS)
  find_package(CURL REQUIRED)
  return()
endif()
if(NOT EXISTS "${QUILLFEN_LINUX_DEPS}/lib/libcurl.a")
  message(FATAL_ERROR "QUILLFEN_LINUX_DEPS does not name the prefix of the program's libcurl: "
                      "build it with scripts/linux-deps and pass the folder it prints")
endif()
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${QUILLFEN_LINUX_DEPS}/lib/libcurl.a"
  INTERFACE_INCLUDE_DIRECTORIES "${QUILLFEN_LINUX_DEPS}/include"
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;PkgConfig::PSL;PkgConfig::IDN2;ZLIB::ZLIB;Threads::Threads")
