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
  get_target_property(_sources ${target} SOURCES)
  set(_out "${CMAKE_BINARY_DIR}/unity/${target}")
  set(_batched "")
  set(_batch "")
  set(_count 0)
  set(_index 0)
  foreach(_source IN LISTS _sources)
    cmake_path(ABSOLUTE_PATH _source BASE_DIRECTORY "${CMAKE_SOURCE_DIR}" NORMALIZE OUTPUT_VARIABLE _path)
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_path}")
    get_source_file_property(_skip "${_path}" SKIP_UNITY_BUILD_INCLUSION)
    if(NOT _rel MATCHES "^(src|tests)/.*\\.cpp$" OR _skip)
      continue()
    endif()
    list(APPEND _batched "${_path}")
    string(APPEND _batch "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    if(_count EQUAL QUILLFEN_UNITY_BATCH)
      file(CONFIGURE OUTPUT "${_out}/batch_${_index}.cpp" CONTENT "${_batch}" @ONLY)
      target_sources(${target} PRIVATE "${_out}/batch_${_index}.cpp")
      math(EXPR _index "${_index} + 1")
      set(_batch "")
      set(_count 0)
    endif()
  endforeach()
  if(_count GREATER 0)
    file(CONFIGURE OUTPUT "${_out}/batch_${_index}.cpp" CONTENT "${_batch}" @ONLY)
    target_sources(${target} PRIVATE "${_out}/batch_${_index}.cpp")
  endif()
  set_source_files_properties(${_batched} PROPERTIES HEADER_FILE_ONLY ON)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}")
  # gcc: subobject-linkage guards headers whose classes use a file's own types, and in a batch every
  # file is an included one; null-dereference misfires in the standard library's and nlohmann-json's
  # code once a batch inlines more of it. The normal build, one file at a time, keeps both.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage -Wno-null-dereference>)
endfunction()
