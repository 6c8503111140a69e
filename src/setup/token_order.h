// The order in which the automatic configuration walks the account's tokens, and which of them
// it considers at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "setup/provision.h"
#include "setup/token_listing.h"

namespace quillfen::setup {

// Stable: tokens named like the record first, then the rest; each group by ascending id.
void sort_tokens(std::vector<Token>& tokens, const std::optional<Provision>& record);

// Enabled, not expired at `now`, and with quota left (or unlimited).
bool is_usable(const Token& token, std::int64_t now);
// The usable tokens, in list order; they point into `tokens`.
std::vector<const Token*> usable_tokens(const std::vector<Token>& tokens, std::int64_t now);

// Exact, byte-for-byte name comparisons.
bool has_token_named(const std::vector<Token>& tokens, std::string_view name);
std::optional<Token> find_token_by_name(std::vector<Token> tokens, std::string_view name);

Result<Token> require_created_token(std::optional<Token> token);

}  // namespace quillfen::setup
