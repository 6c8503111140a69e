// The signed-in state: who, with which access token, against which gateway base.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"

namespace quillfen {

struct Session {
  bool logged_in = false;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> role;
  std::optional<std::string> email;
  std::optional<std::string> base_url;      // never sent to the page
  std::optional<std::string> access_token;  // never sent to the page

  bool operator==(const Session&) const = default;
};

// Fills the record after a sign-in; nothing of the previous session survives.
void establish_session(Session& session, std::string access_token, const json& user, std::string_view base);
inline Session clone_session(const Session& s) { return s; }
// {logged_in, username, display_name, role, email}, in that order.
ojson session_view(const Session& s);

}  // namespace quillfen
