// Reading ZIP archives over libzip: from a file or a byte buffer (zip64 included), entries in
// central-directory order, names in UTF-8 (decoded from code page 437 unless flagged UTF-8), only
// stored and deflated data, CRC-32 checked at the end of each entry. Knows nothing of where
// entries go: callers decide what a name means.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace quillfen::zip {

struct Error {
  std::string text;  // the reader's own wording, ready to be shown
  // Set only when the file itself could not be opened: the system's failure, not the archive's.
  std::error_code file{};
};

class Archive;

// One opened entry: its name and a stream of its uncompressed bytes. Lives no longer than its
// archive.
class Entry {
 public:
  ~Entry();
  Entry(Entry&& other) noexcept;
  Entry& operator=(Entry&& other) noexcept;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // As stored, decoded to UTF-8. A name whose raw form holds a NUL keeps it (and the raw bytes
  // after it), so callers can refuse it rather than see a shortened name.
  const std::string& name() const { return name_; }
  std::uint64_t size() const { return size_; }  // uncompressed, as the archive states it

  // Up to buffer.size() bytes; 0 once the data has ended and its checksum matched. Damaged data
  // and a checksum mismatch are errors.
  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer);

  struct Handle;

 private:
  friend class Archive;
  Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size);
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::uint64_t size_ = 0;
};

class Archive {
 public:
  // A file that cannot be opened fills Error::file; anything later is the archive's failure.
  static std::expected<Archive, Error> open_file(const std::filesystem::path& path);
  // Borrows the bytes: they must outlive the archive and its entries.
  static std::expected<Archive, Error> open_bytes(std::span<const std::uint8_t> bytes);

  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::uint64_t size() const;  // number of entries
  // The uncompressed size the directory states for entry `index`, without opening it; nullopt
  // when it states none. Not while next() reads ahead.
  std::optional<std::uint64_t> stated_size(std::uint64_t index) const;
  // Entry `index`'s name as Entry::name() gives it, without opening the entry. Like open(), it
  // ends the reading ahead of next().
  std::expected<std::string, Error> name(std::uint64_t index);
  // Refuses encrypted entries and compression methods other than stored and deflated.
  std::expected<Entry, Error> open(std::uint64_t index);

  // Entries 0, 1, 2... in turn, one per call, with the same refusals as open(). While the caller
  // works with one entry, a second thread opens and inflates the ones after it (a few MiB ahead at
  // most), so decoding overlaps the caller's own work. An entry from here can be read until the
  // next call to next() or open(); while next() reads ahead, entries from open() cannot be read,
  // and open() ends the reading ahead.
  std::expected<Entry, Error> next();

  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::zip
