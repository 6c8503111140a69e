#include "support/zip/zip.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quillfen::zip {
namespace {

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const std::uint8_t* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Reads from a libzip source without disturbing its later use by zip_open_from_source.
class SourceBytes {
 public:
  explicit SourceBytes(zip_source_t* src) : src_(src) { open_ = zip_source_open(src) == 0; }
  ~SourceBytes() {
    if (open_) zip_source_close(src_);
  }
  SourceBytes(const SourceBytes&) = delete;
  SourceBytes& operator=(const SourceBytes&) = delete;

  std::optional<std::uint64_t> size() {
    if (!open_ || zip_source_seek(src_, 0, SEEK_END) != 0) return std::nullopt;
    const zip_int64_t end = zip_source_tell(src_);
    if (end < 0) return std::nullopt;
    return static_cast<std::uint64_t>(end);
  }
  bool read(std::uint64_t offset, std::size_t length, std::vector<std::uint8_t>& out) {
    out.resize(length);
    if (!open_ || offset > static_cast<std::uint64_t>(INT64_MAX) ||
        zip_source_seek(src_, static_cast<zip_int64_t>(offset), SEEK_SET) != 0) {
      return false;
    }
    std::size_t done = 0;
    while (done < length) {
      const zip_int64_t n = zip_source_read(src_, out.data() + done, length - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  zip_source_t* src_;
  bool open_ = false;
};

// libzip hands names out as C strings, so a NUL inside a stored name would silently shorten it.
// This walks the central directory once to find such names. Anything it cannot read is left to
// libzip, which reads the same records with its own checks.
std::map<std::uint64_t, std::string> names_with_nul(zip_source_t* src) {
  std::map<std::uint64_t, std::string> found;
  SourceBytes in(src);
  const auto size = in.size();
  if (!size || *size < 22) return found;
  const std::uint64_t tail_len = std::min<std::uint64_t>(*size, 22 + 0xFFFF);
  std::vector<std::uint8_t> tail;
  if (!in.read(*size - tail_len, tail_len, tail)) return found;
  std::size_t eocd = tail.size() - 22 + 1;
  do {
    --eocd;
    if (std::memcmp(tail.data() + eocd, "PK\5\6", 4) == 0) break;
  } while (eocd > 0);
  if (std::memcmp(tail.data() + eocd, "PK\5\6", 4) != 0) return found;
  const std::uint64_t eocd_pos = *size - tail_len + eocd;
  std::uint64_t count = u16(tail.data() + eocd + 10);
  std::uint64_t cd_size = u32(tail.data() + eocd + 12);
  std::uint64_t cd_offset = u32(tail.data() + eocd + 16);
  std::uint64_t cd_end = eocd_pos;
  if ((count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && eocd_pos >= 20) {
    std::vector<std::uint8_t> loc, rec;
    if (!in.read(eocd_pos - 20, 20, loc) || std::memcmp(loc.data(), "PK\6\7", 4) != 0) return found;
    const std::uint64_t rec_pos = u64(loc.data() + 8);
    if (!in.read(rec_pos, 56, rec) || std::memcmp(rec.data(), "PK\6\6", 4) != 0) return found;
    count = u64(rec.data() + 32);
    cd_size = u64(rec.data() + 40);
    cd_offset = u64(rec.data() + 48);
    cd_end = rec_pos;
  }
  if (cd_size > cd_end) return found;
  std::vector<std::uint8_t> cd;
  // Archives with bytes in front of them (self-extractors) state offsets from their own start.
  if (cd_offset + cd_size != cd_end) cd_offset = cd_end - cd_size;
  if (!in.read(cd_offset, static_cast<std::size_t>(cd_size), cd)) return found;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (cd.size() - pos < 46 || std::memcmp(cd.data() + pos, "PK\1\2", 4) != 0) return {};
    const std::size_t name_len = u16(cd.data() + pos + 28);
    const std::size_t rest = name_len + u16(cd.data() + pos + 30) + u16(cd.data() + pos + 32);
    if (cd.size() - pos - 46 < rest) return {};
    const auto* name = cd.data() + pos + 46;
    if (std::find(name, name + name_len, 0) != name + name_len) {
      found.emplace(i, std::string(reinterpret_cast<const char*>(name), name_len));
    }
    pos += 46 + rest;
  }
  return found;
}

}  // namespace

struct Archive::Impl {
  zip_t* za = nullptr;
  std::map<std::uint64_t, std::string> nul_names;  // raw names holding a NUL, by index
  ~Impl() {
    if (za != nullptr) zip_discard(za);
  }
};

struct Entry::Handle {
  zip_file_t* file = nullptr;
  ~Handle() {
    if (file != nullptr) zip_fclose(file);
  }
};

namespace {

std::expected<Archive, Error> open_source(zip_source_t* src,
                                          std::expected<Archive, Error> (*make)(std::unique_ptr<Archive::Impl>)) {
  // libzip would take too few bytes for an empty archive (and trips over an empty buffer); an
  // archive has at least its end-of-central-directory record.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size < 22) {
    zip_source_free(src);
    return std::unexpected(Error{error_text(ZIP_ER_NOZIP)});
  }
  auto impl = std::make_unique<Archive::Impl>();
  impl->nul_names = names_with_nul(src);
  zip_error_t error;
  zip_error_init(&error);
  impl->za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (impl->za == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return std::unexpected(Error{std::move(text)});
  }
  zip_error_fini(&error);
  return make(std::move(impl));
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

std::expected<Archive, Error> Archive::open_file(std::FILE* file) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_filep_create(file, 0, -1, &error);
  if (src == nullptr) {
    std::fclose(file);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(Error{std::move(text)});
  }
  zip_error_fini(&error);
  return open_source(
      src, [](std::unique_ptr<Impl> impl) -> std::expected<Archive, Error> { return Archive(std::move(impl)); });
}

std::expected<Archive, Error> Archive::open_bytes(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // libzip wants a pointer even for no bytes.
  static const std::uint8_t kNone = 0;
  zip_source_t* src = zip_source_buffer_create(bytes.empty() ? &kNone : bytes.data(), bytes.size(), 0, &error);
  if (src == nullptr) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(Error{std::move(text)});
  }
  zip_error_fini(&error);
  return open_source(
      src, [](std::unique_ptr<Impl> impl) -> std::expected<Archive, Error> { return Archive(std::move(impl)); });
}

std::uint64_t Archive::size() const {
  const zip_int64_t n = zip_get_num_entries(impl_->za, 0);
  return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::expected<Entry, Error> Archive::open(std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, index, ZIP_FL_ENC_STRICT, &st) != 0) {
    return std::unexpected(Error{error_text(zip_get_error(impl_->za))});
  }
  const char* raw_name = zip_get_name(impl_->za, index, ZIP_FL_ENC_STRICT);
  if (raw_name == nullptr) return std::unexpected(Error{error_text(zip_get_error(impl_->za))});
  std::string name = raw_name;
  if (const auto it = impl_->nul_names.find(index); it != impl_->nul_names.end()) {
    name.push_back('\0');
    name.append(it->second.substr(it->second.find('\0') + 1));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(Error{fmt::format("entry {} is encrypted, which is not supported", index)});
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(
        Error{fmt::format("entry {} uses compression method {}, only stored and deflated are supported", index,
                          static_cast<int>(st.comp_method))});
  }
  auto handle = std::make_unique<Entry::Handle>();
  handle->file = zip_fopen_index(impl_->za, index, 0);
  if (handle->file == nullptr) return std::unexpected(Error{error_text(zip_get_error(impl_->za))});
  const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
  return Entry(std::move(handle), std::move(name), size);
}

Entry::Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size)
    : handle_(std::move(handle)), name_(std::move(name)), size_(size) {}
Entry::~Entry() = default;
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;

std::expected<std::size_t, Error> Entry::read(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) return 0;
  const zip_int64_t n = zip_fread(handle_->file, buffer.data(), buffer.size());
  if (n < 0) {
    zip_error_t* error = zip_file_get_error(handle_->file);
    return std::unexpected(Error{error != nullptr ? error_text(error) : error_text(ZIP_ER_READ)});
  }
  return static_cast<std::size_t>(n);
}

}  // namespace quillfen::zip
