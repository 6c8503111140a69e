#include "support/zip/zip.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace quillfen::zip {
namespace {

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string error_text(int code, int detail = 0) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, code, detail);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

Error failure(int code, int detail = 0) { return Error{error_text(code, detail)}; }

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

// A seekable libzip source over a file, read in large blocks. libzip asks for a few KiB at a time
// and seeks before nearly every read; here those become copies out of memory, and the file sees
// few large reads, front to back.
class FileSource {
 public:
  static constexpr std::size_t kBlock = std::size_t{256} * 1024;

  static std::expected<zip_source_t*, Error> create(const std::filesystem::path& path) {
    auto self = std::make_unique<FileSource>();
    self->file_.pubsetbuf(nullptr, 0);  // the block is the buffer
    errno = 0;
    if (self->file_.open(path, std::ios::in | std::ios::binary) == nullptr) {
      const int code = errno != 0 ? errno : EIO;
      return std::unexpected(Error{error_text(ZIP_ER_OPEN, code), std::error_code(code, std::generic_category())});
    }
    const auto end = self->file_.pubseekoff(0, std::ios::end, std::ios::in);
    if (end == std::streampos(-1)) return std::unexpected(failure(ZIP_ER_SEEK, errno != 0 ? errno : EIO));
    self->size_ = static_cast<std::uint64_t>(std::streamoff(end));
    self->file_at_ = self->size_;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_function_create(&FileSource::callback, self.get(), &error);
    if (src == nullptr) {
      Error e{error_text(&error)};
      zip_error_fini(&error);
      return std::unexpected(std::move(e));
    }
    zip_error_fini(&error);
    static_cast<void>(self.release());  // libzip frees it with ZIP_SOURCE_FREE
    return src;
  }

  FileSource() { zip_error_init(&error_); }
  ~FileSource() { zip_error_fini(&error_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

 private:
  static zip_int64_t callback(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<FileSource*>(user);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: self->pos_ = 0; return 0;
      case ZIP_SOURCE_READ: return self->read(static_cast<std::uint8_t*>(data), len);
      case ZIP_SOURCE_CLOSE: return 0;
      case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
          zip_error_set(&self->error_, ZIP_ER_INVAL, 0);
          return -1;
        }
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = self->size_;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t to = zip_source_seek_compute_offset(self->pos_, self->size_, data, len, &self->error_);
        if (to < 0) return -1;
        self->pos_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self->pos_);
      case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error_, data, len);
      case ZIP_SOURCE_FREE: delete self; return 0;
      case ZIP_SOURCE_ACCEPT_EMPTY: return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_ACCEPT_EMPTY, -1);
      default: zip_error_set(&self->error_, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
  }

  // Reads at the file's position `at` into `out`, at most `len` bytes.
  zip_int64_t read_file(std::uint64_t at, std::uint8_t* out, std::size_t len) {
    if (file_at_ != at) {
      if (file_.pubseekpos(static_cast<std::streamoff>(at), std::ios::in) == std::streampos(-1)) {
        file_at_ = size_ + 1;  // unknown
        zip_error_set(&error_, ZIP_ER_SEEK, errno != 0 ? errno : EIO);
        return -1;
      }
      file_at_ = at;
    }
    const std::streamsize n = file_.sgetn(reinterpret_cast<char*>(out), static_cast<std::streamsize>(len));
    if (n <= 0) {
      // The file is shorter than it was when opened, or the system failed to read it.
      file_at_ = size_ + 1;
      zip_error_set(&error_, ZIP_ER_READ, errno != 0 ? errno : EIO);
      return -1;
    }
    file_at_ = at + static_cast<std::uint64_t>(n);
    return n;
  }

  zip_int64_t read(std::uint8_t* out, zip_uint64_t len) {
    if (pos_ >= size_) return 0;
    len = std::min<zip_uint64_t>(len, size_ - pos_);
    std::size_t done = 0;
    while (done < len) {
      const std::size_t want = static_cast<std::size_t>(len) - done;
      if (pos_ >= block_at_ && pos_ < block_at_ + block_.size()) {
        const auto from = static_cast<std::size_t>(pos_ - block_at_);
        const std::size_t n = std::min(want, block_.size() - from);
        std::memcpy(out + done, block_.data() + from, n);
        pos_ += n;
        done += n;
        continue;
      }
      errno = 0;
      if (want >= kBlock) {
        const zip_int64_t n = read_file(pos_, out + done, want);
        if (n < 0) return done > 0 ? static_cast<zip_int64_t>(done) : -1;
        pos_ += static_cast<std::uint64_t>(n);
        done += static_cast<std::size_t>(n);
        continue;
      }
      block_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - pos_)));
      const zip_int64_t n = read_file(pos_, block_.data(), block_.size());
      if (n < 0) {
        block_.clear();
        return done > 0 ? static_cast<zip_int64_t>(done) : -1;
      }
      block_.resize(static_cast<std::size_t>(n));
      block_at_ = pos_;
    }
    return static_cast<zip_int64_t>(done);
  }

  std::filebuf file_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;      // where libzip reads next
  std::uint64_t file_at_ = 0;  // where the file's own position is
  std::vector<std::uint8_t> block_;
  std::uint64_t block_at_ = 0;  // file offset of block_[0]
  zip_error_t error_;
};

struct RawClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using RawFile = std::unique_ptr<zip_file_t, RawClose>;

// What the archive states of an entry's data, checked once the data has ended.
struct Stated {
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> size;
};

class Tally {
 public:
  explicit Tally(Stated stated) : stated_(stated) {}
  void add(std::span<const std::uint8_t> bytes) {
    crc_ = crc32_z(crc_, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  std::expected<void, Error> finish() const {
    if (stated_.crc && *stated_.crc != crc_) return std::unexpected(failure(ZIP_ER_CRC));
    if (stated_.size && *stated_.size != size_) return std::unexpected(failure(ZIP_ER_INCONS));
    return {};
  }

 private:
  Stated stated_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

// The uncompressed bytes of one entry from libzip: stored data as it is (libzip checks it), deflated
// data raw, inflated here.
class Inflow {
 public:
  // `raw_size`: the size of the raw data as stated, to size the input buffer by.
  Inflow(RawFile raw, bool deflated, std::uint64_t raw_size)
      : raw_(std::move(raw)), deflated_(deflated), input_size_(std::clamp<std::uint64_t>(raw_size, 64, kInput)) {}
  ~Inflow() {
    if (started_) inflateEnd(&z_);
  }
  Inflow(const Inflow&) = delete;
  Inflow& operator=(const Inflow&) = delete;

  bool ended() const { return ended_; }

  // Fills `out` unless the data ends first; 0 once it has ended. A failure after some bytes is
  // reported on the next call, so that every byte made before it is handed out, however the
  // reads are cut.
  std::expected<std::size_t, Error> read(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size() && !ended_ && !failed_) {
      const std::size_t n = deflated_ ? inflate_into(out.subspan(done)) : raw_read(out.subspan(done));
      if (!deflated_ && n == 0 && !failed_) ended_ = true;
      done += n;
    }
    if (done == 0 && failed_) return std::unexpected(*failed_);
    return done;
  }

 private:
  // As large as the source's block, so that long runs of raw data are read straight in.
  static constexpr std::size_t kInput = FileSource::kBlock;

  std::size_t raw_read(std::span<std::uint8_t> out) {
    const zip_int64_t n = zip_fread(raw_.get(), out.data(), out.size());
    if (n < 0) {
      zip_error_t* error = zip_file_get_error(raw_.get());
      failed_ = error != nullptr ? Error{error_text(error)} : failure(ZIP_ER_READ, EIO);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

  std::size_t inflate_into(std::span<std::uint8_t> out) {
    if (!started_) {
      if (const int rc = inflateInit2(&z_, -MAX_WBITS); rc != Z_OK) {
        failed_ = zlib_failure(rc);
        return 0;
      }
      started_ = true;
      input_.resize(static_cast<std::size_t>(input_size_));
    }
    if (z_.avail_in == 0 && !input_ended_) {
      const std::size_t n = raw_read(input_);
      if (failed_) return 0;
      input_ended_ = n == 0;
      z_.next_in = input_.data();
      z_.avail_in = static_cast<uInt>(n);
    }
    z_.next_out = out.data();
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const auto made = static_cast<std::size_t>(z_.next_out - out.data());
    // Raw data that stops before the stream's end (once inflate has given out what it still
    // held) is left to the size and checksum to judge, as libzip itself does.
    const bool cut_short = input_ended_ && made == 0;
    if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) {
      failed_ = zlib_failure(rc);
    } else if (rc == Z_STREAM_END || cut_short) {
      ended_ = true;
    }
    return made;
  }

  static Error zlib_failure(int rc) {
    if (rc == Z_DATA_ERROR) return failure(ZIP_ER_COMPRESSED_DATA);
    if (rc == Z_MEM_ERROR) return failure(ZIP_ER_MEMORY);
    return failure(ZIP_ER_ZLIB, rc);
  }

  RawFile raw_;
  bool deflated_;
  std::uint64_t input_size_;
  bool started_ = false;
  bool input_ended_ = false;
  bool ended_ = false;
  std::optional<Error> failed_;
  z_stream z_{};
  std::vector<std::uint8_t> input_;
};

class ReadAhead;

}  // namespace

struct Archive::Impl {
  zip_t* za = nullptr;
  std::uint64_t count = 0;
  std::map<std::uint64_t, std::string> nul_names;  // raw names holding a NUL, by index
  // For next(): the index it gives next, the thread reading ahead, and the serial number of the
  // one entry from it that may be read (0: none).
  std::uint64_t next_index = 0;
  std::unique_ptr<ReadAhead> ahead;
  std::uint64_t readable = 0;
  std::uint64_t serials = 0;

  ~Impl();
};

namespace {

struct Opened {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t raw_size = 0;
  Stated stated;
  bool deflated = false;
  RawFile raw;
};

// The stored name decoded to UTF-8, with the part after a NUL that libzip would cut off.
std::expected<std::string, Error> entry_name(Archive::Impl& impl, std::uint64_t index) {
  const char* raw_name = zip_get_name(impl.za, index, ZIP_FL_ENC_STRICT);
  if (raw_name == nullptr) return std::unexpected(Error{error_text(zip_get_error(impl.za))});
  std::string name = raw_name;
  if (const auto it = impl.nul_names.find(index); it != impl.nul_names.end()) {
    name.push_back('\0');
    name.append(it->second.substr(it->second.find('\0') + 1));
  }
  return name;
}

// Everything about opening entry `index` that libzip answers; one thread at a time.
std::expected<Opened, Error> open_entry(Archive::Impl& impl, std::uint64_t index) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl.za, index, ZIP_FL_ENC_STRICT, &st) != 0) {
    return std::unexpected(Error{error_text(zip_get_error(impl.za))});
  }
  auto name = entry_name(impl, index);
  if (!name) return std::unexpected(std::move(name.error()));
  Opened opened;
  opened.name = std::move(*name);
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(Error{fmt::format("entry {} is encrypted, which is not supported", index)});
  }
  if ((st.valid & ZIP_STAT_COMP_METHOD) == 0 || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE)) {
    return std::unexpected(
        Error{fmt::format("entry {} uses compression method {}, only stored and deflated are supported", index,
                          static_cast<int>(st.comp_method))});
  }
  // Deflated data is taken raw and inflated and checked here, where that can run on a thread of
  // its own (and the check beside the writing). Stored data needs no inflating; libzip checks it.
  opened.deflated = st.comp_method == ZIP_CM_DEFLATE;
  opened.raw.reset(zip_fopen_index(impl.za, index, opened.deflated ? ZIP_FL_COMPRESSED : 0));
  if (opened.raw == nullptr) return std::unexpected(Error{error_text(zip_get_error(impl.za))});
  if ((st.valid & ZIP_STAT_SIZE) != 0) opened.size = st.size;
  opened.raw_size = (st.valid & ZIP_STAT_COMP_SIZE) != 0 ? st.comp_size : UINT64_MAX;
  if (opened.deflated) {
    if ((st.valid & ZIP_STAT_SIZE) != 0) opened.stated.size = st.size;
    if ((st.valid & ZIP_STAT_CRC) != 0) opened.stated.crc = st.crc;
  }
  return opened;
}

// What the thread reading ahead hands over: for each entry its opening (or the failure to open
// it), then its bytes in pieces, then its end (or the failure that ended it).
struct Item {
  enum class Kind { Entry, Bytes, End, Failure };
  Kind kind = Kind::End;
  std::vector<std::uint8_t> bytes{};
  std::string name{};
  std::uint64_t size = 0;
  Stated stated{};
  Error error{};
  std::size_t weight = 0;  // what it holds in memory
};

// Opens and inflates the entries from `first` on, in order, on a thread of its own. At most
// kAhead bytes wait at a time, whatever the archive holds; the thread reads only the archive and
// stops when this is destroyed.
class ReadAhead {
 public:
  static constexpr std::size_t kPiece = std::size_t{256} * 1024;
  static constexpr std::size_t kAhead = 8 << 20;
  // A waiting taker is woken for this much, or for an entry's start or end: waking it for every
  // piece costs both threads more than the work it would do.
  static constexpr std::size_t kWake = kAhead / 4;

  ReadAhead(Archive::Impl& impl, std::uint64_t first) : impl_(impl), first_(first), thread_([this] { run(); }) {}
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    space_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next item, waiting for it if need be.
  Item take() {
    std::unique_lock lock(mutex_);
    if (!worth_taking()) {
      taker_waits_ = true;
      ready_.wait(lock, [&] { return worth_taking(); });
      taker_waits_ = false;
    }
    if (items_.empty()) return Item{.kind = Item::Kind::Failure, .error = failure(ZIP_ER_INVAL)};
    Item item = std::move(items_.front());
    items_.pop_front();
    waiting_ -= item.weight;
    // Wake the thread only once there is room for a good run of work, not for every item.
    const bool wake = maker_waits_ && waiting_ <= kAhead / 2;
    if (item.kind == Item::Kind::Entry) in_entry_ = true;
    if (item.kind == Item::Kind::End || item.kind == Item::Kind::Failure) in_entry_ = false;
    lock.unlock();
    if (wake) space_.notify_one();
    return item;
  }

  // Drops what is left of the entry handed over last.
  void skip_rest() {
    while (in_entry_) give_back(take().bytes);
  }

  void give_back(std::vector<std::uint8_t> bytes) {
    if (bytes.capacity() != kPiece) return;
    std::lock_guard lock(mutex_);
    if (spare_.size() < 16) spare_.push_back(std::move(bytes));
  }

 private:
  void run() {
    try {
      make_all();
    } catch (const std::bad_alloc&) {
      push(Item{.kind = Item::Kind::Failure, .error = failure(ZIP_ER_MEMORY)});
    } catch (const std::exception&) {
      push(Item{.kind = Item::Kind::Failure, .error = failure(ZIP_ER_INTERNAL)});
    }
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
  }

  void make_all() {
    for (std::uint64_t i = first_; i < impl_.count; ++i) {
      auto opened = open_entry(impl_, i);
      if (!opened) {
        if (!push(Item{.kind = Item::Kind::Failure, .error = std::move(opened.error())})) return;
        continue;
      }
      const std::uint64_t stated = opened->size;
      Inflow flow(std::move(opened->raw), opened->deflated, opened->raw_size);
      if (!push(Item{
              .kind = Item::Kind::Entry, .name = std::move(opened->name), .size = stated, .stated = opened->stated})) {
        return;
      }
      std::uint64_t made = 0;
      for (;;) {
        // Room for what the entry states is left, and one byte more, so that its end is seen
        // without another piece.
        const std::uint64_t left = stated > made ? stated - made : (made == 0 ? 0 : kPiece);
        std::vector<std::uint8_t> bytes = piece(left >= kPiece ? kPiece : static_cast<std::size_t>(left) + 1);
        auto n = flow.read(bytes);
        if (!n) {
          if (!push(Item{.kind = Item::Kind::Failure, .error = std::move(n.error())})) return;
          break;
        }
        bytes.resize(*n);
        made += *n;
        if (*n > 0 && !push(Item{.kind = Item::Kind::Bytes, .bytes = std::move(bytes)})) return;
        if (flow.ended()) {
          if (!push(Item{.kind = Item::Kind::End})) return;
          break;
        }
      }
    }
  }

  std::vector<std::uint8_t> piece(std::size_t size) {
    if (size == kPiece) {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        auto bytes = std::move(spare_.back());
        spare_.pop_back();
        bytes.resize(kPiece);
        return bytes;
      }
    }
    return std::vector<std::uint8_t>(size);
  }

  bool worth_taking() const {
    return finished_ || waiting_ >= kWake || (!items_.empty() && items_.back().kind != Item::Kind::Bytes);
  }

  // False once the reading ahead is to stop.
  bool push(Item item) {
    item.weight = sizeof(Item) + item.bytes.capacity() + item.name.capacity();
    std::unique_lock lock(mutex_);
    if (!stop_ && !items_.empty() && waiting_ + item.weight > kAhead) {
      maker_waits_ = true;
      space_.wait(lock, [&] { return stop_ || items_.empty() || waiting_ <= kAhead / 2; });
      maker_waits_ = false;
    }
    if (stop_) return false;
    waiting_ += item.weight;
    items_.push_back(std::move(item));
    const bool wake = taker_waits_ && worth_taking();
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
  }

  Archive::Impl& impl_;
  const std::uint64_t first_;
  bool in_entry_ = false;  // the taker's own
  std::mutex mutex_;
  std::condition_variable ready_;  // for the taker
  std::condition_variable space_;  // for the thread
  std::deque<Item> items_;
  std::vector<std::vector<std::uint8_t>> spare_;
  std::size_t waiting_ = 0;
  bool taker_waits_ = false;
  bool maker_waits_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace

Archive::Impl::~Impl() {
  ahead.reset();
  if (za != nullptr) zip_discard(za);
}

struct Entry::Handle {
  virtual ~Handle() = default;
  virtual std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer) = 0;
};

namespace {

// An entry from open(): inflated and checked as it is read.
class DirectHandle final : public Entry::Handle {
 public:
  DirectHandle(Archive::Impl& impl, Opened opened)
      : impl_(impl), flow_(std::move(opened.raw), opened.deflated, opened.raw_size), tally_(opened.stated) {}

  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer) override {
    // libzip serves one thread at a time, and the one reading ahead may be using it.
    if (impl_.ahead != nullptr) return std::unexpected(failure(ZIP_ER_INUSE));
    if (buffer.empty() || checked_) return 0;
    auto n = flow_.read(buffer);
    if (!n) return n;
    tally_.add(buffer.first(*n));
    if (*n == 0) {
      if (auto ok = tally_.finish(); !ok) return std::unexpected(std::move(ok.error()));
      checked_ = true;
    }
    return n;
  }

 private:
  Archive::Impl& impl_;
  Inflow flow_;
  Tally tally_;
  bool checked_ = false;
};

// An entry from next(): inflated on the thread reading ahead, checked here as it is read.
class QueuedHandle final : public Entry::Handle {
 public:
  QueuedHandle(Archive::Impl& impl, std::uint64_t serial, Stated stated)
      : impl_(impl), serial_(serial), tally_(stated) {}

  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer) override {
    if (impl_.readable != serial_ || impl_.ahead == nullptr) return std::unexpected(failure(ZIP_ER_INVAL));
    if (buffer.empty()) return 0;
    while (at_ == piece_.size()) {
      if (ended_) {
        if (error_) return std::unexpected(*error_);
        return 0;
      }
      impl_.ahead->give_back(std::move(piece_));
      piece_ = {};
      at_ = 0;
      Item item = impl_.ahead->take();
      if (item.kind == Item::Kind::Bytes) {
        tally_.add(item.bytes);
        piece_ = std::move(item.bytes);
      } else {
        ended_ = true;
        if (item.kind == Item::Kind::End) {
          if (auto ok = tally_.finish(); !ok) error_ = std::move(ok.error());
        } else {
          error_ = std::move(item.error);
        }
      }
    }
    const std::size_t n = std::min(buffer.size(), piece_.size() - at_);
    std::memcpy(buffer.data(), piece_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  Archive::Impl& impl_;
  const std::uint64_t serial_;
  Tally tally_;
  std::vector<std::uint8_t> piece_;
  std::size_t at_ = 0;
  bool ended_ = false;
  std::optional<Error> error_;
};

std::expected<Archive, Error> open_source(zip_source_t* src,
                                          std::expected<Archive, Error> (*make)(std::unique_ptr<Archive::Impl>)) {
  // libzip would take too few bytes for an empty archive (and trips over an empty buffer); an
  // archive has at least its end-of-central-directory record.
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size < 22) {
    zip_source_free(src);
    return std::unexpected(failure(ZIP_ER_NOZIP));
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
  const zip_int64_t n = zip_get_num_entries(impl->za, 0);
  impl->count = n < 0 ? 0 : static_cast<std::uint64_t>(n);
  return make(std::move(impl));
}

}  // namespace

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

std::expected<Archive, Error> Archive::open_file(const std::filesystem::path& path) {
  auto src = FileSource::create(path);
  if (!src) return std::unexpected(std::move(src.error()));
  return open_source(
      *src, [](std::unique_ptr<Impl> impl) -> std::expected<Archive, Error> { return Archive(std::move(impl)); });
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

std::uint64_t Archive::size() const { return impl_->count; }

std::optional<std::uint64_t> Archive::stated_size(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->za, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return std::nullopt;
  return st.size;
}

std::expected<Entry, Error> Archive::open(std::uint64_t index) {
  impl_->ahead.reset();
  impl_->readable = 0;
  auto opened = open_entry(*impl_, index);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::string name = std::move(opened->name);
  const std::uint64_t size = opened->size;
  return Entry(std::make_unique<DirectHandle>(*impl_, std::move(*opened)), std::move(name), size);
}

std::expected<std::string, Error> Archive::name(std::uint64_t index) {
  impl_->ahead.reset();
  impl_->readable = 0;
  return entry_name(*impl_, index);
}

std::expected<Entry, Error> Archive::next() {
  Impl& impl = *impl_;
  if (impl.next_index >= impl.count) return std::unexpected(failure(ZIP_ER_INVAL));
  if (impl.ahead == nullptr) {
    try {
      impl.ahead = std::make_unique<ReadAhead>(impl, impl.next_index);
    } catch (const std::system_error&) {
      // No thread to be had: the entry is opened here, and inflated as it is read.
      return open(impl.next_index++);
    }
  }
  impl.readable = 0;
  impl.ahead->skip_rest();
  Item item = impl.ahead->take();
  ++impl.next_index;
  if (item.kind != Item::Kind::Entry) return std::unexpected(std::move(item.error));
  impl.readable = ++impl.serials;
  return Entry(std::make_unique<QueuedHandle>(impl, impl.readable, item.stated), std::move(item.name), item.size);
}

Entry::Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size)
    : handle_(std::move(handle)), name_(std::move(name)), size_(size) {}
Entry::~Entry() = default;
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;

std::expected<std::size_t, Error> Entry::read(std::span<std::uint8_t> buffer) { return handle_->read(buffer); }

}  // namespace quillfen::zip
