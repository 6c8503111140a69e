/*
 * Checks how AppError values render: the text of each kind with its prefix, the JSON string handed
 * to the page, the message of an I/O error built from a system code, and which errors count as a
 * missing or expired sign-in.
 */
#include <gtest/gtest.h>

#include "core/error.h"

namespace quillfen {
namespace {

using K = AppError::Kind;

// One case per factory; an empty detail still keeps its prefix.
TEST(AppErrorTest, RendersEveryVariantWithItsPrefix) {
  const struct {
    AppError error;
    std::string text;
  } cases[] = {
      {AppError::network("x"), "网络请求失败: x"},
      {AppError::api("x"), "New API 返回错误: x"},
      {AppError::api(""), "New API 返回错误: "},
      {AppError::rejected("x"), "New API 拒绝请求: x"},
      {AppError::message("abc"), "abc"},
      {AppError::not_logged_in(), "未登录或登录已过期"},
      {AppError::io("x"), "IO 错误: x"},
      {AppError::json("x"), "JSON 解析失败: x"},
      {AppError::crypto("x"), "密码加密失败: x"},
      {AppError::config("另一个 Quillfen 正在配置，请稍后重试"), "配置错误: 另一个 Quillfen 正在配置，请稍后重试"},
  };
  // error_message must give each text exactly, prefix and colon included.
  for (const auto& c : cases) EXPECT_EQ(error_message(c.error), c.text);
}

TEST(AppErrorTest, ReachesThePageAsAJsonString) {
  EXPECT_EQ(error_to_ipc(AppError::not_logged_in()), "\"未登录或登录已过期\"");
  // Quotes and the newline in the detail come out as JSON escapes inside one quoted string.
  EXPECT_EQ(error_to_ipc(AppError::api("say \"hi\"\n")), R"("New API 返回错误: say \"hi\"\n")");
}

TEST(AppErrorTest, IoCarriesTheSystemMessageAndCode) {
  const auto e = AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
  // The system's text for the code is followed by its number in parentheses.
  EXPECT_EQ(error_message(e), "IO 错误: No such file or directory (os error 2)");
}

// Only not_logged_in, and api errors whose text holds a sign-in phrase in any ASCII case, count.
// The same words in any other kind do not, and neither do full-width letters.
TEST(AppErrorTest, AuthFailureTable) {
  const struct {
    AppError error;
    bool auth;
  } cases[] = {
      {AppError::not_logged_in(), true},
      {AppError::api("Access Token expired"), true},
      {AppError::api("UNAUTHORIZED"), true},
      {AppError::api("user Not Logged In"), true},
      {AppError::api("no access token provided"), true},
      {AppError::api("invalid ACCESS TOKEN"), true},
      {AppError::api("请先登录"), true},
      {AppError::api("未授权访问"), true},
      // Full lower-casing: the dotted capital I folds to "i" + combining dot, which no phrase holds.
      {AppError::api("UNAUTHOR\u0130ZED"), false},
      {AppError::api("ＡＣＣＥＳＳ"), false},
      {AppError::api(""), false},
      {AppError::api("quota exceeded"), false},
      {AppError::rejected("Access Token expired"), false},
      {AppError::network("HTTP 401 Unauthorized"), false},
      {AppError::message("unauthorized"), false},
      {AppError::config("登录"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_auth_failure(c.error), c.auth) << error_message(c.error);
}

}  // namespace
}  // namespace quillfen
