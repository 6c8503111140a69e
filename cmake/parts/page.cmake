# Compiles the page (ui/) into the shell, each file of its build Brotli-compressed, and the window's
# 32 x 32 RGBA icon. With the page's packages installed (scripts/setup), the build runs the page
# build itself whenever a page source or a build setting it shows changed (the default gateway, as
# VITE_DEFAULT_GATEWAY); without them it embeds what ui/dist holds.
find_program(QUILLFEN_BROTLI brotli REQUIRED)

set(_quillfen_ui "${CMAKE_SOURCE_DIR}/ui")
set(_quillfen_dist "${_quillfen_ui}/dist")
set(_quillfen_page_cpp "${CMAKE_BINARY_DIR}/generated/shell/page_assets.cpp")
# The fuzz build reaches no page: it embeds what ui/dist holds and never builds it.
if(EXISTS "${_quillfen_ui}/node_modules/.bin/vite" AND NOT QUILLFEN_FUZZ)
  find_program(QUILLFEN_NPM npm REQUIRED)
  file(GLOB_RECURSE _quillfen_page_inputs CONFIGURE_DEPENDS
       "${_quillfen_ui}/src/*" "${_quillfen_ui}/public/*")
  list(APPEND _quillfen_page_inputs "${_quillfen_ui}/index.html" "${_quillfen_ui}/package.json"
       "${_quillfen_ui}/package-lock.json" "${_quillfen_ui}/vite.config.ts" "${_quillfen_ui}/tsconfig.json")
  # The build settings the page shows reach its build as Vite variables (import.meta.env); the
  # file changes only when a value does, so a new value builds the page again.
  set(_quillfen_page_settings "${CMAKE_BINARY_DIR}/generated/shell/page_settings.txt")
  file(WRITE "${_quillfen_page_settings}.new" "VITE_DEFAULT_GATEWAY=${QUILLFEN_DEFAULT_GATEWAY}\n")
  file(COPY_FILE "${_quillfen_page_settings}.new" "${_quillfen_page_settings}" ONLY_IF_DIFFERENT)
  file(REMOVE "${_quillfen_page_settings}.new")
  set(_quillfen_page_stamp "${CMAKE_BINARY_DIR}/generated/shell/page.stamp")
  add_custom_command(
    OUTPUT "${_quillfen_page_stamp}"
    COMMAND "${CMAKE_COMMAND}" -E env "VITE_DEFAULT_GATEWAY=${QUILLFEN_DEFAULT_GATEWAY}"
            "${QUILLFEN_NPM}" run --silent build
    COMMAND "${CMAKE_COMMAND}" -E touch "${_quillfen_page_stamp}"
    WORKING_DIRECTORY "${_quillfen_ui}"
    DEPENDS ${_quillfen_page_inputs} "${_quillfen_page_settings}"
    COMMENT "Building the page"
    VERBATIM)
  set(_quillfen_page_deps "${_quillfen_page_stamp}")
else()
  file(GLOB_RECURSE _quillfen_page_deps CONFIGURE_DEPENDS "${_quillfen_dist}/*")
  if(NOT EXISTS "${_quillfen_dist}/index.html" AND NOT QUILLFEN_FUZZ)
    message(WARNING "The page is not built and its packages are not installed: run scripts/setup, then "
                    "scripts/build. Without the page the window has nothing to show and the program stops at start-up.")
  endif()
endif()
add_custom_command(
  OUTPUT "${_quillfen_page_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DDIST=${_quillfen_dist}" "-DOUT=${_quillfen_page_cpp}" "-DBROTLI=${QUILLFEN_BROTLI}"
          -P "${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake"
  DEPENDS ${_quillfen_page_deps} "${CMAKE_SOURCE_DIR}/cmake/EmbedPage.cmake"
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
