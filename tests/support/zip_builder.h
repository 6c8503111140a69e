// ZIP archives for tests, byte by byte, so that tests can state what no well-behaved writer makes:
// hostile names, wrong checksums, encryption flags, other compression methods, zip64 records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillfen::testing {

struct ZipItem {
  std::string name{};  // raw bytes as stored
  std::string data{};  // stored as is, whatever `method` says
  std::uint16_t method = 0;
  std::uint16_t flags = 0;              // bit 0: encrypted; bit 11: UTF-8 name
  std::optional<std::uint32_t> crc{};   // the true CRC-32 unless given
  std::optional<std::uint64_t> size{};  // the uncompressed size stated; data's own unless given
  std::uint32_t unix_mode = 0;          // e.g. 0120777 for a symbolic link; 0: none stated
};

std::string build_zip(const std::vector<ZipItem>& items, bool zip64 = false);
inline std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Raw deflate data, as a deflated entry holds it.
std::string raw_deflate(const std::string& data);

// An ordinary archive written by libzip, entries deflated: (name, data) pairs.
std::string libzip_archive(const std::vector<std::pair<std::string, std::string>>& entries);

// Every regular file under `root`, as relative "a/b" paths, sorted.
std::vector<std::string> files_under(const std::filesystem::path& root);

}  // namespace quillfen::testing
