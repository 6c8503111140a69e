// The tree's folders as the build saw them. They are compiled into one small generated file
// (CMakeLists.txt) rather than named on every test file's compile line, so that the test files
// compile alike in any clone and ccache serves them to all (scripts/ccache).
#pragma once

#include <string>

namespace quillfen::testing {

std::string source_dir();
std::string testdata_dir();  // tests/data of the source tree
std::string binary_dir();    // the build folder, where the programs are

}  // namespace quillfen::testing
