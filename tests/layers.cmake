# The layer check, with the build's own layer graph, refuses a wrong-way include, an include of a
# layer beside its own (shell and install) and an OS header in a portable layer, naming each.
add_test(NAME layers.refusals_named
         COMMAND "${CMAKE_COMMAND}" -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.py -DPYTHON=${Python3_EXECUTABLE}
                 -DGRAPH=${QUILLFEN_LAYER_GRAPH} -DTREE=${CMAKE_SOURCE_DIR}/tests/layers/wrong_way
                 -P "${CMAKE_SOURCE_DIR}/tests/layers/expect_refusals.cmake")
