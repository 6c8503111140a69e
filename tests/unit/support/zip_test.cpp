/*
 * Tests the zip reader in support/zip/zip.h on archives written by libzip or by the test builder,
 * opened from a file or from a byte buffer. Entries are reached by index through Archive::open or
 * in order through Archive::next. Entry::read returns a byte count, zero at the end, or an error
 * with text. Both routes must give the same names and bytes, and a failing entry must not stop
 * next() from reaching later ones. Cut deflate data must yield every byte made before failing. An
 * entry from next() stops reading at the following call or at open().
 */
#include "support/zip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.h"
#include "support/zip_builder.h"

namespace quillfen::zip {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::build_zip;
using testing::TempDir;
using testing::ZipItem;

using Entries = std::vector<std::pair<std::string, std::string>>;  // name, data

// Text that deflate packs well, long enough to take several of the reader's pieces, and noise
// that it cannot pack.
const Entries& sample_entries() {
  // Built once on first use, and the fixed seed 5 makes the text and noise the same on every run.
  // The entries are a folder, an empty file, a short file, about 800 KB of words and 300 KB of
  // random bytes.
  static const Entries entries = [] {
    std::mt19937 rng(5);
    std::string text, noise;
    while (text.size() < 800'000) text += "word" + std::to_string(rng() % 5000) + ' ';
    while (noise.size() < 300'000) noise.push_back(static_cast<char>(rng()));
    return Entries{{"d/", ""}, {"d/empty", ""}, {"d/small.txt", "a few bytes"}, {"d/text", text}, {"noise", noise}};
  }();
  return entries;
}

// The same entries deflated by libzip, made once and shared by the tests.
const std::string& deflated_sample() {
  static const std::string zip = testing::libzip_archive(sample_entries());
  return zip;
}

// The entry's data to its end, read with an odd buffer, or with the failure after what came.
std::string read_to_end(Entry& entry) {
  // A prime size, so reads rarely line up with power-of-two boundaries inside the reader.
  std::vector<std::uint8_t> buffer(10007);
  std::string data;
  for (;;) {
    auto n = entry.read(buffer);
    // The failure is kept with the bytes read before it, so a test can check where the failure
    // happened as well as that it happened.
    if (!n) return data + "|read failed: " + n.error().text;
    if (*n == 0) return data;
    data.append(reinterpret_cast<const char*>(buffer.data()), *n);
  }
}

template <class Open>
Entries read_all(Archive& archive, Open open) {
  Entries out;
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto entry = open(i);
    // A failed open becomes a row with an empty name and the error text. Later entries are still
    // read and keep their places.
    if (!entry) {
      out.emplace_back("", "open failed: " + entry.error().text);
      continue;
    }
    std::string data = read_to_end(*entry);
    out.emplace_back(entry->name(), std::move(data));
  }
  return out;
}

// keep receives the bytes handed to open_bytes and lives in the caller's scope alongside the
// Archive. Opening errors throw so the test stops at once.
Archive open_archive(const TempDir& dir, const std::string& zip, bool from_file, std::vector<std::uint8_t>& keep) {
  if (from_file) {
    testing::write_file(dir.path() / "a.zip", zip);
    auto a = Archive::open_file(dir.path() / "a.zip");
    if (!a) throw std::runtime_error(a.error().text);
    return std::move(*a);
  }
  keep = as_bytes(zip);
  auto a = Archive::open_bytes(keep);
  if (!a) throw std::runtime_error(a.error().text);
  return std::move(*a);
}

TEST(ZipReader, ReadingAheadGivesWhatOpeningEachEntryGives) {
  const Entries& entries = sample_entries();
  std::vector<ZipItem> stored;
  // The same entries written uncompressed by the builder, then packed in a plain form and a zip64
  // form.
  for (const auto& [name, data] : entries) stored.push_back({.name = name, .data = data});
  const std::vector<std::pair<const char*, std::string>> archives = {
      {"deflated", deflated_sample()},
      {"stored", build_zip(stored)},
      {"stored zip64", build_zip(stored, true)},
  };
  for (const auto& [label, zip] : archives) {
    for (const bool from_file : {true, false}) {
      SCOPED_TRACE(std::string(label) + (from_file ? " from a file" : " from bytes"));
      TempDir dir;
      std::vector<std::uint8_t> keep;
      Archive archive = open_archive(dir, zip, from_file, keep);
      // Reads by index first, then the whole archive again with next() on the same Archive. The
      // earlier open() calls must not shift where next() begins.
      const Entries opened = read_all(archive, [&](std::uint64_t i) { return archive.open(i); });
      const Entries ahead = read_all(archive, [&](std::uint64_t) { return archive.next(); });
      EXPECT_EQ(opened, entries);
      EXPECT_EQ(ahead, entries);
    }
  }
}

TEST(ZipReader, ReadingAheadGoesOnPastFailuresEachInItsPlace) {
  // A plain entry, one with flag bit 0 set (the zip encryption flag), one whose stored CRC is
  // wrong, and a last plain entry.
  const std::string zip = build_zip({{.name = "a", .data = "A"},
                                     {.name = "locked", .data = "xxxxxxxxxxxx", .flags = 1},
                                     {.name = "bad", .data = "payload", .crc = 1},
                                     {.name = "b", .data = "B"}});
  TempDir dir;
  std::vector<std::uint8_t> keep;
  Archive archive = open_archive(dir, zip, true, keep);
  const Entries ahead = read_all(archive, [&](std::uint64_t) { return archive.next(); });
  ASSERT_EQ(ahead.size(), 4u);
  EXPECT_EQ(ahead[0], (std::pair<std::string, std::string>{"a", "A"}));
  EXPECT_EQ(ahead[1].second, "open failed: entry 1 is encrypted, which is not supported");
  // The bytes come first; the checksum fails at their end.
  EXPECT_EQ(ahead[2].first, "bad");
  EXPECT_TRUE(ahead[2].second.starts_with("payload|read failed: ")) << ahead[2].second;
  EXPECT_EQ(ahead[3], (std::pair<std::string, std::string>{"b", "B"}));
  // After the fourth entry, next() gives no entry.
  EXPECT_FALSE(archive.next());  // past the last entry
}

// Deflated data whose raw bytes stop inside a long match: inflate still holds output when the
// input runs out. Every byte it made comes out before the failure, however the reads are cut.
TEST(ZipReader, DataCutShortGivesEveryByteMadeThenFails) {
  const std::string data = "xy" + std::string(5000, 'a') + "tail";
  std::string raw = testing::raw_deflate(data);
  // Dropping four bytes cuts the end of the deflate stream. The CRC is still that of the full
  // data, so only the cut can cause the failure.
  raw.resize(raw.size() - 4);
  ZipItem item{.name = "cut", .data = raw, .method = 8};
  item.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  const std::string zip = build_zip({item});
  std::vector<std::uint8_t> keep = as_bytes(zip);
  std::vector<std::string> seen;
  // Buffer sizes from one byte up to more than the whole output, each read by index and by reading
  // ahead. That makes eight runs, and all must give the same text.
  for (const std::size_t size : {1, 7, 4096, 65536}) {
    for (const bool ahead : {false, true}) {
      auto archive = Archive::open_bytes(keep);
      ASSERT_TRUE(archive);
      auto entry = ahead ? archive->next() : archive->open(0);
      ASSERT_TRUE(entry);
      std::vector<std::uint8_t> buffer(size);
      std::string got;
      for (;;) {
        auto n = entry->read(buffer);
        if (!n) break;
        // A zero count here would mean the reader took the cut stream as complete.
        ASSERT_NE(*n, 0u) << "cut data read as complete";
        got.append(reinterpret_cast<const char*>(buffer.data()), *n);
      }
      seen.push_back(got);
    }
  }
  // More than 2000 bytes shows that output made before the input ran out was delivered.
  // starts_with shows it is a true prefix of the data.
  ASSERT_GT(seen.front().size(), 2000u);
  EXPECT_TRUE(data.starts_with(seen.front()));
  for (const auto& s : seen) EXPECT_EQ(s, seen.front());
}

// An entry from next() can be read until the next call; open() ends the reading ahead, which
// next() then takes up again where it was.
TEST(ZipReader, EntriesFromNextLiveUntilTheNextCall) {
  const Entries& entries = sample_entries();
  TempDir dir;
  std::vector<std::uint8_t> keep;
  Archive archive = open_archive(dir, deflated_sample(), true, keep);
  std::vector<std::uint8_t> buffer(100);

  // Entry 2 is d/small.txt. Once next() starts reading ahead, reading it must fail.
  auto opened = archive.open(2);
  ASSERT_TRUE(opened);
  auto first = archive.next();  // left unread, a folder
  ASSERT_TRUE(first);
  EXPECT_FALSE(opened->read(buffer)) << "open()'s entry read while reading ahead";

  auto second = archive.next();
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->read(buffer)) << "an entry read after the next call";
  auto part = second->read(buffer);
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, 0u);  // d/empty

  auto third = archive.next();
  ASSERT_TRUE(third);
  // Opening by index ends the reading ahead. third, from next(), now fails, while entry 3 gives
  // its first 100 bytes of text.
  auto fourth_by_index = archive.open(3);  // ends the reading ahead
  ASSERT_TRUE(fourth_by_index);
  EXPECT_FALSE(third->read(buffer));
  auto n = fourth_by_index->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), *n), entries[3].second.substr(0, *n));

  // next() resumes after third, so it gives entries 3 and 4. d/text is read again in full this
  // way.
  for (const std::size_t i : {3, 4}) {
    auto entry = archive.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name(), entries[i].first);
    EXPECT_EQ(read_to_end(*entry), entries[i].second);
  }
}

// A missing file reports the system error code in error().file. A file that opens but is not a zip
// leaves file empty and carries only text.
TEST(ZipReader, AFileThatCannotBeOpenedIsTheSystemsFailure) {
  TempDir dir;
  const auto missing = Archive::open_file(dir.path() / "absent.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().file, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(missing.error().text.empty());

  testing::write_file(dir.path() / "junk.zip", std::string(100, 'P'));
  const auto junk = Archive::open_file(dir.path() / "junk.zip");
  ASSERT_FALSE(junk);
  EXPECT_FALSE(junk.error().file);
  EXPECT_FALSE(junk.error().text.empty());
}

}  // namespace
}  // namespace quillfen::zip
