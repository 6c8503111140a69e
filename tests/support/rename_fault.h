// Makes a whole-file replace fail where it renames its temporary into place, and a rename of a file
// or folder into a name, for changes that must survive a failed rename.
#pragma once

#include <optional>
#include <string>

namespace quillfen::testing {

// While alive, every rename() whose target's file name is `file_name` fails with `error`; with
// `times`, only the first that many.
class RenameFault {
 public:
  explicit RenameFault(std::string file_name, int error = 5 /* EIO */, std::optional<int> times = std::nullopt);
  ~RenameFault();
  RenameFault(const RenameFault&) = delete;
  RenameFault& operator=(const RenameFault&) = delete;
};

}  // namespace quillfen::testing
