# The fatal-path test runs the real program.
add_dependencies(quillfen_tests larchmere)
