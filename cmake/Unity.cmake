# Batched ("unity") compiles: a target's own files under src/ and tests/, QUILLFEN_UNITY_BATCH at a
# time, each batch one generated file of #include lines. The test files spend most of their compile
# in the same heavy headers (GoogleTest, nlohmann-json, cpp-httplib, fmt); a batch parses them once,
# and a whole build takes well under half the time. The batches name their files relative to the
# source folder (CMake's own UNITY_BUILD names them by absolute path), so that ccache finds what
# another clone compiled. scripts/test turns both options on, the libraries in every build but the
# normal one: that one keeps compiling each file on its own, so a file that lacks an include fails.
option(QUILLFEN_UNITY_TESTS "Compile the test programs' files in batches" OFF)
option(QUILLFEN_UNITY_LIBRARIES "Compile the layer libraries' files in batches" OFF)
set(QUILLFEN_UNITY_BATCH 16 CACHE STRING "Files per batch of a batched compile")

function(quillfen_unity target)
  if(QUILLFEN_UNITY_BATCH LESS 1)
    message(FATAL_ERROR "QUILLFEN_UNITY_BATCH is ${QUILLFEN_UNITY_BATCH}; a batch holds one file or more")
  endif()
  get_target_property(_sources ${target} SOURCES)
  set(_batched "")
  foreach(_source IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE _path)
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_path}")
    get_source_file_property(_skip "${_path}" SKIP_UNITY_BUILD_INCLUSION)
    if(_rel MATCHES "^(src|tests)/.*\\.cpp$" AND NOT _skip)
      list(APPEND _batched "${_path}")
    endif()
  endforeach()
  list(LENGTH _batched _count)
  set(_first 0)
  while(_first LESS _count)
    list(SUBLIST _batched ${_first} ${QUILLFEN_UNITY_BATCH} _batch)
    set(_lines "")
    foreach(_path IN LISTS _batch)
      file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_path}")
      string(APPEND _lines "#include \"${_rel}\"\n")
    endforeach()
    math(EXPR _index "${_first} / ${QUILLFEN_UNITY_BATCH}")
    set(_file "${CMAKE_BINARY_DIR}/unity/${target}/batch_${_index}.cpp")
    file(CONFIGURE OUTPUT "${_file}" CONTENT "${_lines}" @ONLY)
    target_sources(${target} PRIVATE "${_file}")
    math(EXPR _first "${_first} + ${QUILLFEN_UNITY_BATCH}")
  endwhile()
  set_source_files_properties(${_batched} PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  # gcc: subobject-linkage guards headers whose classes use a file's own types, and in a batch every
  # file is an included one; null-dereference misfires in the standard library's and nlohmann-json's
  # code once a batch inlines more of it. The normal build, one file at a time, keeps both.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage -Wno-null-dereference>)
endfunction()
