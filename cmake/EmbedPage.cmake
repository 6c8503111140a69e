# Script mode (cmake -P): writes OUT, a C++ table of every file under DIST, each compressed with
# the brotli program at BROTLI. Paths are served as "/" followed by the path under DIST.
file(GLOB_RECURSE _files RELATIVE "${DIST}" "${DIST}/*")
list(SORT _files)
set(_tmp "${OUT}.br")
set(_arrays "")
set(_entries "")
set(_n 0)
foreach(_f IN LISTS _files)
  if(_f MATCHES "[\"\\\\]")
    message(FATAL_ERROR "page file name ${_f} cannot be embedded")
  endif()
  file(SIZE "${DIST}/${_f}" _original)
  execute_process(COMMAND "${BROTLI}" --quality=11 --stdout "${DIST}/${_f}"
                  OUTPUT_FILE "${_tmp}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${_f}: ${_err}")
  endif()
  file(SIZE "${_tmp}" _size)
  file(READ "${_tmp}" _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
  string(APPEND _arrays "const unsigned char kAsset${_n}[] = {${_bytes}};\n")
  string(APPEND _entries "    {\"/${_f}\", kAsset${_n}, ${_size}, ${_original}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(REMOVE "${_tmp}")

if(_n EQUAL 0)
  set(_table "std::span<const EmbeddedAsset> embedded_assets() { return {}; }")
else()
  set(_table "namespace {\n${_arrays}const EmbeddedAsset kAssets[] = {\n${_entries}};\n}  // namespace\n\nstd::span<const EmbeddedAsset> embedded_assets() { return kAssets; }")
endif()
# Written only when it changed, so an unchanged page costs no recompilation.
file(WRITE "${OUT}.new" "// Generated from ui/dist by cmake/EmbedPage.cmake; do not edit.
#include \"shell/assets.h\"

namespace quillfen::shell {
${_table}
}  // namespace quillfen::shell
")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
