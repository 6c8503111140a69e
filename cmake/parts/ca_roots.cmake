# Embeds Debian's Mozilla root set so TLS never depends on the store of the machine it runs on.
# Only the certificates the ca-certificates package ships from Mozilla are taken: the machine's
# merged store (/etc/ssl/certs) also holds whatever CAs were added locally, interception CAs
# included, and every binary built there would trust them.
set(QUILLFEN_CA_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of Mozilla's root certificates (*.crt, PEM) compiled into the HTTP client")
file(GLOB _quillfen_ca_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${QUILLFEN_CA_DIR}/*.crt")
if(NOT _quillfen_ca_files)
  message(FATAL_ERROR "No root certificates in ${QUILLFEN_CA_DIR}: install Debian's ca-certificates package "
                      "(apt-get install ca-certificates) or point QUILLFEN_CA_DIR at its mozilla folder")
endif()
list(SORT _quillfen_ca_files)
set(QUILLFEN_CA_BUNDLE "${CMAKE_BINARY_DIR}/generated/quillfen/ca_roots.pem")
set(_quillfen_ca_pem "")
foreach(_file IN LISTS _quillfen_ca_files)
  file(READ "${_file}" _quillfen_ca_one)
  if(NOT _quillfen_ca_one MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${_file} is not a PEM certificate")
  endif()
  string(APPEND _quillfen_ca_pem "${_quillfen_ca_one}")
  if(NOT _quillfen_ca_one MATCHES "\n$")
    string(APPEND _quillfen_ca_pem "\n")
  endif()
endforeach()
file(WRITE "${QUILLFEN_CA_BUNDLE}" "${_quillfen_ca_pem}")
unset(_quillfen_ca_pem)
unset(_quillfen_ca_one)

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
"// Generated from @QUILLFEN_CA_DIR@ by cmake/parts/ca_roots.cmake; do not edit.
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

