// The edits Larchmere makes to a copy of Codex's config.toml, on realistic
// files, with what they write checked again by Python's tomllib.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/toml/toml.h"
#include "support/tomllib.h"

namespace {

namespace toml = quillfen::toml;
using nlohmann::json;

// Provider values used by every edit in this file. The expected texts below repeat them literally.
struct Provider {
  std::string name = "New API";
  std::string base_url = "https://x.example/v1";
  std::string env_key = "NEWAI_API_KEY";
  std::string wire_api = "responses";
};

// The sequence the configuration code runs.
std::expected<void, toml::EditError> point_codex_at(toml::Document& doc, const std::string& model, const Provider& p) {
  doc.root().set("model", model);
  doc.root().set("model_provider", "newapi");
  auto providers = doc.root().get_or_insert_table("model_providers");
  if (!providers) return std::unexpected(providers.error());
  (*providers)->set_implicit(true);
  auto entry = (*providers)->get_or_insert_table("newapi");
  if (!entry) return std::unexpected(entry.error());
  toml::Table& t = **entry;
  if (!t.contains("name")) t.set("name", p.name);
  t.set("base_url", p.base_url);
  t.set("env_key", p.env_key);
  t.set("wire_api", p.wire_api);
  t.set("requires_openai_auth", false);
  return {};
}

// Puts CR before every LF without checking for an existing CR, so the input must use bare LF line
// ends.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Parses the text, edits it with model gpt-5.6-luna and the default Provider, and prints the
// result. On a parse failure it records the failure and returns an empty string, so the caller's
// comparison fails as well.
std::string edited(const std::string& given) {
  auto doc = toml::parse(given);
  EXPECT_TRUE(doc.has_value()) << doc.error().message << " at " << doc.error().line << ":" << doc.error().column;
  if (!doc) return {};
  auto done = point_codex_at(*doc, "gpt-5.6-luna", Provider{});
  EXPECT_TRUE(done.has_value()) << done.error().message;
  return doc->to_string();
}

bool have_tomllib() { return quillfen::testing::tomllib_available(); }

std::optional<json> tomllib_decode(const std::string& text) { return quillfen::testing::tomllib_decode(text); }

// A typical config with comments, literal strings holding backslashes, an inline table, a
// multi-line array with a comment and an existing provider.
const std::string kEverydayConfig = R"(# Codex CLI configuration
model = "o3"
approval_policy = "on-request"  # ask before running commands
sandbox_mode = "workspace-write"

[features]
web_search_request = true
unified_exec = false

# Profiles for different kinds of work
[profiles.fast]
model = "gpt-4.1-mini"
model_reasoning_effort = "low"

[profiles.deep]
model = "o3"
model_reasoning_effort = "high"

[mcp_servers.filesystem]
command = 'C:\Program Files\nodejs\npx.cmd'
args = ["-y", "@modelcontextprotocol/server-filesystem", 'C:\Users\dev\projects']
env = { "NODE_ENV" = "production" }

[mcp_servers.git]
command = 'C:\tools\uvx.exe'
args = [
  "mcp-server-git",
  "--repository", 'D:\src\repo',  # the main checkout
]

[windows]
sandbox = "elevated"

# Custom providers
[model_providers.openrouter]
name = "OpenRouter"
base_url = "https://openrouter.ai/api/v1"
env_key = "OPENROUTER_API_KEY"
)";

// model is replaced in place and keeps its comment. model_provider follows the last root key,
// before the first table. newapi is appended after the last table, behind a blank line.
const std::string kEverydayConfigEdited = R"(# Codex CLI configuration
model = "gpt-5.6-luna"
approval_policy = "on-request"  # ask before running commands
sandbox_mode = "workspace-write"
model_provider = "newapi"

[features]
web_search_request = true
unified_exec = false

# Profiles for different kinds of work
[profiles.fast]
model = "gpt-4.1-mini"
model_reasoning_effort = "low"

[profiles.deep]
model = "o3"
model_reasoning_effort = "high"

[mcp_servers.filesystem]
command = 'C:\Program Files\nodejs\npx.cmd'
args = ["-y", "@modelcontextprotocol/server-filesystem", 'C:\Users\dev\projects']
env = { "NODE_ENV" = "production" }

[mcp_servers.git]
command = 'C:\tools\uvx.exe'
args = [
  "mcp-server-git",
  "--repository", 'D:\src\repo',  # the main checkout
]

[windows]
sandbox = "elevated"

# Custom providers
[model_providers.openrouter]
name = "OpenRouter"
base_url = "https://openrouter.ai/api/v1"
env_key = "OPENROUTER_API_KEY"

[model_providers.newapi]
name = "New API"
base_url = "https://x.example/v1"
env_key = "NEWAI_API_KEY"
wire_api = "responses"
requires_openai_auth = false
)";

// A provider entry left by an earlier run, with keys of the user's own.
const std::string kEarlierRunConfig = R"(model = "gpt-5"   # picked in Larchmere
model_provider = "newapi"

[profiles.work]
model = "o3"

# Set up by Larchmere; edit with care.
[model_providers.newapi]
name = "My Gateway"   # shown in the model picker
base_url = "https://old.example/v1"  # the old gateway
env_key = "NEWAI_API_KEY"
wire_api = "chat"
request_max_retries = 4
stream_idle_timeout_ms = 300000

[features]
web_search_request = true
)";

// name keeps the user's value and comment. base_url takes the new value but keeps its trailing
// comment unchanged. The user's own keys stay, and requires_openai_auth goes after the table's
// last key, not at the end of the file.
const std::string kEarlierRunConfigEdited = R"(model = "gpt-5.6-luna"   # picked in Larchmere
model_provider = "newapi"

[profiles.work]
model = "o3"

# Set up by Larchmere; edit with care.
[model_providers.newapi]
name = "My Gateway"   # shown in the model picker
base_url = "https://x.example/v1"  # the old gateway
env_key = "NEWAI_API_KEY"
wire_api = "responses"
request_max_retries = 4
stream_idle_timeout_ms = 300000
requires_openai_auth = false

[features]
web_search_request = true
)";

// Only tables, and a comment block on top.
const std::string kTablesOnlyConfig = R"(# ~/.codex/config.toml

[windows]
sandbox = "unelevated"
)";

// Root keys go below the opening comment block and its blank line, with a blank line added before
// [windows].
const std::string kTablesOnlyConfigEdited = R"(# ~/.codex/config.toml

model = "gpt-5.6-luna"
model_provider = "newapi"

[windows]
sandbox = "unelevated"

[model_providers.newapi]
name = "New API"
base_url = "https://x.example/v1"
env_key = "NEWAI_API_KEY"
wire_api = "responses"
requires_openai_auth = false
)";

struct ConfigCase {
  const char* name;
  std::string given;
  std::string prints;
};

// Makes gtest show a case by its name instead of dumping its whole text.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

const ConfigCase kConfigCases[] = {
    {"Empty", "",
     "model = \"gpt-5.6-luna\"\nmodel_provider = \"newapi\"\n\n[model_providers.newapi]\nname = \"New API\"\n"
     "base_url = \"https://x.example/v1\"\nenv_key = \"NEWAI_API_KEY\"\nwire_api = \"responses\"\n"
     "requires_openai_auth = false\n"},
    {"Everyday", kEverydayConfig, kEverydayConfigEdited},
    {"EarlierRun", kEarlierRunConfig, kEarlierRunConfigEdited},
    {"TablesOnly", kTablesOnlyConfig, kTablesOnlyConfigEdited},
};

// The case name becomes the suffix of each generated test name.
std::string config_case_name(const testing::TestParamInfo<ConfigCase>& param) { return param.param.name; }

class CodexConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(CodexConfig, EditPrintsTheExpectedFile) { EXPECT_EQ(edited(GetParam().given), GetParam().prints); }

// Every line of input and expected output gets CR LF, so each line the edit adds must copy the
// document's line end.
TEST_P(CodexConfig, EditOfCrlfFileKeepsCrlfThroughout) {
  if (GetParam().given.empty()) GTEST_SKIP() << "an empty file has no line ends to follow";
  EXPECT_EQ(edited(with_crlf(GetParam().given)), with_crlf(GetParam().prints));
}

// Editing its own output changes nothing: keys that are already right print identically, and no
// second newapi table appears.
TEST_P(CodexConfig, EditIsTheSameTwice) {
  std::string once = edited(GetParam().given);
  EXPECT_EQ(edited(once), once);
}

// What tomllib reads from the result is what it read from the input with
// exactly the configured keys changed.
TEST_P(CodexConfig, TomllibReadsTheEditsAndNothingElseChanged) {
  if (!have_tomllib()) GTEST_SKIP() << "python3 with tomllib is not available";
  std::optional<json> before = tomllib_decode(GetParam().given);
  ASSERT_TRUE(before.has_value());
  std::optional<json> after = tomllib_decode(edited(GetParam().given));
  ASSERT_TRUE(after.has_value()) << "tomllib refused the edited file";

  // Starts from the decoded input and changes only the configured keys, so any other difference in
  // the decoded output fails. json::diff shows what differs.
  json expected = *before;
  expected["model"] = "gpt-5.6-luna";
  expected["model_provider"] = "newapi";
  json& entry = expected["model_providers"]["newapi"];
  // Mirrors point_codex_at, which keeps a name that is already present.
  if (!entry.contains("name")) entry["name"] = "New API";
  entry["base_url"] = "https://x.example/v1";
  entry["env_key"] = "NEWAI_API_KEY";
  entry["wire_api"] = "responses";
  entry["requires_openai_auth"] = false;
  EXPECT_EQ(*after, expected) << "diff: " << json::diff(expected, *after).dump();
}

INSTANTIATE_TEST_SUITE_P(Toml, CodexConfig, testing::ValuesIn(kConfigCases), config_case_name);

// Each text makes model_providers or newapi something other than a standard table: an inline
// table, an array of tables or a string. The edit must fail with a message, and base_url, read
// before and after, must not change.
TEST(TomlCodexConfig, ProvidersInAnotherShapeAreRefusedUntouched) {
  for (const char* given : {
           "model_providers = { newapi = { name = \"x\" } }\n",
           "[[model_providers]]\nname = \"x\"\n",
           "model_providers = \"none\"\n",
           "[model_providers]\nnewapi = { name = \"x\", base_url = \"https://y\" }\n",
           "[[model_providers.newapi]]\nname = \"x\"\n",
       }) {
    auto doc = toml::parse(given);
    ASSERT_TRUE(doc.has_value()) << given;
    auto url = [&]() -> std::optional<std::string> {
      // Walks the key path from the root and yields nullptr when it finds nothing, so url() gives
      // nullopt.
      const std::string* s = doc->root().find_string({"model_providers", "newapi", "base_url"});
      return s ? std::optional(*s) : std::nullopt;
    };
    std::optional<std::string> url_before = url();
    auto done = point_codex_at(*doc, "m", Provider{});
    ASSERT_FALSE(done.has_value()) << given;
    EXPECT_FALSE(done.error().message.empty());
    EXPECT_EQ(url(), url_before) << given;
  }
}

// The same base_url must be reached through a header, dotted keys, an inline table under a header
// and nested inline tables. In each shape, model_providers must count as table-like.
TEST(TomlCodexConfig, ProviderReadsAlikeFromStandardAndInlineTables) {
  for (const char* given : {
           "[model_providers.newapi]\nbase_url = \"https://a.example/v1\"\n",
           "model_providers.newapi.base_url = \"https://a.example/v1\"\n",
           "[model_providers]\nnewapi = { base_url = \"https://a.example/v1\" }\n",
           "model_providers = { newapi = { base_url = 'https://a.example/v1' } }\n",
       }) {
    auto doc = toml::parse(given);
    ASSERT_TRUE(doc.has_value()) << given;
    const std::string* url = doc->root().find_string({"model_providers", "newapi", "base_url"});
    ASSERT_NE(url, nullptr) << given;
    EXPECT_EQ(*url, "https://a.example/v1");
    EXPECT_TRUE(doc->root().get("model_providers")->is_table_like()) << given;
  }
}

struct SmallEditCase {
  const char* name;
  std::string given;
  std::function<void(toml::Document&)> edit;
  std::string prints;
};

void PrintTo(const SmallEditCase& c, std::ostream* os) { *os << c.name; }

class OtherConsumers : public testing::TestWithParam<SmallEditCase> {};

// Compares the printed text and, when tomllib is present, also checks that it accepts that text.
TEST_P(OtherConsumers, PrintTheExpectedFile) {
  auto doc = toml::parse(GetParam().given);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  GetParam().edit(*doc);
  std::string out = doc->to_string();
  EXPECT_EQ(out, GetParam().prints);
  if (have_tomllib()) {
    EXPECT_TRUE(tomllib_decode(out).has_value()) << "tomllib refused:\n" << out;
  }
}

// ASSERT_TRUE in a void function returns early on failure, so set is skipped.
void set_sandbox(toml::Document& doc) {
  auto windows = doc.root().get_or_insert_table("windows");
  ASSERT_TRUE(windows.has_value());
  (*windows)->set("sandbox", "elevated");
}

const SmallEditCase kSmallEditCases[] = {
    {"ModelOnlyInPlace", kEverydayConfig, [](toml::Document& d) { d.root().set("model", "gpt-5.6-luna"); },
     [] {
       std::string out = kEverydayConfig;
       // 12 is the length of model = "o3". find returns the root key because it comes before the
       // profiles that share the same line.
       out.replace(out.find("model = \"o3\""), 12, "model = \"gpt-5.6-luna\"");
       return out;
     }()},
    {"ModelOnlyIntoTablesOnlyFile", kTablesOnlyConfig, [](toml::Document& d) { d.root().set("model", "gpt-5.6-luna"); },
     "# ~/.codex/config.toml\n\nmodel = \"gpt-5.6-luna\"\n\n[windows]\nsandbox = \"unelevated\"\n"},
    {"SandboxInPlace", kTablesOnlyConfig, set_sandbox, "# ~/.codex/config.toml\n\n[windows]\nsandbox = \"elevated\"\n"},
    {"SandboxIntoNewTable", kEarlierRunConfig, set_sandbox,
     kEarlierRunConfig + "\n[windows]\nsandbox = \"elevated\"\n"},
    {"SandboxIntoEmptyFile", "", set_sandbox, "[windows]\nsandbox = \"elevated\"\n"},
};

std::string small_case_name(const testing::TestParamInfo<SmallEditCase>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Toml, OtherConsumers, testing::ValuesIn(kSmallEditCases), small_case_name);

}  // namespace
