// The page's 27 command names: the one list that the command table, the window's grant and the
// page's wrappers (checked at build time) agree with.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace quillfen {

inline constexpr std::array<std::string_view, 27> kCommandNames = {
    "get_settings",
    "update_settings",
    "login",
    "login_2fa",
    "logout",
    "auto_login",
    "register",
    "send_verification",
    "get_session",
    "get_balance",
    "topup_info",
    "topup_records",
    "redeem_code",
    "create_epay_topup",
    "create_stripe_topup",
    "ensure_codex_setup",
    "list_tokens",
    "allocate_key",
    "reveal_key",
    "validate_key",
    "apply_key",
    "list_codex_files",
    "install_codex",
    "list_skills",
    "list_applied_skills",
    "apply_skill",
    "remove_skill",
};

constexpr bool is_command_name(std::string_view name) {
  return std::ranges::find(kCommandNames, name) != kCommandNames.end();
}

}  // namespace quillfen
