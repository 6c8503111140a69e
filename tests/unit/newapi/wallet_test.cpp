// How the wallet reads gateway replies: the status's quota_per_unit, the balance, payment replies.
#include <gtest/gtest.h>

#include "newapi/wallet.h"

namespace quillfen {
namespace {

// When a `data` key exists only its quota_per_unit is read, otherwise the top level's; only a JSON
// number above zero is taken, and anything else falls back to 500000, including zero, a negative,
// a quoted number, a bool, null, an array `data` and an array reply. The last case gives the
// largest unsigned 64-bit value and expects it as a double.
TEST(QuotaPerUnit, TakesAPositiveNumberFromDataOrTheTopLevel) {
  const struct {
    const char* reply;
    double expected;
  } cases[] = {
      {R"({"success":true,"data":{"quota_per_unit":250}})", 250},
      {R"({"data":{"quota_per_unit":0.5}})", 0.5},
      {R"({"quota_per_unit":250})", 250},                 // no `data` key: the top level
      {R"({"data":null,"quota_per_unit":250})", 500000},  // `data` present: only it counts
      {R"({"data":{"quota_per_unit":0}})", 500000},
      {R"({"data":{"quota_per_unit":-3}})", 500000},
      {R"({"data":{"quota_per_unit":"250"}})", 500000},
      {R"({"data":{"quota_per_unit":true}})", 500000},
      {R"({"data":{"quota_per_unit":null}})", 500000},
      {R"({"data":{}})", 500000},
      {R"({"data":[250]})", 500000},
      {R"([{"quota_per_unit":250}])", 500000},
      {R"({"data":{"quota_per_unit":18446744073709551615}})", 18446744073709551615.0},
  };
  // Exact comparison of doubles holds because each expected value is the parsed number itself or
  // 500000; the reply is printed to name the failing case.
  for (const auto& c : cases) EXPECT_EQ(quota_per_unit_from_status(json::parse(c.reply)), c.expected) << c.reply;
}

// The view has quota, used_quota, quota_per_unit and username in that order and drops other keys
// such as email. As the cases show, 12.5, "3" and the largest unsigned 64-bit value become 0 while
// -7 is kept; a non-string username becomes null, an empty one stays, and a user that is not an
// object gives only defaults.
TEST(BalanceView, KeysInOrderWithDefaultsForWhatDoesNotFit) {
  const struct {
    const char* user;
    double per_unit;
    const char* view;
  } cases[] = {
      {R"({"username":"alice","quota":2500000,"used_quota":1,"email":"x"})", 500000,
       R"({"quota":2500000,"used_quota":1,"quota_per_unit":500000.0,"username":"alice"})"},
      {R"({"quota":12.5,"used_quota":"3"})", 250,
       R"({"quota":0,"used_quota":0,"quota_per_unit":250.0,"username":null})"},
      {R"({"quota":-7,"used_quota":18446744073709551615,"username":5})", 0.5,
       R"({"quota":-7,"used_quota":0,"quota_per_unit":0.5,"username":null})"},
      {R"({"username":""})", 500000, R"({"quota":0,"used_quota":0,"quota_per_unit":500000.0,"username":""})"},
      {"null", 500000, R"({"quota":0,"used_quota":0,"quota_per_unit":500000.0,"username":null})"},
      {R"(["alice"])", 500000, R"({"quota":0,"used_quota":0,"quota_per_unit":500000.0,"username":null})"},
  };
  // Comparing dumped text also checks key order and that per_unit is written as a double, as in
  // 500000.0.
  for (const auto& c : cases) EXPECT_EQ(jsonx::dump(balance_view(json::parse(c.user), c.per_unit)), c.view) << c.user;
}

// A reply succeeds only when its top-level message is exactly "success", so "Success" and "
// success" fail and a `success` field is ignored. A failure's detail is `data` when that is a
// string, even an empty one, and otherwise a fixed fallback text.
TEST(PaymentReply, JudgedByTheTopLevelMessage) {
  const struct {
    const char* reply;
    bool ok;
    const char* error;
  } cases[] = {
      {R"({"message":"success","data":{"x":1},"url":"u"})", true, ""},
      {R"({"message":"success","success":false})", true, ""},
      {R"({"message":"Success","data":"充值数量不能小于 1"})", false, "充值数量不能小于 1"},
      {R"({"message":" success","data":""})", false, ""},
      {R"({"message":"error","data":{"why":1}})", false, "支付发起失败"},
      {R"({"message":"error"})", false, "支付发起失败"},
      {R"({"success":true,"data":"x"})", false, "x"},
      {R"(["success"])", false, "支付发起失败"},
      {R"("success")", false, "支付发起失败"},
  };
  for (const auto& c : cases) {
    const json reply = json::parse(c.reply);
    const auto r = read_payment_reply(reply);
    // ASSERT stops at a case of the wrong kind, since the branch below would otherwise read a
    // value or error that is not there.
    ASSERT_EQ(r.has_value(), c.ok) << c.reply;
    if (c.ok) {
      // On success the whole reply comes back unchanged, not only its data.
      EXPECT_EQ(*r, reply);
    } else {
      EXPECT_EQ(r.error().kind, AppError::Kind::Api);
      EXPECT_EQ(r.error().detail, c.error) << c.reply;
    }
  }
}

}  // namespace
}  // namespace quillfen
