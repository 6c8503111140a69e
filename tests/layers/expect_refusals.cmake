# Runs the layer check on the fixture tree and expects exactly its three refusals.
execute_process(COMMAND "${PYTHON}" "${CHECK}" "${GRAPH}" "${TREE}" RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "the layer check did not refuse the wrong-way fixture (exit ${rc}):\n${err}")
endif()
set(expected "support/reaches_up.h:4: support may not include newapi/gateway.h"
             "shell/reaches_install.h:4: shell may not include install/skills.h"
             "core/calls_the_os.cpp:2: core may not include the system header <unistd.h>")
foreach(refusal IN LISTS expected)
  string(FIND "${err}" "${refusal}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing refusal '${refusal}' in:\n${err}")
  endif()
endforeach()
string(REGEX MATCHALL "layer check: " refusals "${err}")
list(LENGTH refusals count)
list(LENGTH expected wanted)
if(NOT count EQUAL wanted)
  message(FATAL_ERROR "the layer check refused more than the fixture's faults (the allowed includes of "
                      "shell/fine.cpp among them?):\n${err}")
endif()
