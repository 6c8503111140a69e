/*
 * Builds a fresh session from a sign-in reply and renders the page's view of it, which leaves out
 * the base URL and the access token.
 */
#include "core/session.h"

#include "support/text.h"

namespace quillfen {

void establish_session(Session& session, std::string access_token, const json& user, std::string_view base) {
  // Filling a new record and assigning it only at the end drops every field of the old session,
  // such as an email the new user lacks.
  Session fresh;
  fresh.logged_in = true;
  fresh.base_url = std::string(text::trim_end_char(base, '/'));
  fresh.access_token = std::move(access_token);
  if (user.is_object()) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (const std::string* s = jsonx::string_member(user, key)) return *s;
      return std::nullopt;
    };
    fresh.username = text("username");
    fresh.display_name = text("display_name");
    fresh.email = text("email");
    if (const json* role = jsonx::member(user, "role")) fresh.role = jsonx::as_i64(*role);
  }
  session = std::move(fresh);
}

ojson session_view(const Session& s) {
  auto opt = [](const auto& v) { return v ? ojson(*v) : ojson(nullptr); };
  ojson o = ojson::object();
  o["logged_in"] = s.logged_in;
  o["username"] = opt(s.username);
  o["display_name"] = opt(s.display_name);
  o["role"] = opt(s.role);
  o["email"] = opt(s.email);
  return o;
}

}  // namespace quillfen
