// The user environment as a typed value store in one file of the user's config folder:
// "quillfen-user-environment.json", replaced atomically on every write, with writers serialised
// by an flock on "quillfen-user-environment.lock" beside it. Readers need no lock because a
// replaced file is always whole.
#include "platform/user_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "support/json.h"
#include "support/result.h"
#include "support/text.h"

namespace quillfen::platform {

namespace {

// The store and its lock are separate files because every write replaces the store with a new
// file, and a lock held on the store file itself would not carry over to its replacement. The
// format number is written on every save, and read_store rejects any other value.
constexpr const char* kStoreName = "quillfen-user-environment.json";
constexpr const char* kLockName = "quillfen-user-environment.lock";
constexpr int kStoreFormat = 1;

// Maps errno to the nearest registry-style code. Any errno not listed here, such as EIO, becomes
// kRegistryIoFailed.
std::uint32_t from_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return winerr::kAccessDenied;
    case ENOENT:
    case ENOTDIR: return winerr::kPathNotFound;
    case ENOSPC:
    case EDQUOT: return winerr::kDiskFull;
    case EROFS: return winerr::kWriteProtect;
    default: return winerr::kRegistryIoFailed;
  }
}

// When the folder is unknown, every entry point that needs it answers kPathNotFound, and cleanup
// does nothing.
std::optional<std::filesystem::path> store_folder() { return known_folder(KnownFolder::RoamingAppData); }

// One named value. The name keeps the spelling of its first write, and data is the raw payload
// exactly as it was handed to set_value.
struct StoredValue {
  std::string name;  // UTF-8
  std::uint32_t type = reg::kNone;
  std::vector<std::uint8_t> data;
};

// Registry value names are compared without regard to letter case.
std::string fold_name(std::string_view name) { return text::to_lower_unicode(name); }

// Returns nullopt when the name does not convert; query_value then answers kFileNotFound and
// set_value answers kInvalidParameter.
std::optional<std::string> name_utf8(std::u16string_view name) { return text::utf16_to_utf8(name); }

// Two lowercase digits per byte, high half first: {0x0A, 0xFF} becomes "0aff".
std::string to_hex(const std::vector<std::uint8_t>& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// The inverse of to_hex, accepting only its output. An odd length or any other character,
// uppercase included, gives nullopt, which read_store turns into kBadDb. "0aff" gives {10, 255}.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]);
    const int lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

struct Store {
  std::vector<StoredValue> values;  // in the order they were first written

  // A linear scan that folds both sides on each comparison, so "Path" finds a value stored as
  // "PATH". When nothing matches, set_value appends, which keeps the list in first-write order.
  StoredValue* find(std::string_view name) {
    const std::string folded = fold_name(name);
    for (auto& v : values) {
      if (fold_name(v.name) == folded) return &v;
    }
    return nullptr;
  }
};

// Reads the store. A missing file is nullopt in the value; a file that is not a store of ours
// is kBadDb, and nothing may then be written over it.
std::expected<std::optional<Store>, std::uint32_t> read_store(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file is the empty answer; any other failure to open is an error.
    if (errno == ENOENT) return std::optional<Store>{};
    return std::unexpected(from_errno(errno));
  }
  std::string text;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(from_errno(err));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);

  // Duplicate keys inside the JSON are rejected, so one entry cannot carry two names or two
  // payloads.
  auto doc = jsonx::parse(text, {.reject_duplicate_keys = true});
  if (!doc || !doc->is_object()) return std::unexpected(winerr::kBadDb);
  const json* format = jsonx::member(*doc, "format");
  const json* values = jsonx::member(*doc, "values");
  // The document must be an object whose format is exactly kStoreFormat and whose values member is
  // an array. Each entry needs string name and data members and an integer type in 0..0xFFFFFFFF,
  // so the cast below loses nothing.
  if (format == nullptr || jsonx::as_i64(*format) != kStoreFormat || values == nullptr || !values->is_array()) {
    return std::unexpected(winerr::kBadDb);
  }
  Store store;
  for (const json& v : *values) {
    if (!v.is_object()) return std::unexpected(winerr::kBadDb);
    const std::string* name = jsonx::string_member(v, "name");
    const std::string* data = jsonx::string_member(v, "data");
    const json* type = jsonx::member(v, "type");
    const auto type_value = type != nullptr ? jsonx::as_i64(*type) : std::nullopt;
    if (name == nullptr || data == nullptr || !type_value || *type_value < 0 || *type_value > 0xFFFFFFFF) {
      return std::unexpected(winerr::kBadDb);
    }
    auto bytes = from_hex(*data);
    if (!bytes) return std::unexpected(winerr::kBadDb);
    store.values.push_back({*name, static_cast<std::uint32_t>(*type_value), std::move(*bytes)});
  }
  return std::optional<Store>{std::move(store)};
}

// Writes {"format": 1, "values": [{"name", "type", "data"}]} with each payload hex-encoded, then
// hands the text to replace_file with on-disk durability. The error value from replace_file goes
// through from_errno.
std::uint32_t write_store(const std::filesystem::path& file, const Store& store) {
  ojson values = ojson::array();
  for (const auto& v : store.values) {
    values.push_back(ojson{{"name", v.name}, {"type", v.type}, {"data", to_hex(v.data)}});
  }
  const ojson doc{{"format", kStoreFormat}, {"values", std::move(values)}};
  // The store holds API keys: readable by the user alone, like the user's registry hive.
  const auto ec = replace_file(file, doc.dump(2) + "\n", Durability::OnDisk,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return ec ? from_errno(ec.value()) : winerr::kSuccess;
}

// Exclusive for the life of the object: one writer's read-change-replace at a time, across
// processes.
class WriterLock {
 public:
  // Creates the lock file with owner-only permissions if needed, then blocks in flock without a
  // time limit until no other writer holds it, retrying when a signal interrupts the wait. Closing
  // the descriptor in the destructor releases the lock.
  static std::expected<WriterLock, std::uint32_t> take(const std::filesystem::path& folder) {
    const int fd = ::open((folder / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(from_errno(errno));
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(from_errno(err));
      }
    }
    return WriterLock(fd);
  }
  // Moving hands the descriptor over and leaves -1 behind, so only one object ever closes it.
  WriterLock(WriterLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  WriterLock& operator=(WriterLock&&) = delete;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit WriterLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

// writable is set only by create_environment_key. open is cleared by close, after which every call
// answers kInvalidParameter.
struct EnvironmentKey::Impl {
  std::filesystem::path folder;
  bool writable = false;
  bool open = true;

  std::filesystem::path file() const { return folder / kStoreName; }
};

EnvironmentKey::EnvironmentKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EnvironmentKey::EnvironmentKey(EnvironmentKey&&) noexcept = default;
EnvironmentKey& EnvironmentKey::operator=(EnvironmentKey&&) noexcept = default;
EnvironmentKey::~EnvironmentKey() = default;

// Each call reads the whole file anew. type is set before the size check, so a short buffer still
// reports the type: a 6-byte value asked for with *size 4 sets *size to 6 and answers kMoreData,
// with nothing copied.
std::uint32_t EnvironmentKey::query_value(std::u16string_view name, std::uint32_t* type, std::uint8_t* data,
                                          std::uint32_t* size) const {
  if (!impl_ || !impl_->open) return winerr::kInvalidParameter;  // ERROR_INVALID_HANDLE's neighbour
  // A buffer needs its size. With data null, size on its own asks only for the length.
  if (data != nullptr && size == nullptr) return winerr::kInvalidParameter;
  const auto utf8 = name_utf8(name);
  if (!utf8) return winerr::kFileNotFound;  // no stored name can equal it
  auto store = read_store(impl_->file());
  if (!store) return store.error();
  std::optional<Store>& stored = *store;
  if (!stored) return winerr::kFileNotFound;
  const StoredValue* value = stored->find(*utf8);
  if (value == nullptr) return winerr::kFileNotFound;

  const auto needed = static_cast<std::uint32_t>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return winerr::kMoreData;
    }
    if (needed > 0) std::memcpy(data, value->data.data(), needed);
  }
  // With data null this reports the payload's size; an empty payload copies nothing and reports 0.
  if (size != nullptr) *size = needed;
  return winerr::kSuccess;
}

std::uint32_t EnvironmentKey::set_value(std::u16string_view name, std::uint32_t type,
                                        std::span<const std::uint8_t> data) const {
  if (!impl_ || !impl_->open) return winerr::kInvalidParameter;
  if (!impl_->writable) return winerr::kAccessDenied;
  const auto utf8 = name_utf8(name);
  if (!utf8) return winerr::kInvalidParameter;

  // The lock is held across the read, the change and the write, so two writers in separate
  // processes cannot both start from the same old store and lose one another's value.
  auto lock = WriterLock::take(impl_->folder);
  if (!lock) return lock.error();
  auto read = read_store(impl_->file());
  if (!read) return read.error();
  // A missing file starts an empty store.
  Store store = read->value_or(Store{});
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  // A match keeps its stored name's spelling and its position in the list; only its type and
  // payload change.
  if (StoredValue* existing = store.find(*utf8)) {
    existing->type = type;
    existing->data = std::move(bytes);
  } else {
    store.values.push_back({*utf8, type, std::move(bytes)});
  }
  return write_store(impl_->file(), store);
}

// Nothing is held open, so closing only marks the handle; a second close answers
// kInvalidParameter.
std::uint32_t EnvironmentKey::close() {
  if (!impl_ || !impl_->open) return winerr::kInvalidParameter;
  impl_->open = false;
  return winerr::kSuccess;
}

std::expected<EnvironmentKey, std::uint32_t> open_environment_key_for_reading() {
  const auto folder = store_folder();
  if (!folder) return std::unexpected(winerr::kPathNotFound);
  std::error_code ec;
  // A missing file, or a missing folder on the way to it, counts as absent and answers
  // kFileNotFound, as does a path that is not a regular file; other errors are mapped. The file's
  // content is not checked until the first query.
  const bool present = std::filesystem::is_regular_file(*folder / kStoreName, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return std::unexpected(from_errno(ec.value()));
  }
  if (!present) return std::unexpected(winerr::kFileNotFound);
  return EnvironmentKey(std::make_unique<EnvironmentKey::Impl>(EnvironmentKey::Impl{*folder, false, true}));
}

std::expected<EnvironmentKey, std::uint32_t> create_environment_key() {
  const auto folder = store_folder();
  if (!folder) return std::unexpected(winerr::kPathNotFound);
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(from_errno(ec.value()));

  const std::filesystem::path file = *folder / kStoreName;
  // The existence check runs without the lock. The re-read under the lock keeps a store that
  // another writer created in the meantime, instead of overwriting it with an empty one. When the
  // file already exists, it is neither read nor checked here.
  if (!std::filesystem::exists(file, ec)) {
    const auto lock = TRY(WriterLock::take(*folder));
    const auto read = TRY(read_store(file));
    if (!read) {
      if (const auto status = write_store(file, Store{}); status != winerr::kSuccess) return std::unexpected(status);
    }
  }
  return EnvironmentKey(std::make_unique<EnvironmentKey::Impl>(EnvironmentKey::Impl{*folder, true, true}));
}

// Fixed English texts for the codes this store reports; any other code gives "Unknown error".
std::string windows_error_text(std::uint32_t code) {
  switch (code) {
    case winerr::kSuccess: return "The operation completed successfully.";
    case winerr::kFileNotFound: return "The system cannot find the file specified.";
    case winerr::kPathNotFound: return "The system cannot find the path specified.";
    case winerr::kAccessDenied: return "Access is denied.";
    case winerr::kWriteProtect: return "The media is write protected.";
    case winerr::kInvalidParameter: return "The parameter is incorrect.";
    case winerr::kDiskFull: return "There is not enough space on the disk.";
    case winerr::kBadFileType: return "The file type being saved or retrieved has been blocked.";
    case winerr::kMoreData: return "More data is available.";
    case winerr::kBadDb: return "The configuration registry database is corrupt.";
    case winerr::kRegistryIoFailed:
      return "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, "
             "or write out, or flush, one of the files that contain the system's image of the registry.";
    default: return "Unknown error";
  }
}

namespace {

// Process-wide registry of receivers. ids start at 1 and only grow, so an id that has been removed
// is not handed out again.
struct Listeners {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void(std::u16string_view)>> by_id;
};

// Built on first use; the initialisation of a function-local static is thread-safe.
Listeners& listeners() {
  static Listeners instance;
  return instance;
}

}  // namespace

// There is no desktop-wide broadcast to make here: only the receivers inside this process hear it.
void broadcast_setting_change(std::u16string_view area, std::chrono::milliseconds /*timeout*/) {
  // Callbacks are copied under the mutex and called after it is released, so a callback may create
  // or destroy listeners without deadlocking. The timeout is ignored.
  std::vector<std::function<void(std::u16string_view)>> receivers;
  {
    std::lock_guard guard(listeners().mutex);
    for (const auto& [id, fn] : listeners().by_id) receivers.push_back(fn);
  }
  for (const auto& fn : receivers) fn(area);
}

// Registers under the mutex with a fresh id; the destructor removes exactly that entry.
SettingChangeListener::SettingChangeListener(std::function<void(std::u16string_view)> on_change) {
  std::lock_guard guard(listeners().mutex);
  id_ = listeners().next_id++;
  listeners().by_id.emplace(id_, std::move(on_change));
}

SettingChangeListener::~SettingChangeListener() {
  std::lock_guard guard(listeners().mutex);
  listeners().by_id.erase(id_);
}

std::optional<std::string> process_environment_variable(std::string_view name) {
  // getenv reads this process's environment as it is at the moment of the call, and the value is
  // copied before returning.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void remove_stale_environment_files(std::chrono::minutes min_age) {
  const auto folder = store_folder();
  if (!folder) return;
  // The user's config folder is shared with every other program: only our own store's copies.
  remove_stale_files(
      *folder, [](std::string_view name) { return replaced_file_name(name) == std::string_view(kStoreName); }, min_age);
}

}  // namespace quillfen::platform
