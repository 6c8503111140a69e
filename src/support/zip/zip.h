// Reading ZIP archives over libzip: from a seekable file or a byte buffer (zip64 included), entries
// in central-directory order, names in UTF-8 (decoded from code page 437 unless flagged UTF-8),
// only stored and deflated data, CRC-32 checked at the end of each entry. Knows nothing of where
// entries go: callers decide what a name means.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace quillfen::zip {

struct Error {
  std::string text;  // the reader's own wording, ready to be shown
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

 private:
  friend class Archive;
  struct Handle;
  Entry(std::unique_ptr<Handle> handle, std::string name, std::uint64_t size);
  std::unique_ptr<Handle> handle_;
  std::string name_;
  std::uint64_t size_ = 0;
};

class Archive {
 public:
  // Takes the file over, on failure too; it must be open for reading and seekable.
  static std::expected<Archive, Error> open_file(std::FILE* file);
  // Borrows the bytes: they must outlive the archive and its entries.
  static std::expected<Archive, Error> open_bytes(std::span<const std::uint8_t> bytes);

  ~Archive();
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&& other) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  std::uint64_t size() const;  // number of entries
  // Refuses encrypted entries and compression methods other than stored and deflated.
  std::expected<Entry, Error> open(std::uint64_t index);

  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillfen::zip
