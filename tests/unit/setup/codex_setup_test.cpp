/*
 * Tests the setup helpers: which gateway base URLs are accepted, how a clock time becomes whole
 * seconds since the epoch, and the key order of the setup result JSON. Every failure is checked
 * against its full message text, so rewording a message breaks these tests.
 */
#include <gtest/gtest.h>

#include "setup/codex_setup.h"

namespace quillfen::setup {
namespace {

TEST(BaseUrlCheckTest, Table) {
  // Two rejection kinds: a parsable URL of the wrong shape (not http or https, has user info, or
  // has a query or fragment even when empty) versus text that is not a URL at all.
  const std::string bad_shape = "配置错误: New API 地址必须是没有账户信息、查询参数或片段的 HTTP(S) 地址";
  const std::string not_url = "配置错误: New API 地址格式不正确";
  const struct {
    const char* base;
    std::string error;  // empty: accepted
  } cases[] = {
      {"http://gw.example", ""},
      {"HTTPS://gw.example:88/relay///", ""},
      {"http://127.0.0.1:3000/", ""},
      {"ftp://gw.example", bad_shape},
      {"file:///srv/gw", bad_shape},
      {"mailto:ops@gw.example", bad_shape},
      {"http://user@gw.example", bad_shape},
      {"http://:secret@gw.example", bad_shape},
      {"http://gw.example/?", bad_shape},
      {"http://gw.example/?a=1", bad_shape},
      {"http://gw.example/#", bad_shape},
      {"gw.example", not_url},
      {"http://", not_url},
      {"", not_url},
  };
  for (const auto& c : cases) {
    const auto r = check_base_url(c.base);
    // An accepted URL maps to the empty string, so one comparison catches both a wrongly rejected
    // and a wrongly accepted case; the base is streamed so a failure names its row.
    EXPECT_EQ(r ? std::string() : error_message(r.error()), c.error) << c.base;
  }
}

TEST(ClockTest, SecondsSinceEpoch) {
  using namespace std::chrono;
  // 1500 ms gives 1, so part-seconds are dropped, not rounded up.
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{} + milliseconds(1500)).value(), 1);
  EXPECT_EQ(seconds_since_epoch(system_clock::time_point{}).value(), 0);
  // One second before the epoch is an error, not a negative count.
  const auto before = seconds_since_epoch(system_clock::time_point{} - seconds(1));
  ASSERT_FALSE(before);
  EXPECT_EQ(error_message(before.error()), "配置错误: 系统时间早于 1970 年，请校正时间");
}

TEST(SetupResultTest, KeysInTheirOrder) {
  // The arguments are given in the same order as the keys in the expected text, which pins both
  // the key names and their order.
  EXPECT_EQ(
      jsonx::dump(setup_result_json({"created", "quillfen-x", "gpt-4o", "http://gw/v1", true})),
      R"({"source":"created","token_name":"quillfen-x","model":"gpt-4o","base_url":"http://gw/v1","config_changed":true})");
}

}  // namespace
}  // namespace quillfen::setup
