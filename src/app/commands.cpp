/*
 * Maps each command name the page may send to its handler and runs that handler as a task. kTable
 * pairs every name with either a handler that takes the shared state or one that takes only the
 * arguments, and make_index groups the table's positions by name length at compile time.
 * dispatch_command looks a name up through find_command and hands the entry to start_command,
 * which builds the Args, calls the handler and sends one reply.
 */
#include "app/commands.h"

#include <array>
#include <cstdint>
#include <exception>

#include <fmt/format.h>

#include "app/settings_commands.h"
#include "core/command_names.h"
#include "install/applied_skills.h"
#include "install/codex_install.h"
#include "install/manifest.h"
#include "install/skill_catalogue.h"
#include "install/skills.h"
#include "newapi/auth_commands.h"
#include "newapi/registration.h"
#include "newapi/session_commands.h"
#include "newapi/wallet.h"
#include "setup/codex_setup.h"
#include "setup/key_commands.h"
#include "setup/token_commands.h"
#include "support/tasks.h"

namespace quillfen {
namespace {

// An entry with nullptr in the second place runs its third field, the handler without state;
// start_command calls whichever of the two is set.
constexpr CommandEntry kTable[] = {
    {"get_settings", cmd_get_settings},
    {"update_settings", cmd_update_settings},
    {"get_session", cmd_get_session},
    {"login", cmd_login},
    {"login_2fa", cmd_login_2fa},
    {"logout", cmd_logout},
    {"auto_login", cmd_auto_login},
    {"register", cmd_register},
    {"send_verification", cmd_send_verification},
    {"get_balance", cmd_get_balance},
    {"topup_info", cmd_topup_info},
    {"topup_records", cmd_topup_records},
    {"redeem_code", cmd_redeem_code},
    {"create_epay_topup", cmd_create_epay_topup},
    {"create_stripe_topup", cmd_create_stripe_topup},
    {"validate_key", setup::cmd_validate_key},
    {"apply_key", setup::cmd_apply_key},
    {"ensure_codex_setup", setup::cmd_ensure_codex_setup},
    {"list_tokens", setup::cmd_list_tokens},
    {"allocate_key", setup::cmd_allocate_key},
    {"reveal_key", setup::cmd_reveal_key},
    {"list_codex_files", install::cmd_list_codex_files},
    {"list_skills", install::cmd_list_skills},
    {"apply_skill", install::cmd_apply_skill},
    {"remove_skill", nullptr, install::cmd_remove_skill},
    {"list_applied_skills", nullptr, install::cmd_list_applied_skills},
    {"install_codex", install::cmd_install_codex},
};

constexpr std::size_t kCount = std::size(kTable);
// Length of the longest names, "list_applied_skills" and "create_stripe_topup"; the static_assert
// below fails the build if a longer one is added.
constexpr std::size_t kMaxLength = 19;

// Entries grouped by name length, so a lookup compares bytes only with names of the same length.
struct LengthIndex {
  std::array<std::array<std::uint8_t, kCount>, kMaxLength + 1> entries{};
  std::array<std::uint8_t, kMaxLength + 1> counts{};
};

constexpr LengthIndex make_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < kCount; ++i) {
    const std::size_t len = kTable[i].name.size();
    // The post-increment puts each entry in its bucket's next free slot: "get_session" (index 2)
    // lands at entries[11][0] and "get_balance" (index 9) at entries[11][1], leaving counts[11] at
    // 2.
    index.entries[len][index.counts[len]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}

constexpr LengthIndex kIndex = make_index();

// Only the lengths here: GCC's sanitizer builds cannot compare function pointers in a constant
// expression, so the one-handler-per-entry rule is checked by the dispatch tests instead.
static_assert([] {
  for (const auto& e : kTable) {
    if (e.name.size() > kMaxLength) return false;
  }
  return true;
}());
// The table holds every name of the page's list, each once.
static_assert(kCount == kCommandNames.size());
static_assert([] {
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!is_command_name(kTable[i].name)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      // A duplicate could never be reached, since find_command returns the earlier entry of the
      // same bucket first.
      if (kTable[j].name == kTable[i].name) return false;
    }
  }
  return true;
}());

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  // Guards the index, as a longer name would read past the last bucket; an empty name reaches
  // bucket 0, whose count is zero.
  if (name.size() > kMaxLength) return nullptr;
  const std::size_t len = name.size();
  for (std::size_t k = 0; k < kIndex.counts[len]; ++k) {
    const CommandEntry& e = kTable[kIndex.entries[len][k]];
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::span<const CommandEntry> command_table() { return kTable; }

void start_command(const std::shared_ptr<AppState>& state, const CommandEntry& entry, Call call) {
  // entry is captured by reference because it points into the static table; the copied state
  // pointer keeps the AppState alive while the task runs.
  tasks::spawn([state, &entry, call = std::move(call)]() mutable {
    Reply reply;
    try {
      // Args is built inside the try, so a throw while reading the call's arguments also becomes
      // an error reply instead of escaping the task.
      const Args args(entry.name, call.args);
      Result<ojson> result = entry.with_state != nullptr ? entry.with_state(*state, args) : entry.without_state(args);
      reply = result ? Reply{true, jsonx::dump(*result)} : Reply{false, error_to_ipc(result.error())};
    } catch (const std::exception& e) {
      reply = Reply{false, jsonx::dump(json(e.what()))};
    } catch (...) {
      reply = Reply{false, jsonx::dump(json("command failed"))};
    }
    call.reply(std::move(reply));
  });
}

bool dispatch_command(const std::shared_ptr<AppState>& state, Call call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  start_command(state, *entry, std::move(call));
  return true;
}

}  // namespace quillfen
