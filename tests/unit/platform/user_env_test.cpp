// Contract of the user-environment facade, written against the interface only, so that the same
// cases hold for any implementation of it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/user_env.h"
#include "support/harness.h"

namespace quillfen::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::utf16le;

// Returns a writable key or throws with the numeric error, so test bodies need no check of their
// own.
EnvironmentKey writable() {
  auto key = create_environment_key();
  if (!key) throw std::runtime_error("create_environment_key failed: " + std::to_string(key.error()));
  return std::move(*key);
}

// Status, type and bytes of one read. A failed first query leaves data empty.
struct Read {
  std::uint32_t status = 0;
  std::uint32_t type = reg::kNone;
  Bytes data;
};

// Reads with a buffer of exactly the size the key reports.
Read read(const EnvironmentKey& key, std::u16string_view name) {
  Read r;
  std::uint32_t size = 0;
  // First call: a null buffer, to learn only the size.
  r.status = key.query_value(name, &r.type, nullptr, &size);
  if (r.status != winerr::kSuccess) return r;
  // Second call: reads into exactly that many bytes, then keeps only as many as the call reports
  // written.
  r.data.resize(size);
  r.status = key.query_value(name, &r.type, r.data.data(), &size);
  r.data.resize(size);
  return r;
}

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
  // Each test works in its own PrivateHome, so no values carry over between tests.
  testing::PrivateHome home;
  auto key = writable();
  for (const auto& c : cases) ASSERT_EQ(key.set_value(c.value_name, c.type, c.data), winerr::kSuccess) << c.name;
  for (const auto& c : cases) {
    const Read r = read(key, c.value_name);
    EXPECT_EQ(r.status, winerr::kSuccess) << c.name;
    EXPECT_EQ(r.type, c.type) << c.name;
    EXPECT_EQ(r.data, c.data) << c.name;
  }
}

TEST(UserEnvironmentKeyTest, BufferProtocol) {
  testing::PrivateHome home;
  auto key = writable();
  // 3000 UTF-16 code units take at least 6000 bytes, more than the 2048 offered below.
  const Bytes big = utf16le(std::u16string(3000, u'x'));  // larger than a first guess of 2048 bytes
  ASSERT_EQ(key.set_value(u"Path", reg::kExpandSz, big), winerr::kSuccess);
  const auto needed = static_cast<std::uint32_t>(big.size());

  std::uint32_t type = 0, size = 0;
  // Size query: a null buffer succeeds and reports the full size and the type.
  EXPECT_EQ(key.query_value(u"Path", &type, nullptr, &size), winerr::kSuccess) << "size query";
  EXPECT_EQ(size, needed);
  EXPECT_EQ(type, reg::kExpandSz);

  Bytes small(2048, 0xEE);
  size = 2048;
  type = 0;
  // A short buffer gives kMoreData, yet size and type are still filled in.
  EXPECT_EQ(key.query_value(u"Path", &type, small.data(), &size), winerr::kMoreData);
  EXPECT_EQ(size, needed) << "the size needed is reported";
  EXPECT_EQ(type, reg::kExpandSz);

  Bytes roomy(needed + 10, 0xEE);
  size = static_cast<std::uint32_t>(roomy.size());
  // The type pointer may be null. size comes back as the bytes written, not the ten-byte-larger
  // buffer length.
  EXPECT_EQ(key.query_value(u"Path", nullptr, roomy.data(), &size), winerr::kSuccess);
  EXPECT_EQ(size, needed) << "the size written is reported";
  EXPECT_TRUE(std::equal(big.begin(), big.end(), roomy.begin()));
}

TEST(UserEnvironmentKeyTest, MissingKeysAndValues) {
  testing::PrivateHome home;
  auto before = open_environment_key_for_reading();
  // The key may or may not exist before anything was written; when it does, it holds nothing.
  if (before) {
    EXPECT_EQ(read(*before, u"Path").status, winerr::kFileNotFound);
  } else {
    EXPECT_EQ(before.error(), winerr::kFileNotFound);
  }
  auto key = writable();
  // A value that does not exist is kFileNotFound, both on the writing handle and on a reader
  // opened afterwards.
  EXPECT_EQ(read(key, u"NoSuchValue").status, winerr::kFileNotFound);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader) << "a created key opens for reading";
  EXPECT_EQ(read(*reader, u"NoSuchValue").status, winerr::kFileNotFound);
}

TEST(UserEnvironmentKeyTest, NamesIgnoreLetterCase) {
  testing::PrivateHome home;
  auto key = writable();
  ASSERT_EQ(key.set_value(u"Path", reg::kExpandSz, utf16le(u"a")), winerr::kSuccess);
  EXPECT_EQ(read(key, u"PATH").data, utf16le(u"a"));
  // A write under another spelling replaces the data and the type of the one existing value.
  ASSERT_EQ(key.set_value(u"path", reg::kSz, utf16le(u"b")), winerr::kSuccess);
  const Read r = read(key, u"Path");
  EXPECT_EQ(r.data, utf16le(u"b")) << "the value is replaced, not doubled";
  EXPECT_EQ(r.type, reg::kSz);
}

TEST(UserEnvironmentKeyTest, ReadOnlyAndClosedHandlesWriteNothing) {
  testing::PrivateHome home;
  auto key = writable();
  ASSERT_EQ(key.set_value(u"A", reg::kSz, utf16le(u"1")), winerr::kSuccess);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader);
  // A reading handle refuses writes with kAccessDenied, and a closed handle fails every call. The
  // stored "1" survives both.
  EXPECT_EQ(reader->set_value(u"A", reg::kSz, utf16le(u"2")), winerr::kAccessDenied);
  EXPECT_EQ(key.close(), winerr::kSuccess);
  EXPECT_NE(key.set_value(u"A", reg::kSz, utf16le(u"3")), winerr::kSuccess);
  EXPECT_NE(key.query_value(u"A", nullptr, nullptr, nullptr), winerr::kSuccess);
  EXPECT_EQ(read(writable(), u"A").data, utf16le(u"1"));
}

TEST(UserEnvironmentKeyTest, ValuesOutliveTheProcessThatWroteThem) {
  testing::PrivateHome home;
  // fork: the child (pid 0) writes one value and leaves with _exit, which skips the parent's test
  // teardown and atexit handlers.
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto key = create_environment_key();
    _exit(key && key->set_value(u"FromChild", reg::kSz, utf16le(u"yes")) == winerr::kSuccess ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Passes only if the child exited normally with status 0.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto reader = open_environment_key_for_reading();
  ASSERT_TRUE(reader);
  EXPECT_EQ(read(*reader, u"FromChild").data, utf16le(u"yes"));
}

TEST(UserEnvironmentKeyTest, ConcurrentWritersLoseNoValue) {
  testing::PrivateHome home;
  constexpr int kWrites = 25;
  // Each writer opens its own key and writes 25 values named prefix plus index, such as u"proc12".
  // It stops at the first failure.
  auto writer = [](std::u16string prefix) {
    auto key = create_environment_key();
    if (!key) return false;
    for (int i = 0; i < kWrites; ++i) {
      std::u16string name = prefix;
      // Widens the decimal digits of i one char at a time into the UTF-16 name.
      for (const char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
      if (key->set_value(name, reg::kSz, utf16le(name)) != winerr::kSuccess) return false;
    }
    return true;
  };
  const pid_t pid = ::fork();
  // The forked child writes as "proc" while the three threads below write, so writes from two
  // processes and three threads overlap.
  if (pid == 0) _exit(writer(u"proc") ? 0 : 1);
  std::vector<std::thread> threads;
  // char rather than bool, because vector<bool> packs bits and concurrent writes to neighbouring
  // flags would clash.
  std::vector<char> ok(3, 0);
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] { ok[t] = writer(std::u16string(u"thread") + static_cast<char16_t>(u'a' + t)); });
  }
  for (auto& th : threads) th.join();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char o : ok) ASSERT_TRUE(o);

  // All 4 × 25 = 100 values must be present, each holding its own name as text.
  auto key = writable();
  for (const std::u16string prefix : {u"proc", u"threada", u"threadb", u"threadc"}) {
    for (int i = 0; i < kWrites; ++i) {
      std::u16string name = prefix;
      for (const char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
      EXPECT_EQ(read(key, name).data, utf16le(name)) << std::string(prefix.begin(), prefix.end()) << i;
    }
  }
}

TEST(SettingChangeBroadcastTest, ReachesLiveListenersOnly) {
  std::vector<std::u16string> heard;
  {
    SettingChangeListener listener([&](std::u16string_view area) { heard.emplace_back(area); });
    // Heard once while the listener lives. After the block destroys it, the second broadcast
    // reaches nobody.
    broadcast_setting_change(u"Environment", std::chrono::milliseconds(5000));
  }
  broadcast_setting_change(u"Environment", std::chrono::milliseconds(5000));
  EXPECT_EQ(heard, std::vector<std::u16string>{u"Environment"});
}

}  // namespace
}  // namespace quillfen::platform
