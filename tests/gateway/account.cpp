// Accounts: public status, sign-in (plain or RSA-encrypted), second factor, registration with an
// e-mail code, and the current user.
#include "gateway/routes.h"

namespace quillfen::testgw {
namespace {

constexpr const char* kWrongPassword = "用户名或密码错误，或用户已被封禁";

// Points into o, so the pointer is valid only while o lives; it is null when the key is missing or
// its value is not a JSON string.
const std::string* text_member(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The password the body carries, decrypted when it came encrypted; nullopt when the body's shape
// does not fit what the gateway expects, with the reply already written.
std::optional<std::string> submitted_password(State& s, const json& body, httplib::Response& res) {
  const std::string* plain = text_member(body, "password");
  const std::string* encrypted = text_member(body, "password_encrypted");
  // Without encryption only the plain member counts, and any encrypted member is ignored.
  if (!s.encryption) {
    if (plain != nullptr) return *plain;
    reply_json(res, fail_envelope("无效的参数"));
    return std::nullopt;
  }
  // With encryption on, a plain password is refused even when an encrypted one is also present.
  if (plain != nullptr || encrypted == nullptr) {
    reply_json(res, fail_envelope("请使用加密登录"));
    return std::nullopt;
  }
  const std::string* kid = text_member(body, "encryption_key_id");
  // When the key has a kid, the body must carry the same kid as a string. When it has none, the
  // body must not carry the member at all, not even as null.
  const bool kid_fits =
      s.encryption->kid ? kid != nullptr && *kid == *s.encryption->kid : !body.contains("encryption_key_id");
  if (!kid_fits) {
    reply_json(res, fail_envelope("加密密钥已失效，请刷新后重试"));
    return std::nullopt;
  }
  auto password = s.encryption->keys->decrypt_base64(*encrypted);
  if (!password) {
    reply_json(res, fail_envelope("密码解密失败"));
    return std::nullopt;
  }
  return password;
}

// Every successful password check gets a fresh session, including those that still need a second
// factor, because the pending second factor is keyed by this cookie.
std::string new_session_cookie(State& s, httplib::Response& res) {
  const std::string id = s.next_id("sess-");
  res.set_header("Set-Cookie", "session=" + id + "; Path=/; HttpOnly");
  return id;
}

json signed_in_data(State& s, const Account& account) {
  // The token carries the username in its prefix and is recorded in access_tokens, which maps it
  // back to the account.
  const std::string token = s.next_id("at-" + account.username + "-");
  s.access_tokens[token] = account.username;
  return json{{"access_token", token}, {"user", user_object(account)}};
}

}  // namespace

void install_account_routes(Gateway& gateway, Routes& routes) {
  routes.get("/api/status", [&gateway](const httplib::Request&, httplib::Response& res) {
    reply_json(res, ok_envelope(gateway.with_state([](State& s) { return s.status; })));
  });

  routes.get("/api/user/login/encryption-key", [&gateway](const httplib::Request&, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      json data{{"enabled", s.encryption.has_value()}};
      if (s.encryption) {
        if (s.encryption->kid) data["kid"] = *s.encryption->kid;
        data["public_key"] = s.encryption->keys->public_pem;
      }
      reply_json(res, ok_envelope(std::move(data)));
    });
  });

  routes.post("/api/user/login", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    gateway.with_state([&](State& s) {
      const std::string* username = text_member(*body, "username");
      const auto password = submitted_password(s, *body, res);
      if (!password) return;
      // A missing username is treated as an unknown account, and both get the same reply as a
      // wrong password.
      const auto it = username != nullptr ? s.accounts.find(*username) : s.accounts.end();
      if (it == s.accounts.end() || it->second.password != *password) {
        return reply_json(res, fail_envelope(kWrongPassword));
      }
      const std::string session = new_session_cookie(s, res);
      if (it->second.two_factor_code) {
        const std::string flow = s.next_id("flow-");
        // Stores the username and the flow token. Each login gets a new session, so earlier
        // pending entries stay until they are completed.
        s.pending_two_factor[session] = {it->first, flow};
        json data{{"require_2fa", true}};
        // The flow token is only sent out when send_flow_token is set, and the 2FA route only
        // demands it back in that case.
        if (s.send_flow_token) data["flow_token"] = flow;
        json envelope = ok_envelope(std::move(data));
        envelope["message"] = "请输入两步验证码";
        return reply_json(res, envelope);
      }
      reply_json(res, ok_envelope(signed_in_data(s, it->second)));
    });
  });

  routes.post("/api/user/login/2fa", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    gateway.with_state([&](State& s) {
      const auto session = cookie(req, "session");
      const auto pending = session ? s.pending_two_factor.find(*session) : s.pending_two_factor.end();
      if (pending == s.pending_two_factor.end()) return reply_json(res, fail_envelope("会话已过期，请重新验证"));
      const std::string* flow = text_member(*body, "flow_token");
      // The flow check comes before the code check, so a wrong flow token is reported even when
      // the code is right.
      if (s.send_flow_token && (flow == nullptr || *flow != pending->second.second)) {
        return reply_json(res, fail_envelope("验证流程无效"));
      }
      const auto account = s.accounts.find(pending->second.first);
      const std::string* code = text_member(*body, "code");
      // two_factor_code is optional; an account with none never matches, because an empty optional
      // compares unequal to any string.
      if (account == s.accounts.end() || code == nullptr || *code != account->second.two_factor_code) {
        return reply_json(res, fail_envelope("验证码错误或已过期"));
      }
      // The pending entry is removed only on success, so a wrong code can be retried within the
      // same session.
      s.pending_two_factor.erase(pending);
      reply_json(res, ok_envelope(signed_in_data(s, account->second)));
    });
  });

  routes.get("/api/verification", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const std::string email = req.get_param_value("email");
    if (email.empty() || email.find('@') == std::string::npos) {
      return reply_json(res, fail_envelope("无效的邮箱地址"));
    }
    // This gives six digits, 100000 + counter % 900000; for example, counter 5 gives "100005" and
    // counter 900005 gives it again. It replaces any earlier code for the same address.
    gateway.with_state([&](State& s) { s.verification_codes[email] = std::to_string(100000 + s.counter++ % 900000); });
    reply_json(res, json{{"success", true}, {"message", ""}});
  });

  routes.post("/api/user/register", [&gateway](const httplib::Request& req, httplib::Response& res) {
    const auto body = json_object_body(req, res);
    if (!body) return;
    gateway.with_state([&](State& s) {
      const std::string* username = text_member(*body, "username");
      const std::string* password = text_member(*body, "password");
      const std::string* email = text_member(*body, "email");
      const std::string* code = text_member(*body, "verification_code");
      // Only the username must be non-empty; an empty password is accepted.
      if (username == nullptr || password == nullptr || email == nullptr || code == nullptr || username->empty()) {
        return reply_json(res, fail_envelope("无效的参数"));
      }
      const auto sent = s.verification_codes.find(*email);
      // The code is checked before the duplicate-name check, and it is erased only after a
      // successful insert, so a clash leaves the code usable.
      if (sent == s.verification_codes.end() || sent->second != *code) {
        return reply_json(res, fail_envelope("验证码错误或已过期"));
      }
      if (s.accounts.contains(*username)) return reply_json(res, fail_envelope("用户名已存在"));
      Account account{*username, *password, json{{"email", *email}, {"role", 1}, {"quota", 0}, {"used_quota", 0}}, {}};
      // The id is the account count before insertion plus one; for example, with two accounts the
      // new one gets id 3.
      account.user["id"] = static_cast<std::int64_t>(s.accounts.size() + 1);
      s.accounts[*username] = std::move(account);
      s.verification_codes.erase(sent);
      reply_json(res, json{{"success", true}, {"message", ""}});
    });
  });

  routes.get("/api/user/self", [&gateway](const httplib::Request& req, httplib::Response& res) {
    gateway.with_state([&](State& s) {
      const auto user = authenticate(s, req, res);
      if (!user) return;
      // at() relies on authenticate having returned a username that is present in accounts.
      reply_json(res, ok_envelope(user_object(s.accounts.at(*user))));
    });
  });
}

// Replaces any existing account with the same username.
void Gateway::add_account(Account account) {
  with_state([&](State& s) { s.accounts[account.username] = std::move(account); });
}

// Uses the same token scheme as signed_in_data, so a test can skip the login route.
std::string Gateway::issue_token(const std::string& username) {
  return with_state([&](State& s) {
    const std::string token = s.next_id("at-" + username + "-");
    s.access_tokens[token] = username;
    return token;
  });
}

// Sessions and pending second factors are left intact, so only bearer tokens stop working.
void Gateway::revoke_tokens() {
  with_state([](State& s) { s.access_tokens.clear(); });
}

void Gateway::enable_encryption(std::optional<std::string> kid, std::shared_ptr<const RsaKeyPair> keys) {
  // A null key pair falls back to the shared 2048-bit pair.
  if (!keys) keys = RsaKeyPair::shared_2048();
  // Replaces any earlier encryption setup, including its kid.
  with_state([&](State& s) { s.encryption = Encryption{std::move(keys), std::move(kid)}; });
}

// Lets a test read the code the verification route stored for an address, which registration
// needs.
std::optional<std::string> Gateway::verification_code(const std::string& email) {
  return with_state([&](State& s) -> std::optional<std::string> {
    const auto it = s.verification_codes.find(email);
    if (it == s.verification_codes.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace quillfen::testgw
