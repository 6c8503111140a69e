// Contract of the user-environment facade, written against the interface only, so that the same
// cases hold for any implementation of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/user_env.h"
#include "support/platform_harness.h"

namespace quillfen::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::utf16le;

// Returns a key opened for writing or throws, so a test body can use it directly. The message
// carries the numeric status from error().
EnvironmentKey writable() {
  auto key = create_environment_key();
  if (!key) throw std::runtime_error("create_environment_key failed: " + std::to_string(key.error()));
  return std::move(*key);
}

// Outcome of one read: the last status, the type reported, and the bytes. type starts as
// reg::kNone.
struct Read {
  std::uint32_t status = 0;
  std::uint32_t type = reg::kNone;
  Bytes data;
};

// Reads with a buffer of exactly the size the key reports.
Read read(const EnvironmentKey& key, std::u16string_view name) {
  Read r;
  std::uint32_t size = 0;
  // A null buffer asks only for the size.
  r.status = key.query_value(name, &r.type, nullptr, &size);
  // A missing value returns its status with empty data and no second call.
  if (r.status != winerr::kSuccess) return r;
  r.data.resize(size);
  r.status = key.query_value(name, &r.type, r.data.data(), &size);
  // Shrinks to the size the second call reports, so data holds only the bytes the key wrote.
  r.data.resize(size);
  return r;
}

// Number of values each writer in the concurrency test stores.
constexpr int kWrites = 25;

// Widens each char to one char16_t, which gives the right text only for ASCII input.
std::u16string ascii16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// For example, numbered("proc", 7) gives u"proc7".
std::u16string numbered(const std::string& prefix, int i) { return ascii16(prefix + std::to_string(i)); }

// Writes kWrites values named after `prefix`, each holding its own name.
bool write_many(const std::string& prefix) {
  // Opens its own key, so every thread or process that calls this writes through a separate
  // handle.
  auto key = create_environment_key();
  if (!key) return false;
  for (int i = 0; i < kWrites; ++i) {
    const std::u16string name = numbered(prefix, i);
    // Stops at the first failed write and reports false.
    if (key->set_value(name, reg::kSz, utf16le(name)) != winerr::kSuccess) return false;
  }
  return true;
}

// Child-process role. It writes one kSz value whose name and text are both the argument, and exits
// 0 on success or 1 otherwise.
const testing::ChildRole kWriteOne("env-write-one", [](const std::string& name) {
  auto key = create_environment_key();
  return key && key->set_value(ascii16(name), reg::kSz, utf16le(ascii16(name))) == winerr::kSuccess ? 0 : 1;
});
// Child-process role that runs write_many with the argument as the prefix and exits 0 only if all
// 25 writes succeeded.
const testing::ChildRole kWriteMany("env-write-many",
                                    [](const std::string& prefix) { return write_many(prefix) ? 0 : 1; });

// The cases include a type with no named constant and a zero-length binary value, so the key must
// keep any type number and empty data.
TEST(UserEnvironmentKeyTest, ValuesComeBackWithTheirTypeAndBytes) {
  const struct {
    const char* name;
    std::u16string value_name;
    std::uint32_t type;
    Bytes data;
  } cases[] = {
      {"text", u"NEWAI_API_KEY", reg::kSz, utf16le(u"sk-密钥")},
      {"expandable", u"Path", reg::kExpandSz, utf16le(u"%USERPROFILE%\\bin")},
      {"several texts", u"List", reg::kMultiSz, utf16le(std::u16string(u"a\0b\0", 4))},
      {"number", u"Count", reg::kDword, {0x2A, 0, 0, 0}},
      {"odd-sized bytes", u"Blob", reg::kBinary, {1, 2, 3}},
      {"nothing at all", u"Empty", reg::kBinary, {}},
      {"a type without a name", u"Odd", 0x1234, {9}},
  };
  testing::PrivateUserEnvironment home;
  auto key = writable();
  // All values are written first and read afterwards, so every value must survive the writes that
  // came after it.
  for (const auto& c : cases) ASSERT_EQ(key.set_value(c.value_name, c.type, c.data), winerr::kSuccess) << c.name;
  for (const auto& c : cases) {
    const Read r = read(key, c.value_name);
    EXPECT_EQ(r.status, winerr::kSuccess) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
  }
}

TEST(UserEnvironmentKeyTest, BufferProtocol) {
  testing::PrivateUserEnvironment home;
  auto key = writable();
  // 3000 UTF-16 code units take at least 6000 bytes, so the 2048-byte buffer below is too small.
  const Bytes big = utf16le(std::u16string(3000, u'x'));  // larger than a first guess of 2048 bytes
  ASSERT_EQ(key.set_value(u"Path", reg::kExpandSz, big), winerr::kSuccess);
  const auto needed = static_cast<std::uint32_t>(big.size());

  std::uint32_t type = 0, size = 0;
  EXPECT_EQ(key.query_value(u"Path", &type, nullptr, &size), winerr::kSuccess) << "size query";
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, reg::kExpandSz);

  Bytes small(2048, 0xEE);
  size = 2048;
  type = 0;
  // A buffer that is too small gives kMoreData, sets size to the full amount needed, and still
  // fills in the type.
  EXPECT_EQ(key.query_value(u"Path", &type, small.data(), &size), winerr::kMoreData);
  EXPECT_EQ(size, needed) << "the size needed is reported";
  EXPECT_EQ(type, reg::kExpandSz);

  // Ten spare bytes check that size comes back as the bytes written, not the buffer length. A null
  // type pointer is allowed.
  Bytes roomy(needed + 10, 0xEE);
  size = static_cast<std::uint32_t>(roomy.size());
  EXPECT_EQ(key.query_value(u"Path", nullptr, roomy.data(), &size), winerr::kSuccess);
  EXPECT_EQ(size, needed) << "the size written is reported";
  // Only the first big.size() bytes are compared; the spare bytes are not checked.
  EXPECT_TRUE(std::equal(big.begin(), big.end(), roomy.begin()));
}

TEST(UserEnvironmentKeyTest, MissingKeysAndValues) {
  testing::PrivateUserEnvironment home;
  auto before = open_environment_key_for_reading();
  // The key may or may not exist before anything was written; when it does, it holds nothing.
  if (before) {
    EXPECT_EQ(read(*before, u"Path").status, winerr::kFileNotFound);
  } else {
    EXPECT_EQ(before.error(), winerr::kFileNotFound);
  }
  auto key = writable();
  // A value that does not exist reads as kFileNotFound, not as empty data.
  EXPECT_EQ(read(key, u"NoSuchValue").status, winerr::kFileNotFound);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader) << "a created key opens for reading";
  EXPECT_EQ(read(*reader, u"NoSuchValue").status, winerr::kFileNotFound);
}

// A write under another spelling replaces both the data and the type of the existing value, and
// the stored name keeps its first spelling.
TEST(UserEnvironmentKeyTest, NamesIgnoreLetterCase) {
  testing::PrivateUserEnvironment home;
  auto key = writable();
  ASSERT_EQ(key.set_value(u"Path", reg::kExpandSz, utf16le(u"a")), winerr::kSuccess);
  EXPECT_EQ(read(key, u"PATH").data, utf16le(u"a"));
  ASSERT_EQ(key.set_value(u"path", reg::kSz, utf16le(u"b")), winerr::kSuccess);
  const Read r = read(key, u"Path");
  EXPECT_EQ(r.data, utf16le(u"b")) << "the value is replaced, not doubled";
  EXPECT_EQ(r.type, reg::kSz);
  EXPECT_EQ(home.stored_names(), std::vector<std::u16string>{u"Path"}) << "the first spelling is kept";
  // Beyond ASCII as well.
  ASSERT_EQ(key.set_value(u"ÄRGER", reg::kSz, utf16le(u"c")), winerr::kSuccess);
  // Case must be ignored for non-ASCII letters as well: ÄRGER and ärger name the same value.
  EXPECT_EQ(read(key, u"ärger").data, utf16le(u"c"));
}

TEST(UserEnvironmentKeyTest, ReadOnlyAndClosedHandlesWriteNothing) {
  testing::PrivateUserEnvironment home;
  auto key = writable();
  ASSERT_EQ(key.set_value(u"A", reg::kSz, utf16le(u"1")), winerr::kSuccess);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader);
  // A handle opened for reading refuses writes with kAccessDenied.
  EXPECT_EQ(reader->set_value(u"A", reg::kSz, utf16le(u"2")), winerr::kAccessDenied);
  EXPECT_EQ(key.close(), winerr::kSuccess);
  // After close(), both writing and querying fail.
  EXPECT_NE(key.set_value(u"A", reg::kSz, utf16le(u"3")), winerr::kSuccess);
  EXPECT_NE(key.query_value(u"A", nullptr, nullptr, nullptr), winerr::kSuccess);
  // A fresh writable key shows that neither refused write changed the first value.
  EXPECT_EQ(read(writable(), u"A").data, utf16le(u"1"));
}

TEST(UserEnvironmentKeyTest, ValuesOutliveTheProcessThatWroteThem) {
  testing::PrivateUserEnvironment home;
  // The child writes and exits before anything is read here, so the value must come from the
  // store, not from this process.
  ASSERT_EQ(testing::ChildProcess("env-write-one", "FromChild").wait(), 0);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader);
  EXPECT_EQ(read(*reader, u"FromChild").data, utf16le(u"FromChild"));
}

TEST(UserEnvironmentKeyTest, ConcurrentWritersLoseNoValue) {
  testing::PrivateUserEnvironment home;
  // One flag per thread, set to 1 on success. char rather than bool, because vector<bool> packs
  // bits and threads could not safely write neighbouring elements at once.
  std::vector<char> ok(3, 0);
  {
    // The child writes with prefix "proc" while three threads write with "threada" to "threadc",
    // so two processes and three threads write to one store at the same time.
    testing::ChildProcess child("env-write-many", "proc");
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] { ok[t] = write_many(std::string("thread") + static_cast<char>('a' + t)) ? 1 : 0; });
    }
    for (auto& th : threads) th.join();
    // The child exits with 0 only if all of its writes succeeded.
    ASSERT_EQ(child.wait(), 0);
  }
  for (const char o : ok) ASSERT_TRUE(o);

  // All 4 × 25 = 100 values must be present, each holding its own name as text.
  auto key = writable();
  for (const std::string prefix : {"proc", "threada", "threadb", "threadc"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::u16string name = numbered(prefix, i);
      EXPECT_EQ(read(key, name).data, utf16le(name)) << prefix << i;
    }
  }
}

TEST(UserEnvironmentKeyTest, ErrorsCallersReportHaveTheSystemsText) {
  // Any code whose text equals the text returned for 0x2000FFFF is counted as having no text of
  // its own.
  const std::string unknown = windows_error_text(0x2000FFFF);
  std::vector<std::uint32_t> without_text;
  for (const std::uint32_t code : {winerr::kFileNotFound, winerr::kAccessDenied, winerr::kInvalidParameter,
                                   winerr::kBadFileType, winerr::kMoreData, winerr::kBadDb}) {
    const std::string text = windows_error_text(code);
    EXPECT_FALSE(text.empty()) << code;
    // The text must be a single line, with no carriage return or line feed.
    EXPECT_TRUE(text.find_first_of("\r\n") == std::string::npos) << code << ": " << text;
    if (text == unknown) without_text.push_back(code);
  }
  EXPECT_NE(windows_error_text(winerr::kFileNotFound), windows_error_text(winerr::kAccessDenied));
  // Codes without text cause a skip only when running_under_wine() is true; anywhere else, the
  // EXPECT below fails.
  if (!without_text.empty() && testing::running_under_wine()) {
    GTEST_SKIP() << "Wine's message table has no text for " << ::testing::PrintToString(without_text);
  }
  EXPECT_TRUE(without_text.empty()) << ::testing::PrintToString(without_text);
}

TEST(ProcessEnvironmentTest, VariablesOfThisProcess) {
  // The unique tag keeps the variable from already existing.
  const std::string name = "QUILLFEN_TEST_" + testing::unique_tag();
  EXPECT_EQ(process_environment_variable(name), std::nullopt);
  // The non-ASCII value must come back byte for byte.
  testing::set_process_variable(name, "wert-值-😀");
  EXPECT_EQ(process_environment_variable(name), "wert-值-😀");
  EXPECT_TRUE(process_environment_variable("PATH").has_value());
  // Passing nullopt removes the variable.
  testing::set_process_variable(name, std::nullopt);
  EXPECT_EQ(process_environment_variable(name), std::nullopt);
}

// The listener hears the broadcast made while it exists. It is destroyed at the end of the block,
// so the second broadcast adds nothing and heard holds exactly one entry.
TEST(SettingChangeBroadcastTest, ReachesLiveListenersOnly) {
  std::vector<std::u16string> heard;
  {
    SettingChangeListener listener([&](std::u16string_view area) { heard.emplace_back(area); });
    broadcast_setting_change(u"Environment", std::chrono::milliseconds(5000));
  }
  broadcast_setting_change(u"Environment", std::chrono::milliseconds(5000));
  EXPECT_EQ(heard, std::vector<std::u16string>{u"Environment"});
}

}  // namespace
}  // namespace quillfen::platform
