# Embeds Debian's Mozilla root bundle so TLS never depends on the store of the machine it runs on.
set(QUILLFEN_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH
    "PEM bundle of trusted roots compiled into the HTTP client")
if(NOT EXISTS "${QUILLFEN_CA_BUNDLE}")
  message(FATAL_ERROR "CA bundle ${QUILLFEN_CA_BUNDLE} not found (Debian package ca-certificates)")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QUILLFEN_CA_BUNDLE}")

file(READ "${QUILLFEN_CA_BUNDLE}" _quillfen_ca_hex HEX)
string(LENGTH "${_quillfen_ca_hex}" _quillfen_ca_hex_len)
math(EXPR QUILLFEN_CA_ROOTS_SIZE "${_quillfen_ca_hex_len} / 2")
# Line breaks every 24 bytes keep the generated file friendly to editors and diff tools.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\
[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\
[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\
[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\
[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\
[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" _quillfen_ca_hex "${_quillfen_ca_hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _quillfen_ca_bytes "${_quillfen_ca_hex}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/quillfen/ca_roots.cpp" @ONLY CONTENT
"// Generated from @QUILLFEN_CA_BUNDLE@ by cmake/parts/ca_roots.cmake; do not edit.
#include \"support/http/ca_roots.h\"

namespace quillfen::http::detail {
const unsigned char kCaRoots[] = {
@_quillfen_ca_bytes@
};
const std::size_t kCaRootsSize = @QUILLFEN_CA_ROOTS_SIZE@;
}  // namespace quillfen::http::detail
")
unset(_quillfen_ca_hex)
unset(_quillfen_ca_bytes)
list(APPEND QUILLFEN_GENERATED_CORE_SOURCES "${CMAKE_BINARY_DIR}/generated/quillfen/ca_roots.cpp")

# The loopback test servers use cpp-httplib, which Debian ships as a compiled library rather than
# header-only; the test program exists only after this file runs, so the link is deferred.
pkg_check_modules(QUILLFEN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
function(_quillfen_link_test_httplib)
  if(TARGET quillfen_tests AND TARGET PkgConfig::QUILLFEN_HTTPLIB)
    target_link_libraries(quillfen_tests PRIVATE PkgConfig::QUILLFEN_HTTPLIB)
  endif()
endfunction()
cmake_language(DEFER CALL _quillfen_link_test_httplib)
