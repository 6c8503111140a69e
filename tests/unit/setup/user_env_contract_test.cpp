// The user-environment steps of the automatic configuration against the system's own store: on
// Windows the registry, where the types and the error codes come from the system itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "setup/user_env.h"
#include "support/platform_harness.h"

namespace quillfen::setup {
namespace {

using platform::reg::kDword;
using platform::reg::kExpandSz;
using platform::reg::kMultiSz;
using platform::reg::kSz;
using Bytes = std::vector<std::uint8_t>;

using testing::utf16le;

// Widens each char to one UTF-16 unit unchanged, so only ASCII input keeps its text.
std::u16string ascii16(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// A registry value as stored, its type code and raw bytes, compared as a whole.
struct StoredValue {
  std::uint32_t type = 0;
  Bytes data;
  bool operator==(const StoredValue&) const = default;
};

// Writes straight into the user environment key, not through the code under test, to set the state
// a row starts from.
void put(std::string_view name, std::uint32_t type, const Bytes& data) {
  auto key = platform::create_environment_key();
  ASSERT_TRUE(key);
  ASSERT_EQ(key->set_value(ascii16(name), type, data), platform::winerr::kSuccess);
}

// Reads in two steps: first with no buffer to learn the size in bytes, then into a buffer of that
// size. A non-zero result from either step yields nullopt.
std::optional<StoredValue> stored(std::string_view name) {
  auto key = platform::open_environment_key_for_reading();
  if (!key) return std::nullopt;
  StoredValue s;
  std::uint32_t size = 0;
  if (key->query_value(ascii16(name), &s.type, nullptr, &size) != 0) return std::nullopt;
  s.data.resize(size);
  if (key->query_value(ascii16(name), &s.type, s.data.data(), &size) != 0) return std::nullopt;
  return s;
}

// Counts the environment broadcasts made while it lives.
struct Broadcasts {
  int count = 0;
  // Notices for any area other than Environment are ignored.
  platform::SettingChangeListener listener{[this](std::u16string_view area) {
    if (area == u"Environment") ++count;
  }};
};

// The folder has an inner space, which must survive the trimming applied around Path entries.
constexpr const char* kBin = R"(C:\Users\Mei Lin\AppData\Local\Quillfen\bin)";

// Sets a variable of this process for the life of the guard, and then removes it.
struct ProcessVariable {
  ProcessVariable(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    testing::set_process_variable(name, value);
  }
  ~ProcessVariable() { testing::set_process_variable(name, std::nullopt); }
  // Copying is deleted so that only one guard removes the variable.
  ProcessVariable(const ProcessVariable&) = delete;
  ProcessVariable& operator=(const ProcessVariable&) = delete;
  std::string name;
};

// A missing Path is treated as empty, and trailing separators collapse to one before appending.
// Every write is stored as expandable text. An entry equal to the folder after trimming spaces and
// ignoring letter case counts as present. A trailing backslash or an unexpanded reference does not
// match.
TEST(AddToUserPathTest, AppendRules) {
  const struct {
    const char* name;
    std::optional<StoredValue> before;  // nullopt: no Path value
    std::string after;                  // the text stored afterwards
    bool written;
  } cases[] = {
      {"missing Path", std::nullopt, kBin, true},
      {"empty Path", StoredValue{kExpandSz, utf16le(u"")}, kBin, true},
      {"ends in one separator", StoredValue{kExpandSz, utf16le(u"C:\\Tools;")}, std::string("C:\\Tools;") + kBin, true},
      {"ends in several separators", StoredValue{kExpandSz, utf16le(u"C:\\Tools;;;")}, std::string("C:\\Tools;") + kBin,
       true},
      {"one other entry", StoredValue{kExpandSz, utf16le(u"C:\\Tools")}, std::string("C:\\Tools;") + kBin, true},
      {"references stay unexpanded", StoredValue{kExpandSz, utf16le(u"%USERPROFILE%\\.cargo\\bin;%LOCALAPPDATA%\\x")},
       std::string("%USERPROFILE%\\.cargo\\bin;%LOCALAPPDATA%\\x;") + kBin, true},
      {"plain text Path becomes expandable", StoredValue{kSz, utf16le(u"C:\\Tools")}, std::string("C:\\Tools;") + kBin,
       true},
      {"present in another letter case",
       StoredValue{kExpandSz, utf16le(u"C:\\Tools;c:\\users\\MEI LIN\\appdata\\local\\quillfen\\BIN")},
       "C:\\Tools;c:\\users\\MEI LIN\\appdata\\local\\quillfen\\BIN", false},
      {"present with spaces around it",
       StoredValue{kExpandSz, utf16le(ascii16(std::string("  ") + kBin + " ;C:\\Tools"))},
       std::string("  ") + kBin + " ;C:\\Tools", false},
      {"present with a trailing backslash", StoredValue{kExpandSz, utf16le(ascii16(std::string(kBin) + "\\"))},
       std::string(kBin) + "\\;" + kBin, true},
      {"present as an unexpanded reference", StoredValue{kExpandSz, utf16le(u"%LOCALAPPDATA%\\Quillfen\\bin")},
       std::string("%LOCALAPPDATA%\\Quillfen\\bin;") + kBin, true},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh private environment, so rows never see each other's Path.
    testing::PrivateUserEnvironment home;
    if (c.before) put("Path", c.before->type, c.before->data);
    Broadcasts broadcasts;
    const auto result = add_to_user_path(kBin);
    ASSERT_TRUE(result) << c.name << ": " << error_message(result.error());
    const auto after = stored("Path");
    ASSERT_TRUE(after) << c.name;
    // A write must broadcast exactly once. A skipped write must leave type and bytes untouched and
    // broadcast nothing.
    if (c.written) {
      EXPECT_EQ(*after, (StoredValue{kExpandSz, utf16le(ascii16(c.after))})) << c.name;
      EXPECT_EQ(broadcasts.count, 1) << c.name;
    } else {
      EXPECT_EQ(*after, *c.before) << c.name << ": left as it was";
      EXPECT_EQ(broadcasts.count, 0) << c.name;
    }
  }
}

// The folder is already present, so the value must come back byte for byte and nothing may be
// broadcast.
TEST(AddToUserPathTest, LongPathIsReadWhole) {
  testing::PrivateUserEnvironment home;
  std::string entries;
  for (int i = 0; i < 200; ++i) entries += "C:\\Program Files\\Tool" + std::to_string(i) + ";";
  entries += kBin;  // beyond the first 2048 bytes of the value
  put("Path", kExpandSz, utf16le(ascii16(entries)));
  Broadcasts broadcasts;
  ASSERT_TRUE(add_to_user_path(kBin));
  EXPECT_EQ(stored("Path")->data, utf16le(ascii16(entries)));
  EXPECT_EQ(broadcasts.count, 0);
}

// A Path that is not text is an Io error, and the number stays stored with no broadcast.
TEST(AddToUserPathTest, UnreadablePathIsNeverReplaced) {
  testing::PrivateUserEnvironment home;
  const StoredValue number{kDword, {1, 0, 0, 0}};
  put("Path", number.type, number.data);
  Broadcasts broadcasts;
  const auto result = add_to_user_path(kBin);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, AppError::Kind::Io);
  EXPECT_EQ(stored("Path"), number);
  EXPECT_EQ(broadcasts.count, 0);
}

// A user value is trimmed, including Unicode spaces, and wins even when blank or empty; those give
// nullopt rather than falling back to the process value. Without a user value, the trimmed process
// value is used. Expandable text is not expanded, multi-string values join with newlines, and
// trailing NULs or a missing terminator are tolerated. An unpaired surrogate becomes U+FFFD.
TEST(GetUserEnvVarTest, LookupRules) {
  const struct {
    const char* name;
    std::optional<StoredValue> user;
    std::optional<std::string> process;
    std::optional<std::string> expected;
  } cases[] = {
      {"user value, trimmed", StoredValue{kSz, utf16le(u" \t sk-user \u3000")}, "sk-process", "sk-user"},
      {"blank user value is final", StoredValue{kSz, utf16le(u"   ")}, "sk-process", std::nullopt},
      {"empty user value is final", StoredValue{kSz, utf16le(u"")}, "sk-process", std::nullopt},
      {"only machine-wide", std::nullopt, " http://gw/v1 ", "http://gw/v1"},
      {"blank machine-wide", std::nullopt, "  ", std::nullopt},
      {"nowhere", std::nullopt, std::nullopt, std::nullopt},
      {"expandable kept unexpanded", StoredValue{kExpandSz, utf16le(u"%USERPROFILE%\\k")}, std::nullopt,
       "%USERPROFILE%\\k"},
      {"several texts", StoredValue{kMultiSz, utf16le(std::u16string(u"a\0b\0", 4))}, std::nullopt, "a\nb"},
      {"trailing NULs dropped", StoredValue{kSz, utf16le(std::u16string(u"v\0\0", 3))}, std::nullopt, "v"},
      {"no terminating NUL", StoredValue{kSz, utf16le(u"v", false)}, std::nullopt, "v"},
      {"unpaired surrogate", StoredValue{kSz, utf16le(std::u16string(1, char16_t(0xD800)) + u"x")}, std::nullopt,
       "\xEF\xBF\xBDx"},
  };
  for (const auto& c : cases) {
    testing::PrivateUserEnvironment home;
    ProcessVariable process("QUILLFEN_TEST_VAR", c.process);
    if (c.user) put("QUILLFEN_TEST_VAR", c.user->type, c.user->data);
    const auto got = get_user_env_var("QUILLFEN_TEST_VAR");
    ASSERT_TRUE(got) << c.name << ": " << error_message(got.error());
    EXPECT_EQ(*got, c.expected) << c.name;
  }
}

// A number stored as the user value is refused as Io rather than passed over for the process
// value, and the message carries the system error code.
TEST(GetUserEnvVarTest, NonTextValueIsAnIoError) {
  testing::PrivateUserEnvironment home;
  ProcessVariable process("QUILLFEN_TEST_VAR", "sk-process");
  put("QUILLFEN_TEST_VAR", kDword, {1, 0, 0, 0});
  const auto got = get_user_env_var("QUILLFEN_TEST_VAR");
  ASSERT_FALSE(got) << "a number is not read past";
  EXPECT_EQ(got.error().kind, AppError::Kind::Io);
  EXPECT_NE(error_message(got.error()).find("(os error 222)"), std::string::npos) << error_message(got.error());
}

// The value is stored as plain text even over an expandable one, with a two-byte terminating NUL,
// so an empty value is stored as the NUL alone.
TEST(SetUserEnvVarTest, WritesTextWithItsTerminatingNul) {
  const struct {
    const char* value;
    Bytes bytes;
  } cases[] = {
      {"", {0, 0}},
      {"sk-1", utf16le(u"sk-1")},
      {"密钥 ", {0xC6, 0x5B, 0xA5, 0x94, 0x20, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    testing::PrivateUserEnvironment home;
    put("NEWAI_API_KEY", kExpandSz, utf16le(u"old"));
    Broadcasts broadcasts;
    ASSERT_TRUE(set_user_env_var("NEWAI_API_KEY", c.value)) << c.value;
    EXPECT_EQ(stored("NEWAI_API_KEY"), (StoredValue{kSz, c.bytes})) << c.value;
    EXPECT_EQ(broadcasts.count, 1) << c.value;
  }
}

TEST(SetUserEnvVarTest, ANameHoldingANulIsRefused) {
  // The registry reads a value name up to its first NUL: "Path\0x" would replace Path.
  testing::PrivateUserEnvironment home;
  put("Path", kExpandSz, utf16le(u"C:\\Users\\me\\bin"));
  Broadcasts broadcasts;
  // Giving the length keeps the embedded NUL that a plain literal would end at.
  const auto written = set_user_env_var(std::string("Path\0x", 6), "C:\\evil");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, AppError::Kind::Io);
  EXPECT_EQ(stored("Path"), (StoredValue{kExpandSz, utf16le(u"C:\\Users\\me\\bin")}));
  EXPECT_EQ(broadcasts.count, 0);
}

}  // namespace
}  // namespace quillfen::setup
