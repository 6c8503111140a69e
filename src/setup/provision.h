// The recovery record: per gateway base and account, the token the automatic configuration
// created or is about to create, and how far that creation got.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace quillfen::setup {

struct Provision {
  std::string name;
  bool attempted = false;  // a creation request with this name was about to leave or left, and was not refused
  bool confirmed = false;  // a token with this name was seen in a listing of the account

  bool operator==(const Provision&) const = default;
};

inline constexpr const char* kDamagedRecordText = "自动配置恢复记录损坏，无法安全判断是否已经创建令牌";

// data_dir/setup-{sha256 of base without trailing "/", "\n", account id}.json; touches no file.
std::filesystem::path provision_path(const std::filesystem::path& data_dir, std::string_view newapi_base,
                                     std::int64_t account_id);

// The record's contents: compact JSON, members in the order name, attempted, confirmed.
std::string provision_text(const Provision& record);
// Reads the contents; nullopt for a damaged record.
std::optional<Provision> parse_provision(std::string_view bytes);

// No file: nullopt. Damaged: Config kDamagedRecordText.
Result<std::optional<Provision>> read_provision(const std::filesystem::path& path);
// Replaces the file whole and flushes it to disk before returning: the file on disk always holds
// either the previous record or this one.
Result<void> write_provision(const std::filesystem::path& path, const Provision& record);

}  // namespace quillfen::setup
