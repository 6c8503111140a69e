// Through the whole-file replace's own failure seam, so that it works the same on every system.
#include "support/rename_fault.h"

#include "platform/files.h"

namespace quillfen::testing {

RenameFault::RenameFault(std::string file_name, int error, std::optional<int> times) {
  platform::set_replace_failure(std::move(file_name), std::error_code(error, std::generic_category()), times);
}

RenameFault::~RenameFault() { platform::set_replace_failure({}, {}); }

}  // namespace quillfen::testing
