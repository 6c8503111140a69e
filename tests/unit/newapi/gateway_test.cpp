/*
 * Covers two helpers used with the gateway's web API. join_url joins a base address and a path,
 * and read_envelope turns a parsed JSON reply into either its data or an Api error. Both are
 * checked against tables of inputs.
 */
#include <gtest/gtest.h>

#include "newapi/gateway.h"

namespace quillfen {
namespace {

// Trailing slashes of the base and leading slashes of the path are dropped, then one '/' joins
// them. An empty path still leaves that slash, and an empty base leaves just the slash and the
// path.
TEST(JoinUrl, OneSlashBetweenBaseAndPath) {
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://gw.example:88", "/api/status", "https://gw.example:88/api/status"},
      {"https://gw.example:88///", "//api/status", "https://gw.example:88/api/status"},
      {"https://gw.example:88/", "api/status", "https://gw.example:88/api/status"},
      {"https://gw.example:88//", "", "https://gw.example:88/"},
      {"https://gw.example/relay/", "/v1/models", "https://gw.example/relay/v1/models"},
      // Only "/" is removed: white space and everything else stay as they are.
      {" https://gw.example/ ", " /x", " https://gw.example/ / /x"},
      {"", "/api", "/api"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, c.path), c.url) << c.base << " + " << c.path;
}

// Success needs "success" to be the JSON boolean true; 1, "true" or a missing flag all fail, as
// does a reply that is not an object. On success data is returned (null when absent) and message
// is ignored. On failure a string message is carried even when empty; otherwise a fixed fallback
// text is used. dump() sorts object keys, so b before a reads back as a before b.
TEST(ReadEnvelope, OnlyTheBooleanTrueIsSuccess) {
  const struct {
    const char* reply;
    bool ok;
    const char* result;  // the data as JSON, or the error's carried text
  } cases[] = {
      {R"({"success":true,"data":{"b":1,"a":[1,2]}})", true, R"({"a":[1,2],"b":1})"},
      {R"({"success":true})", true, "null"},
      {R"({"success":true,"data":0,"message":"ignored"})", true, "0"},
      {R"({"success":false,"message":"用户名或密码错误"})", false, "用户名或密码错误"},
      {R"({"success":false,"message":""})", false, ""},
      {R"({"success":false})", false, "未知错误"},
      {R"({"success":false,"message":42})", false, "未知错误"},
      {R"({"success":1,"data":5,"message":"m"})", false, "m"},
      {R"({"success":"true","data":5})", false, "未知错误"},
      {R"({"data":5,"message":"no flag"})", false, "no flag"},
      {R"([{"success":true}])", false, "未知错误"},
      {R"("success")", false, "未知错误"},
      {"null", false, "未知错误"},
  };
  for (const auto& c : cases) {
    auto r = read_envelope(json::parse(c.reply));
    ASSERT_EQ(r.has_value(), c.ok) << c.reply;
    if (c.ok) {
      EXPECT_EQ(r->dump(), c.result) << c.reply;
    } else {
      EXPECT_EQ(r.error().kind, AppError::Kind::Api) << c.reply;
      EXPECT_EQ(r.error().detail, c.result) << c.reply;
    }
  }
}

}  // namespace
}  // namespace quillfen
