# The build's command-name check refuses a page map that differs from the core's list, naming why.
add_test(NAME command_names.refusals_named
         COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tests/command_names/check_test.py")
