# Compiles the page build (ui/dist) into the shell, each file Brotli-compressed, and the window's
# 32 x 32 RGBA icon. scripts/build runs the page build before CMake, so ui/dist is current.
find_program(QUILLFEN_BROTLI brotli REQUIRED)

set(_quillfen_dist "${CMAKE_SOURCE_DIR}/ui/dist")
file(GLOB_RECURSE _quillfen_page_files CONFIGURE_DEPENDS "${_quillfen_dist}/*")
if(NOT EXISTS "${_quillfen_dist}/index.html")
  message(WARNING "ui/dist/index.html is missing: build the page first (scripts/build does it, or "
                  "`npm run build` in ui/). Without it the window has no page and the program stops at start-up.")
endif()
set(_quillfen_page_cpp "${CMAKE_BINARY_DIR}/generated/shell/page_assets.cpp")
add_custom_command(
  OUTPUT "${_quillfen_page_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DDIST=${_quillfen_dist}" "-DOUT=${_quillfen_page_cpp}" "-DBROTLI=${QUILLFEN_BROTLI}"
          -P "${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake"
  DEPENDS ${_quillfen_page_files} "${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake"
  COMMENT "Embedding the page"
  VERBATIM)

set(_quillfen_icon "${CMAKE_SOURCE_DIR}/icons/32x32.rgba")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_quillfen_icon}")
file(SIZE "${_quillfen_icon}" _quillfen_icon_size)
if(NOT _quillfen_icon_size EQUAL 4096)
  message(FATAL_ERROR "icons/32x32.rgba must hold 32 x 32 RGBA pixels (4096 bytes); regenerate it with icons/make_icons.py")
endif()
file(READ "${_quillfen_icon}" _quillfen_icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _quillfen_icon_bytes "${_quillfen_icon_hex}")
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/shell/window_icon.cpp" @ONLY CONTENT
"// Generated from icons/32x32.rgba by cmake/parts/page.cmake; do not edit.
#include \"shell/assets.h\"

namespace quillfen::shell {
namespace {
const unsigned char kIcon[] = {@_quillfen_icon_bytes@};
}  // namespace
std::span<const unsigned char> window_icon_rgba() { return kIcon; }
}  // namespace quillfen::shell
")
unset(_quillfen_icon_hex)
unset(_quillfen_icon_bytes)

list(APPEND QUILLFEN_GENERATED_SHELL_SOURCES "${_quillfen_page_cpp}" "${CMAKE_BINARY_DIR}/generated/shell/window_icon.cpp")
