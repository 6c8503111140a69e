/*
 * Tests how a gateway reply is unwrapped: check_envelope takes a response and an operation label
 * and returns either the envelope's data or an error naming that label. The table fixes the order
 * of checks: a 401 gives the login message whatever the body, another status outside 200-299 comes
 * next, then the body must be JSON, then success must be a boolean, then true, then data must be
 * present. parse_json_reply only parses the body.
 */
#include <gtest/gtest.h>

#include "setup/envelope_checks.h"

namespace quillfen::setup {
namespace {

// Builds a response with a fixed url; none of the expected messages include it.
http::Response reply(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.url = "http://gw/x";
  return r;
}

TEST(EnvelopeChecksTest, Table) {
  const struct {
    int status;
    const char* body;
    // Compared after dumping, so "null" means data was present as JSON null, which passes, unlike
    // a reply with no data member.
    std::optional<std::string> data;  // the data returned, as JSON text
    std::string error;                // else the full error text
  } cases[] = {
      {200, R"({"success":true,"data":{"id":1}})", R"({"id":1})", ""},
      {200, R"({"success":true,"data":null})", "null", ""},
      {299, R"({"success":true,"data":0,"message":"x"})", "0", ""},
      {401, R"({"success":true,"data":1})", std::nullopt, "未登录或登录已过期"},
      {401, "<html>", std::nullopt, "未登录或登录已过期"},
      {404, R"({"success":true,"data":1})", std::nullopt, "New API 返回错误: 读取账号令牌失败：HTTP 404"},
      {302, "", std::nullopt, "New API 返回错误: 读取账号令牌失败：HTTP 302"},
      {200, "<html>", std::nullopt, "New API 返回错误: 读取账号令牌：服务响应不是有效的 JSON"},
      {200, "", std::nullopt, "New API 返回错误: 读取账号令牌：服务响应不是有效的 JSON"},
      {200, R"({"success":"true","data":1})", std::nullopt,
       "New API 返回错误: 读取账号令牌：服务响应缺少有效的 success"},
      {200, R"({"data":1})", std::nullopt, "New API 返回错误: 读取账号令牌：服务响应缺少有效的 success"},
      {200, R"([true])", std::nullopt, "New API 返回错误: 读取账号令牌：服务响应缺少有效的 success"},
      {200, R"({"success":false,"message":"unauthorized"})", std::nullopt,
       "New API 返回错误: 读取账号令牌被服务拒绝，请检查登录状态"},
      {200, R"({"success":true})", std::nullopt, "New API 返回错误: 读取账号令牌：服务响应缺少 data"},
  };
  for (const auto& c : cases) {
    // The label supplies the operation name inside every error text in this table.
    auto got = check_envelope(reply(c.status, c.body), kLabelListTokens);
    if (c.data) {
      // ASSERT ends the test here, so *got is never read from a failed result.
      ASSERT_TRUE(got) << c.body << ": " << error_message(got.error());
      EXPECT_EQ(jsonx::dump(*got), *c.data) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(error_message(got.error()), c.error) << c.status << " " << c.body;
    }
  }
}

TEST(EnvelopeChecksTest, ParseJsonReplyIgnoresTheStatus) {
  // A 500 status still parses, since only the body is looked at.
  EXPECT_EQ(jsonx::dump(parse_json_reply(reply(500, R"({"a":1})"), kLabelCreateToken).value()), R"({"a":1})");
  // Text after the JSON value makes the whole body invalid.
  auto bad = parse_json_reply(reply(200, R"({"a":1} trailing)"), kLabelCreateToken);
  ASSERT_FALSE(bad);
  EXPECT_EQ(error_message(bad.error()), "New API 返回错误: 创建令牌：服务响应不是有效的 JSON");
}

}  // namespace
}  // namespace quillfen::setup
