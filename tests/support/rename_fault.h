// Makes a whole-file replace fail where it renames its temporary into place, for writes that must
// survive a failed replace.
#pragma once

#include <string>

namespace quillfen::testing {

// While alive, every rename() whose target's file name is `file_name` fails with `error`.
class RenameFault {
 public:
  explicit RenameFault(std::string file_name, int error = 5 /* EIO */);
  ~RenameFault();
  RenameFault(const RenameFault&) = delete;
  RenameFault& operator=(const RenameFault&) = delete;
};

}  // namespace quillfen::testing
