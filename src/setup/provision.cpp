/*
 * Keeps the recovery record for each gateway base and account. provision_path derives the file
 * name from a hash of both values. provision_text and parse_provision convert the record to and
 * from a strict JSON object. read_provision and write_provision move the record between disk and
 * memory. read_provision reports any content that parse_provision refuses as a configuration error
 * rather than as a missing record, so a damaged file is never read as "nothing was attempted".
 */
#include "setup/provision.h"

#include <array>
#include <fstream>
#include <set>

#include <openssl/evp.h>

#include "platform/files.h"
#include "support/json.h"
#include "support/text.h"

namespace quillfen::setup {
namespace {

// Hashes with SHA-256 through OpenSSL's one-shot EVP_Digest and hex-encodes the digest, giving 64
// lower-case characters for the 32 digest bytes.
std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte is written high nibble first, so the byte 0xA5 becomes "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::filesystem::path provision_path(const std::filesystem::path& data_dir, std::string_view newapi_base,
                                     std::int64_t account_id) {
  // Trimming the trailing '/' makes "h" and "h/" share one file. The newline keeps the pairs
  // ("…/1", 23) and ("…/12", 3) from hashing the same text.
  const std::string material = std::string(text::trim_end_char(newapi_base, '/')) + "\n" + std::to_string(account_id);
  return data_dir / ("setup-" + sha256_hex(material) + ".json");
}

std::string provision_text(const Provision& record) {
  // ojson keeps insertion order, which is what fixes the member order the header promises.
  ojson value = ojson::object();
  value["name"] = record.name;
  value["attempted"] = record.attempted;
  value["confirmed"] = record.confirmed;
  return jsonx::dump(value);
}

std::optional<Provision> parse_provision(std::string_view bytes) {
  // Members of the record itself may not be given twice; what sits inside members it does not
  // have is not its business.
  std::set<std::string> seen;
  bool duplicate = false;
  // For keys of the top-level object the callback sees depth 1, so duplicates are flagged only
  // among the record's own members. Returning true keeps every parsed value.
  json::parser_callback_t callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && !seen.insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    return true;
  };
  // Input that jsonx::nesting_error flags counts as damaged and is never handed to the parser.
  if (jsonx::nesting_error(bytes)) return std::nullopt;
  json value;
  try {
    // Exceptions are on and comments are not ignored, so every syntax error, a comment included,
    // ends in the catch below as a damaged record.
    value = json::parse(bytes.begin(), bytes.end(), callback, true, false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  // A valid JSON text that is not an object, such as [] or "x", is damaged too.
  if (duplicate || !value.is_object()) return std::nullopt;
  const std::string* name = jsonx::string_member(value, "name");
  const json* attempted = jsonx::member(value, "attempted");
  const json* confirmed = jsonx::member(value, "confirmed");
  // The flags must be real booleans, so "attempted": 1 is damaged. Extra members are tolerated.
  if (name == nullptr || attempted == nullptr || !attempted->is_boolean() || confirmed == nullptr ||
      !confirmed->is_boolean()) {
    return std::nullopt;
  }
  return Provision{*name, attempted->get<bool>(), confirmed->get<bool>()};
}

Result<std::optional<Provision>> read_provision(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Tested before ec, because status() sets ec for a missing file, and a missing file means "no
  // record" rather than an error.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<Provision>{};
  if (ec) return std::unexpected(AppError::io(ec));
  // A directory at the path is reported as such instead of surfacing later as an open failure.
  if (std::filesystem::is_directory(status)) {
    return std::unexpected(AppError::io(std::make_error_code(std::errc::is_a_directory)));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(AppError::io(std::error_code(errno, std::system_category())));
  std::string bytes;
  std::array<char, 4096> chunk{};
  // The last short read sets failbit but still leaves gcount above 0, so the tail is appended. A
  // 5000-byte file reads as 4096 bytes and then 904.
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0)
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  // Only bad() marks a real read error; failbit and eofbit are the normal end of the loop.
  if (in.bad()) return std::unexpected(AppError::io(std::make_error_code(std::errc::io_error)));
  auto record = parse_provision(bytes);
  // A damaged record becomes a Config error, which callers can tell apart from the nullopt
  // returned for a missing file.
  if (!record) return std::unexpected(AppError::config(kDamagedRecordText));
  return record;
}

Result<void> write_provision(const std::filesystem::path& path, const Provision& record) {
  // Durability::OnDisk is requested, and the header relies on it for its either-old-or-new
  // guarantee.
  if (auto ec = platform::replace_file(path, provision_text(record), platform::Durability::OnDisk)) {
    return std::unexpected(AppError::io(ec));
  }
  return {};
}

}  // namespace quillfen::setup
