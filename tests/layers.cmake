# The layer check refuses a wrong-way include and an OS header in a portable layer, naming both.
add_test(NAME layers.refusals_named
         COMMAND "${CMAKE_COMMAND}" -DCHECK=${CMAKE_SOURCE_DIR}/cmake/check_layers.py -DPYTHON=${Python3_EXECUTABLE}
                 -DTREE=${CMAKE_SOURCE_DIR}/tests/layers/wrong_way -P "${CMAKE_SOURCE_DIR}/tests/layers/expect_refusals.cmake")
