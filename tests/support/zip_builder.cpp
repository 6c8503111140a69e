/*
 * Writes ZIP archives by hand for tests, plus helpers that make ordinary data to compare with.
 * build_zip lays out each item as a local header followed by its bytes, while collecting the
 * matching central directory record. It then appends the directory and the end records. The stated
 * CRC, size and flags come from the item, so they may disagree with the data. raw_deflate and
 * libzip_archive make well-formed deflate data and archives through zlib and libzip, and
 * files_under lists what an extraction left on disk.
 */
#include "support/zip_builder.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "support/harness.h"
#include "support/text.h"

namespace quillfen::testing {
namespace {

// Table-driven CRC-32 as ZIP stores it: the 256-entry table is built once on the first call, then
// each byte updates the running value, which starts and ends inverted.
std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Little-endian writers, as every ZIP field is; only the low 16, 32 or 64 bits of v are kept.
void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xFFFFFFFF);
  put32(out, v >> 32);
}

}  // namespace

std::string build_zip(const std::vector<ZipItem>& items, bool zip64) {
  std::string out, cd;
  for (const auto& item : items) {
    // Where this local header starts; the central record points back to it.
    const std::uint64_t offset = out.size();
    // A given crc or size replaces the true one, so tests can state wrong values.
    const std::uint32_t crc = item.crc.value_or(crc32(item.data));
    const std::uint64_t size = item.size.value_or(item.data.size());
    std::string extra;
    // Zip64 local extra field: tag 1 with the uncompressed then the compressed size, while the
    // header's own size fields hold all ones to send readers here.
    if (zip64) {
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, size);
      put64(extra, item.data.size());
    }
    out += "PK\3\4";
    put16(out, zip64 ? 45 : 20);
    put16(out, item.flags);
    put16(out, item.method);
    put32(out, 0);  // time, date
    put32(out, crc);
    // The compressed size is always the data's real length; only the uncompressed size can be
    // overridden.
    put32(out, zip64 ? 0xFFFFFFFF : item.data.size());
    put32(out, zip64 ? 0xFFFFFFFF : size);
    put16(out, item.name.size());
    put16(out, extra.size());
    out += item.name;
    out += extra;
    out += item.data;

    std::string cd_extra;
    // The central extra also carries the local header's offset, hence 24 bytes instead of 16.
    if (zip64) {
      put16(cd_extra, 0x0001);
      put16(cd_extra, 24);
      put64(cd_extra, size);
      put64(cd_extra, item.data.size());
      put64(cd_extra, offset);
    }
    cd += "PK\1\2";
    // The version-made-by field changes only when a mode is given, so that readers take the upper
    // half of the external attributes written below as a Unix mode.
    put16(cd, item.unix_mode != 0 ? 0x031E : 0x0014);
    put16(cd, zip64 ? 45 : 20);
    put16(cd, item.flags);
    put16(cd, item.method);
    put32(cd, 0);
    put32(cd, crc);
    put32(cd, zip64 ? 0xFFFFFFFF : item.data.size());
    put32(cd, zip64 ? 0xFFFFFFFF : size);
    put16(cd, item.name.size());
    put16(cd, cd_extra.size());
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, 0);  // internal attributes
    put32(cd, static_cast<std::uint64_t>(item.unix_mode) << 16);
    put32(cd, zip64 ? 0xFFFFFFFF : offset);
    cd += item.name;
    cd += cd_extra;
  }
  // The directory starts right after the last entry's data.
  const std::uint64_t cd_offset = out.size();
  out += cd;
  // Zip64 end record, then its locator pointing back at the record's offset; 44 is the record's
  // length after its own size field.
  if (zip64) {
    const std::uint64_t record = out.size();
    out += "PK\6\6";
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, items.size());
    put64(out, items.size());
    put64(out, cd.size());
    put64(out, cd_offset);
    out += "PK\6\7";
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  out += "PK\5\6";
  put16(out, 0);
  put16(out, 0);
  // With zip64 the classic end record holds only all-ones markers, which send readers to the zip64
  // record.
  put16(out, zip64 ? 0xFFFF : items.size());
  put16(out, zip64 ? 0xFFFF : items.size());
  put32(out, zip64 ? 0xFFFFFFFF : cd.size());
  put32(out, zip64 ? 0xFFFFFFFF : cd_offset);
  put16(out, 0);
  return out;
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give raw deflate, with no zlib header or trailer, at level 9.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound sizes the buffer so that one Z_FINISH call completes; the string is then cut to
  // what was written.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);  // the bound leaves room for all of it
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string libzip_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  const auto path = dir.path() / "a.zip";
  int err = 0;
  // libzip takes the name as UTF-8 on every system.
  zip_t* za = zip_open(text::path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, data] : entries) {
    // libzip reads the data when the archive is closed; `entries` outlives that.
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    // A name ending in '/' becomes a folder entry, which takes no source, so the unused source is
    // freed.
    const bool folder = !name.empty() && name.back() == '/';
    const zip_int64_t index = folder ? zip_dir_add(za, name.c_str(), ZIP_FL_ENC_UTF_8)
                                     : zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (folder) zip_source_free(src);
    if (index < 0) throw std::runtime_error("zip_file_add failed");
    if (!folder) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip_close failed");
  return read_file(path);
}

std::vector<std::string> files_under(const std::filesystem::path& root) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      // Relative path with '/' separators, copied byte for byte from UTF-8 into a std::string.
      const std::u8string name = e.path().lexically_relative(root).generic_u8string();
      out.emplace_back(name.begin(), name.end());
    }
  }
  // Sorted by bytes so results compare regardless of the order the directory walk gave.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace quillfen::testing
