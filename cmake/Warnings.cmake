option(QUILLFEN_WERROR "Treat compiler warnings as errors (the test builds turn it on)" OFF)

function(quillfen_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
    $<$<BOOL:${QUILLFEN_WERROR}>:-Werror>)
endfunction()
