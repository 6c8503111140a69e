# The skill tests build their archives with libzip's writer.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(quillfen_tests PRIVATE PkgConfig::LIBZIP)
