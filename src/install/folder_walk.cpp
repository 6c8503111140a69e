/*
 * Walks a folder tree with an explicit stack rather than recursion, visiting each entry before its
 * sub-folder is pushed.
 */
#include "install/folder_walk.h"

#include <vector>

namespace quillfen::install {

namespace fs = std::filesystem;

Result<void> walk_tree(const fs::path& root, UnreadableFolders unreadable,
                       const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    const fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    // An error from opening or advancing the listing shows in ec on the next pass; Skip drops the
    // rest of this folder only and keeps folders already pushed.
    for (fs::directory_iterator it(folder, ec), end;; it.increment(ec)) {
      if (ec) {
        if (unreadable == UnreadableFolders::Fail) return std::unexpected(AppError::io(ec));
        break;
      }
      if (it == end) break;
      std::error_code meta;
      const WalkEntry entry{it->path(), fs::is_directory(it->path(), meta)};
      if (visit(entry) == WalkStep::Stop) return {};
      if (entry.is_folder) stack.push_back(entry.path);
    }
  }
  return {};
}

}  // namespace quillfen::install
