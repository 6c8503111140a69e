// The one way every search of an unpacked package walks its folder tree.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.h"

namespace quillfen::install {

// A folder tree walked the way every search here walks it: a stack of folders starting with the
// root; the folder put on it last is listed next, each entry is handed over as it is met, and
// sub-folders are pushed as they are met, so they follow their parent's whole listing, the one
// met last first. An entry counts as a folder when its metadata, read through links, says so;
// unreadable metadata counts as a file.
struct WalkEntry {
  std::filesystem::path path;
  bool is_folder = false;
};
enum class WalkStep { Continue, Stop };
enum class UnreadableFolders { Skip, Fail };
// `visit` returns whether to go on. With Fail, a folder that cannot be listed (or an entry that
// cannot be read while listing) ends the walk with Io; with Skip it is passed over.
Result<void> walk_tree(const std::filesystem::path& root, UnreadableFolders unreadable,
                       const std::function<WalkStep(const WalkEntry&)>& visit);

}  // namespace quillfen::install
