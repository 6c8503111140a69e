/*
 * Tests how setup handles config.toml: comparing gateway addresses, inspecting a file into a
 * CodexConfigView, rendering the provider entry, and writing it only when the file is unchanged
 * since inspection. The configure helper runs inspect, render, check_config_unchanged and write in
 * that order, and writes only when the rendered text differs from inspected_text. That lets a test
 * check both the first write and that a second run writes nothing. Written files are judged in two
 * ways: a line diff that allows only the named keys, the provider header and blank lines to
 * change, and a tomllib decode that must equal the input with exactly those keys set.
 */
#include "setup/codex_config.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tomllib.h"

namespace quillfen::setup {
namespace {

// Gateway base and model used by every case. The model is what inspection prefers when the file
// has no usable model of its own.
const Settings kSettings{"https://gw.example.com:88", "gpt-5.6-luna"};
// codex_v1_base of the kSettings base: the gateway with /v1 appended.
constexpr const char* kV1 = "https://gw.example.com:88/v1";

// Puts a CR before every LF, so "a\nb" becomes "a\r\nb". Text that already holds CRLF would get a
// second CR.
std::string with_crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// --- Realistic configurations -------------------------------------------------------------------

// A Windows workstation whose provider already is this gateway, written by hand.
const std::string kWorkstation = R"(# Codex configuration, kept by hand
model = "gpt-5.1-codex"
model_reasoning_effort = "high"
approval_policy = "on-request"   # ask before running commands
sandbox_mode = "workspace-write"
model_provider = "corp"

[features]
web_search_request = true
unified_exec = false

[windows]
sandbox = "elevated"

# Work profiles
[profiles.review]
model = "o3"
approval_policy = "never"

[profiles.quick]
model = "gpt-4.1-mini"

[mcp_servers.filesystem]
command = 'C:\Program Files\nodejs\npx.cmd'
args = ["-y", "@modelcontextprotocol/server-filesystem", 'C:\Users\Mei Lin\source']
env = { NODE_OPTIONS = "--max-old-space-size=4096" }

[mcp_servers.sqlite]
command = 'C:\tools\uvx.exe'
args = ['mcp-server-sqlite', '--db-path', 'D:\data\app.db']
startup_timeout_sec = 20


# The company gateway
[model_providers.corp]
name = "Corp gateway"
base_url = "https://GW.Example.com:88/v1/"  # keep in sync with IT
env_key = "CORP_KEY"
wire_api = "chat"
requires_openai_auth = true
query_params = { "api-version" = "2025-04-01" }

[model_providers.ollama]
name = "Ollama"
base_url = "http://localhost:11434/v1"
)";

// Expected write for kWorkstation. Its corp entry already points at this gateway, so only base_url
// is normalised and wire_api and requires_openai_auth are set. Model, env_key, name, comments and
// spacing stay as they are.
const std::string kWorkstationWritten = [] {
  std::string out = kWorkstation;
  // Each "from" text must occur in kWorkstation, and only its first occurrence is replaced.
  auto replace = [&](std::string_view from, std::string_view to) { out.replace(out.find(from), from.size(), to); };
  replace(R"(base_url = "https://GW.Example.com:88/v1/")", R"(base_url = "https://gw.example.com:88/v1")");
  replace(R"(wire_api = "chat")", R"(wire_api = "responses")");
  replace("requires_openai_auth = true", "requires_openai_auth = false");
  return out;
}();

// A provider entry without an address: its key variable is taken over by the new entry.
const std::string kProxyWithoutAddress = R"(model = "o4-mini"
model_provider = "openai-proxy"

[mcp_servers.docs]
url = "https://mcp.example.com/sse"

[model_providers.openai-proxy]
name = "Proxy"
env_key = "PROXY_KEY"
)";

// Expected write for kProxyWithoutAddress. model_provider becomes newapi, the old entry stays
// untouched, and a newapi entry is appended after one blank line, reusing PROXY_KEY as its
// env_key.
const std::string kProxyWithoutAddressWritten = R"(model = "o4-mini"
model_provider = "newapi"

[mcp_servers.docs]
url = "https://mcp.example.com/sse"

[model_providers.openai-proxy]
name = "Proxy"
env_key = "PROXY_KEY"

[model_providers.newapi]
name = "New API"
base_url = "https://gw.example.com:88/v1"
env_key = "PROXY_KEY"
wire_api = "responses"
requires_openai_auth = false
)";

// No provider yet, comments everywhere, a blank model and tables in an unusual order.
const std::string kFreshUser = R"(#:schema https://developers.openai.com/codex/config-schema.json

# blank on purpose: the program picks
model = "   "

[windows]
sandbox = "unelevated"

[profiles.fast]   # quick answers
model = "gpt-4.1-mini"

[features]
# experimental
unified_exec = true

[tui]
notifications = ["agent-turn-complete"]
)";

// Providers as dotted keys at the root.
const std::string kDottedProviders = R"(model_provider = "gw"
model_providers.gw.base_url = "https://gw.example.com:88/v1"
model_providers.gw.name = "Gateway"

[history]
persistence = "save-all"
)";

// --- Checks on written files --------------------------------------------------------------------

std::vector<std::string> split_lines(std::string_view text) {
  // Splits after each '\n' and keeps it on its line, so LF and CRLF endings stay visible. "a\r\nb"
  // gives {"a\r\n", "b"}; empty text gives no lines.
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::size_t n = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// Lines found only in the before text (removed) and only in the after text (added).
struct LineDiff {
  std::vector<std::string> removed, added;
};

LineDiff diff_lines(std::string_view before, std::string_view after) {
  const auto a = split_lines(before), b = split_lines(after);
  // lcs[i][j] is the length of the longest common subsequence of a[i..] and b[j..]. The extra row
  // and column of zeros end each suffix.
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  // The i-- > 0 form counts down from size-1 to 0 without unsigned wrap-around.
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  LineDiff d;
  std::size_t i = 0, j = 0;
  // Equal lines are passed over. Otherwise b's line counts as added when skipping it keeps at
  // least as long a common subsequence, else a's line counts as removed. Example: a={x,y}, b={x,z}
  // matches x, adds z (0 >= 0), then removes y.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
    } else if (j < b.size() && (i == a.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
      d.added.push_back(b[j++]);
    } else {
      d.removed.push_back(a[i++]);
    }
  }
  return d;
}

// Every line the write took away or added is a line of a key the provider rules name, the
// header of the provider's table or (added only) a blank line; CRLF files stay CRLF.
void expect_only_named_keys_changed(const std::string& given, const std::string& written,
                                    const std::string& provider_id, const char* name) {
  // Matches model, model_provider, or one of the five provider keys, either bare or dotted under
  // model_providers.<id>. The key is followed by " = ", any value, and an optional LF or CRLF.
  static const std::regex key_line(
      R"(^(model|model_provider|(model_providers\.[A-Za-z0-9_-]+\.)?(name|base_url|env_key|wire_api|requires_openai_auth)) = .*\r?\n?$)");
  // Built on each call because the allowed header names this case's provider.
  const std::regex header(R"(^\[model_providers\.)" + provider_id + R"(\]\r?\n?$)");
  const auto d = diff_lines(given, written);
  for (const auto& line : d.removed) EXPECT_TRUE(std::regex_match(line, key_line)) << name << ": removed " << line;
  for (const auto& line : d.added) {
    const bool blank = line == "\n" || line == "\r\n";
    EXPECT_TRUE(blank || std::regex_match(line, key_line) || std::regex_match(line, header))
        << name << ": added " << line;
  }
  // Only inputs that held a CRLF are checked for line endings. There, every written line that ends
  // in LF must end in CRLF, and a last line without a newline passes.
  if (given.find("\r\n") != std::string::npos) {
    for (const auto& line : split_lines(written)) {
      EXPECT_TRUE(line.ends_with("\r\n") || !line.ends_with("\n")) << name << ": LF line in a CRLF file: " << line;
    }
  }
}

// tomllib reads the written file as the given one with exactly the rules' keys changed.
void expect_tomllib_reads_the_entry(const testing::TomllibReading& given, const testing::TomllibReading& written,
                                    const CodexConfigView& view, const std::string& model, const char* name) {
  ASSERT_TRUE(given.value) << name << ": tomllib refused the input: " << given.refusal;
  ASSERT_TRUE(written.value) << name << ": tomllib refused the written file: " << written.refusal;
  // Starts from the decoded input and sets only the rule's keys, so every other key must decode
  // identically.
  json expected = *given.value;
  expected["model"] = model;
  expected["model_provider"] = view.provider_id;
  json& entry = expected["model_providers"][view.provider_id];
  // An existing name is kept; only an entry without one gets "New API".
  if (!entry.contains("name")) entry["name"] = "New API";
  entry["base_url"] = kV1;
  entry["env_key"] = view.env_key;
  entry["wire_api"] = "responses";
  entry["requires_openai_auth"] = false;
  // On a mismatch, the message carries json::diff from expected to written.
  EXPECT_EQ(*written.value, expected) << name << ": " << json::diff(expected, *written.value).dump();
}

// The configuration's final step on config.toml: render, re-check, write when the text differs.
struct Written {
  // The view from inspection, the rendered text, and wrote, which is set only when the file was
  // written.
  CodexConfigView view;
  std::string text;
  bool wrote = false;
};

Result<Written> configure(const std::filesystem::path& path, const Settings& settings = kSettings) {
  Written w;
  // Each TRY step must succeed before the next one runs.
  w.view = TRY(inspect_codex_config(path, settings));
  // Renders with the model inspection preferred and with the settings' gateway plus /v1.
  w.text = TRY(render_provider_entry(w.view, w.view.preferred_model, codex_v1_base(settings.newapi_base)));
  // Placed after rendering and before writing, so a file edited in between is refused instead of
  // overwritten.
  TRY(check_config_unchanged(w.view));
  // Equal text means the file is already configured and nothing is written; the second configure
  // in ProviderEntryTest relies on this.
  if (w.text != w.view.inspected_text) {
    TRY(write_codex_config(w.view, w.text));
    w.wrote = true;
  }
  return w;
}

// --- Addresses ----------------------------------------------------------------------------------

TEST(BaseUrlTest, SameBaseUrl) {
  // Differences same_base_url ignores: host and scheme case, the default port (443 for https, 80
  // for http), trailing and doubled slashes, dot segments, and a Unicode host against its punycode
  // form. Differences it does not ignore: scheme, port, path, path case, and query. Text without a
  // scheme, empty text, and a host with a blank never match.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"https://gw.example.com:88/v1", "https://GW.EXAMPLE.COM:88/v1/", true},
      {"HTTPS://gw.example.com/v1", "https://gw.example.com:443/v1", true},
      {"http://gw.example.com:80/v1//", "http://gw.example.com/v1", true},
      {"https://gw.example.com/a/../v1", "https://gw.example.com/v1", true},
      {"https://例え.jp/v1", "https://xn--r8jz45g.jp/v1", true},
      {"https://gw.example.com", "https://gw.example.com/", true},
      {"http://gw.example.com/v1", "https://gw.example.com/v1", false},
      {"https://gw.example.com:88/v1", "https://gw.example.com:89/v1", false},
      {"https://gw.example.com/v1", "https://gw.example.com/v2", false},
      {"https://gw.example.com", "https://gw.example.com/v1", false},
      {"https://gw.example.com/V1", "https://gw.example.com/v1", false},
      {"https://gw.example.com/v1?x=1", "https://gw.example.com/v1", false},
      {"gw.example.com/v1", "gw.example.com/v1", false},
      {"", "", false},
      {"https://gw example.com/v1", "https://gw example.com/v1", false},
  };
  for (const auto& c : cases) {
    // Checked in both orders, so the relation must be symmetric.
    EXPECT_EQ(same_base_url(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(same_base_url(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(BaseUrlTest, TrailingSlashesAndTheCodexBase) {
  EXPECT_EQ(trim_trailing_slashes("https://gw/api///"), "https://gw/api");
  // Every trailing slash goes, even when nothing is left.
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes("a/b"), "a/b");
  EXPECT_EQ(codex_v1_base("https://gw.example.com:88/"), "https://gw.example.com:88/v1");
  EXPECT_EQ(codex_v1_base("https://gw.example.com:88"), "https://gw.example.com:88/v1");
  EXPECT_EQ(codex_v1_base("https://gw.example.com/relay//"), "https://gw.example.com/relay/v1");
}

TEST(BaseUrlTest, EnvBaseMatches) {
  // False when there is no value. True only when the value equals the gateway's /v1 base under
  // same_base_url's rules, so the bare gateway base does not match.
  EXPECT_FALSE(env_base_matches(std::nullopt, "https://gw.example.com:88"));
  EXPECT_TRUE(env_base_matches("https://GW.example.com:88/v1/", "https://gw.example.com:88/"));
  EXPECT_FALSE(env_base_matches("https://gw.example.com:88", "https://gw.example.com:88"));
  EXPECT_FALSE(env_base_matches("https://other.example.com:88/v1", "https://gw.example.com:88"));
}

// --- Inspection ---------------------------------------------------------------------------------

TEST(InspectCodexConfigTest, ProviderKeyAndModel) {
  // Each row gives the file content, or none, and the provider id, match flag, env_key and model
  // the view must report.
  const struct {
    const char* name;
    std::optional<std::string> file;  // nullopt: no config.toml
    std::string provider_id;
    bool matches;
    std::string env_key;
    std::string preferred_model;
  } cases[] = {
      {"no file", std::nullopt, "newapi", false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"empty file", "", "newapi", false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"same gateway, upper-case host and /v1/", kWorkstation, "corp", true, "CORP_KEY", "gpt-5.1-codex"},
      {"default port written out",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://gw.example.com:88/v1\"\n", "p", true,
       "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"entry without base_url", kProxyWithoutAddress, "newapi", false, "PROXY_KEY", "o4-mini"},
      {"base_url that is no text", "model_provider = \"p\"\n[model_providers.p]\nbase_url = 88\nenv_key = \"P\"\n",
       "newapi", false, "P", "gpt-5.6-luna"},
      {"named entry missing", "model_provider = \"p\"\n[model_providers.q]\nbase_url = \"https://x/v1\"\n", "newapi",
       false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"model_provider that is no text", "model_provider = 1\n", "newapi", false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"inline model_providers",
       "model_provider = \"p\"\nmodel_providers = { p = { base_url = \"https://gw.example.com:88/v1\", env_key = "
       "\"PK\" } }\n",
       "p", true, "PK", "gpt-5.6-luna"},
      {"dotted providers", kDottedProviders, "gw", true, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"blank model", kFreshUser, "newapi", false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"model kept as written", "model = \" gpt-5 \"\n", "newapi", false, "NEWAI_API_KEY", " gpt-5 "},
      {"model that is no text", "model = 5\n", "newapi", false, "NEWAI_API_KEY", "gpt-5.6-luna"},
      {"env_key that is no text", "model_provider = \"p\"\n[model_providers.p]\nenv_key = 1\n", "newapi", false,
       "NEWAI_API_KEY", "gpt-5.6-luna"},
  };
  // The id falls back to newapi with no match when there is no provider, when the named entry is
  // absent, or when its base_url is missing or not text. env_key still comes from the named entry
  // when it exists and holds text (PROXY_KEY, P), and is NEWAI_API_KEY otherwise. A text model is
  // kept exactly, including its blanks; a blank or non-text model gives the settings' model.
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.home() / ".codex" / "config.toml";
    if (c.file) testing::write_file(path, *c.file);
    const auto view = inspect_codex_config(path, kSettings);
    ASSERT_TRUE(view) << c.name << ": " << error_message(view.error());
    EXPECT_EQ(view->provider_id, c.provider_id) << c.name;
    EXPECT_EQ(view->provider_matches, c.matches) << c.name;
    EXPECT_EQ(view->env_key, c.env_key) << c.name;
    EXPECT_EQ(view->preferred_model, c.preferred_model) << c.name;
    EXPECT_EQ(view->config_path, path) << c.name;
    // inspected_text is the exact bytes read, so no file and an empty file both give "".
    EXPECT_EQ(view->inspected_text, c.file.value_or("")) << c.name;
  }
}

// Refused at inspection: a configured base_url that differs from the gateway's /v1 base; an
// env_key that is not an ASCII identifier or names a refused variable, matched without regard to
// case (Path and PATH, SYSTEMROOT); and text that is not valid TOML or defines a key twice.
TEST(InspectCodexConfigTest, Refusals) {
  constexpr const char* kOtherService =
      "配置错误: Codex 当前连接到另一个服务，已保留原配置。请在设置中确认 New API 地址与现有服务一致后重试";
  constexpr const char* kBadEnvKey = "配置错误: Codex 的 env_key 不是合法环境变量名";
  // Builds a file whose provider p already points at this gateway, plus one extra line, so only
  // that line can cause the refusal.
  auto provider_with = [](std::string_view line) {
    return "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://gw.example.com:88/v1\"\n" +
           std::string(line) + "\n";
  };
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"another service", "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://api.openai.com/v1\"\n",
       kOtherService},
      {"the gateway base without /v1",
       "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://gw.example.com:88\"\n", kOtherService},
      {"another port", "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"https://gw.example.com:8443/v1\"\n",
       kOtherService},
      {"plain http", "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"http://gw.example.com:88/v1\"\n",
       kOtherService},
      {"an address that does not parse", "model_provider = \"p\"\n[model_providers.p]\nbase_url = \"gw.example.com\"\n",
       kOtherService},
      {"empty env_key", provider_with("env_key = \"\""), kBadEnvKey},
      {"env_key starting with a digit", provider_with("env_key = \"1KEY\""), kBadEnvKey},
      {"env_key with a hyphen", provider_with("env_key = \"MY-KEY\""), kBadEnvKey},
      {"env_key with a non-ASCII letter", provider_with("env_key = \"KÉY\""), kBadEnvKey},
      {"env_key with a space", provider_with("env_key = \"MY KEY\""), kBadEnvKey},
      {"env_key Path", provider_with("env_key = \"Path\""), kBadEnvKey},
      {"env_key PATH", provider_with("env_key = \"PATH\""), kBadEnvKey},
      {"env_key NEWAPI_BASE_URL", provider_with("env_key = \"NEWAPI_BASE_URL\""), kBadEnvKey},
      {"env_key newapi_base_url", provider_with("env_key = \"newapi_base_url\""), kBadEnvKey},
      {"env_key SystemRoot", provider_with("env_key = \"SYSTEMROOT\""), kBadEnvKey},
      {"env_key userprofile", provider_with("env_key = \"userprofile\""), kBadEnvKey},
      {"env_key PSModulePath", provider_with("env_key = \"PSModulePath\""), kBadEnvKey},
      {"not TOML", "model = \"unterminated\n", "配置错误: config.toml 格式错误，请修复后重试自动配置"},
      {"a key defined twice", "model = \"a\"\nmodel = \"b\"\n", "配置错误: config.toml 格式错误，请修复后重试自动配置"},
  };
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.root() / "config.toml";
    testing::write_file(path, c.file);
    const auto view = inspect_codex_config(path, kSettings);
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(error_message(view.error()), c.error) << c.name;
  }
}

// Codex refuses a provider with both a credential command and env_key: the entry the
// configuration would write must not have an `auth` table.
TEST(InspectCodexConfigTest, ProviderWithACredentialCommand) {
  const std::string corp_with_auth = R"(model = "gpt-5.1-codex"
model_provider = "corp"

[model_providers.corp]
name = "Corp gateway"
base_url = "https://gw.example.com:88/v1"
wire_api = "responses"

[model_providers.corp.auth]
command = 'C:\tools\corp-login.exe'
args = ["token", "--audience", "codex"]
)";
  // refusal(table, id) builds the expected message from the auth table header and the provider id.
  // The header appears twice; for example, id corp gives "[model_providers.corp.auth]".
  const auto refusal = [](std::string_view table, std::string_view id) {
    return fmt::format(
        "配置错误: Codex 的 provider“{}”已用 {} 中的命令获取凭据，不能再配合 env_key 使用，已保留原配置。"
        "若要改用本程序配置的 New API 密钥，请从 config.toml 中删除 {} 后重试",
        id, table, table);
  };
  // An auth table, whether its own table or inline, is refused on the entry that would be written:
  // the matching provider, or newapi when nothing matches. A quoted id keeps its quotes in the
  // header.
  const struct {
    const char* name;
    std::string file;
    std::string error;  // empty: accepted
  } cases[] = {
      {"the matching provider, auth as its own table", corp_with_auth, refusal("[model_providers.corp.auth]", "corp")},
      {"the matching provider, auth inline",
       "model_provider = \"corp\"\n[model_providers.corp]\nbase_url = \"https://gw.example.com:88/v1\"\n"
       "auth = { command = \"corp-login\", args = [\"token\"] }\n",
       refusal("[model_providers.corp.auth]", "corp")},
      {"a quoted provider id",
       "model_provider = \"my gw\"\n[model_providers.\"my gw\"]\nbase_url = \"https://gw.example.com:88/v1\"\n"
       "[model_providers.\"my gw\".auth]\ncommand = \"login\"\n",
       refusal("[model_providers.\"my gw\".auth]", "my gw")},
      {"the newapi entry written by default",
       "[model_providers.newapi]\nname = \"New API\"\n\n[model_providers.newapi.auth]\ncommand = \"login\"\n",
       refusal("[model_providers.newapi.auth]", "newapi")},
      // The configured entry without a base_url stays as it is; a newapi entry is written instead.
      {"a configured provider that is not written to",
       "model_provider = \"corp\"\n[model_providers.corp.auth]\ncommand = \"login\"\n", ""},
  };
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.root() / "config.toml";
    testing::write_file(path, c.file);
    const auto view = inspect_codex_config(path, kSettings);
    if (c.error.empty()) {
      ASSERT_TRUE(view) << c.name << ": " << error_message(view.error());
      EXPECT_EQ(view->provider_id, "newapi") << c.name;
    } else {
      ASSERT_FALSE(view) << c.name;
      EXPECT_EQ(error_message(view.error()), c.error) << c.name;
    }
  }
}

TEST(InspectCodexConfigTest, EnvKeyNamesAccepted) {
  // Names of ASCII letters, digits and underscores that do not start with a digit are accepted.
  // This includes a lone underscore, and names such as PATH_KEY that only contain a refused name.
  for (const char* key : {"_", "A", "z", "my_key_2", "_9", "NEWAI_API_KEY", "PATH_KEY", "TEMP2"}) {
    testing::PrivateHome home;
    const auto path = home.root() / "config.toml";
    testing::write_file(path, "model_provider = \"p\"\n[model_providers.p]\nenv_key = \"" + std::string(key) + "\"\n");
    const auto view = inspect_codex_config(path, kSettings);
    ASSERT_TRUE(view) << key << ": " << error_message(view.error());
    EXPECT_EQ(view->env_key, key);
  }
}

TEST(InspectCodexConfigTest, UnreadableFilesAreIo) {
  testing::PrivateHome home;
  const auto latin1 = home.root() / "latin1.toml";
  // \xe9 on its own is not valid UTF-8, so the file cannot be read as text.
  testing::write_file(latin1, "# caf\xe9\nmodel = \"o3\"\n");
  const auto not_utf8 = inspect_codex_config(latin1, kSettings);
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind, AppError::Kind::Io);

  // A folder where the file should be also fails as Io, not as a format refusal.
  const auto folder = home.root() / "folder.toml";
  std::filesystem::create_directories(folder);
  const auto directory = inspect_codex_config(folder, kSettings);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, AppError::Kind::Io);
}

// --- Rendering and writing ----------------------------------------------------------------------

TEST(ProviderEntryTest, WrittenFiles) {
  // prints holds the exact expected file where the case states one. The other cases are judged
  // only by the line diff and the tomllib check.
  const struct {
    const char* name;
    std::optional<std::string> given;   // nullopt: no config.toml, and no .codex folder either
    std::optional<std::string> prints;  // the exact file, where the case states it
  } cases[] = {
      {"no file", std::nullopt,
       "model = \"gpt-5.6-luna\"\nmodel_provider = \"newapi\"\n\n[model_providers.newapi]\nname = \"New API\"\n"
       "base_url = \"https://gw.example.com:88/v1\"\nenv_key = \"NEWAI_API_KEY\"\nwire_api = \"responses\"\n"
       "requires_openai_auth = false\n"},
      {"workstation on the same gateway", kWorkstation, kWorkstationWritten},
      {"workstation, CRLF", with_crlf(kWorkstation), with_crlf(kWorkstationWritten)},
      {"entry without base_url", kProxyWithoutAddress, kProxyWithoutAddressWritten},
      {"entry without base_url, CRLF", with_crlf(kProxyWithoutAddress), with_crlf(kProxyWithoutAddressWritten)},
      {"fresh user with comments", kFreshUser, std::nullopt},
      {"fresh user, CRLF", with_crlf(kFreshUser), std::nullopt},
      {"dotted providers", kDottedProviders, std::nullopt},
      {"only a comment", "# nothing here yet\n", std::nullopt},
      {"no newline at the end", "model = \"o3\"", std::nullopt},
  };
  // Given and written text of each case are stored in pairs, so the readings for case i sit at 2*i
  // and 2*i+1 after one tomllib_decode_all call.
  std::vector<std::string> to_read;  // given and written text of every case, for one tomllib run
  std::vector<CodexConfigView> views;
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.home() / ".codex" / "config.toml";
    if (c.given) testing::write_file(path, *c.given);
    const auto done = configure(path);
    ASSERT_TRUE(done) << c.name << ": " << error_message(done.error());
    // Every case needs a write, because none of the inputs is already in its configured form.
    ASSERT_TRUE(done->wrote) << c.name;
    const std::string written = testing::read_file(path);
    // The bytes on disk equal the rendered text.
    EXPECT_EQ(written, done->text) << c.name;
    if (c.prints) {
      EXPECT_EQ(written, *c.prints) << c.name;
    }
    expect_only_named_keys_changed(c.given.value_or(""), written, done->view.provider_id, c.name);
    // A case with no file counts as empty given text.
    to_read.push_back(c.given.value_or(""));
    to_read.push_back(written);
    views.push_back(done->view);

    // Configured once, the file needs no second write.
    const auto again = configure(path);
    ASSERT_TRUE(again) << c.name;
    // wrote is false only when rendering the written file reproduces it byte for byte, CRLF
    // included.
    EXPECT_FALSE(again->wrote) << c.name << " was rewritten:\n" << again->text;
  }
  const auto readings = testing::tomllib_decode_all(to_read);
  for (std::size_t i = 0; i < views.size(); ++i) {
    // The expected model is each view's preferred_model, the same one configure wrote.
    expect_tomllib_reads_the_entry(readings[2 * i], readings[2 * i + 1], views[i], views[i].preferred_model,
                                   cases[i].name);
  }
}

TEST(ProviderEntryTest, ChosenModelAndBaseAreWhatIsWritten) {
  testing::PrivateHome home;
  const auto path = home.root() / "config.toml";
  testing::write_file(path, kWorkstation);
  auto view = inspect_codex_config(path, kSettings);
  ASSERT_TRUE(view);
  // Renders without writing. The model and base passed in appear in the text, while the entry's
  // other keys, such as name and query_params, survive.
  const auto text = render_provider_entry(*view, "gpt-5.6-luna", "https://gw.example.com:88/v1");
  ASSERT_TRUE(text);
  const auto decoded = testing::tomllib_decode(*text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)["model"], "gpt-5.6-luna");
  EXPECT_EQ((*decoded)["model_providers"]["corp"]["name"], "Corp gateway") << "a name present is kept";
  EXPECT_EQ((*decoded)["model_providers"]["corp"]["query_params"]["api-version"], "2025-04-01");
  EXPECT_EQ(view->inspected_text, kWorkstation) << "the bytes read stay for the unchanged check";
}

// Inspection accepts these files, but rendering refuses when model_providers or the chosen entry
// is not a standard table (an inline table, text, or an array of tables). The file stays as it
// was.
TEST(ProviderEntryTest, ProvidersThatAreNoTableAreRefused) {
  const struct {
    const char* name;
    std::string file;
    const char* error;
  } cases[] = {
      {"inline model_providers that matches",
       "model_provider = \"p\"\nmodel_providers = { p = { base_url = \"https://gw.example.com:88/v1\" } }\n",
       "配置错误: model_providers 不是表"},
      {"model_providers as text", "model_providers = \"none\"\n", "配置错误: model_providers 不是表"},
      {"model_providers as an array of tables", "[[model_providers]]\nname = \"x\"\n",
       "配置错误: model_providers 不是表"},
      {"inline entry in a table",
       "model_provider = \"p\"\n[model_providers]\np = { base_url = \"https://gw.example.com:88/v1\" }\n",
       "配置错误: Codex provider 不是表"},
      {"entry as text", "[model_providers]\nnewapi = \"x\"\n", "配置错误: Codex provider 不是表"},
  };
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.root() / "config.toml";
    testing::write_file(path, c.file);
    auto view = inspect_codex_config(path, kSettings);
    ASSERT_TRUE(view) << c.name << ": " << error_message(view.error());
    const auto text = render_provider_entry(*view, view->preferred_model, kV1);
    ASSERT_FALSE(text) << c.name;
    EXPECT_EQ(error_message(text.error()), c.error) << c.name;
    EXPECT_EQ(testing::read_file(path), c.file) << c.name;
  }
}

// Any difference between the file at check time and inspected_text is refused: an edit, one byte
// more, converted line ends, creation, or deletion. The file keeps whatever state the change left.
TEST(ProviderEntryTest, FileChangedSinceInspectionIsNotWritten) {
  const struct {
    const char* name;
    std::optional<std::string> at_inspection;
    std::optional<std::string> at_writing;
  } cases[] = {
      {"edited", kWorkstation, kWorkstation + "\n[profiles.new]\nmodel = \"o3\"\n"},
      {"one byte more", kWorkstation, kWorkstation + " "},
      {"line ends converted", kWorkstation, with_crlf(kWorkstation)},
      {"created", std::nullopt, "model = \"o3\"\n"},
      {"deleted", kWorkstation, std::nullopt},
  };
  for (const auto& c : cases) {
    testing::PrivateHome home;
    const auto path = home.home() / ".codex" / "config.toml";
    if (c.at_inspection) testing::write_file(path, *c.at_inspection);
    auto view = inspect_codex_config(path, kSettings);
    ASSERT_TRUE(view) << c.name;
    const auto text = render_provider_entry(*view, view->preferred_model, kV1);
    ASSERT_TRUE(text) << c.name;
    if (c.at_writing) {
      testing::write_file(path, *c.at_writing);
    } else {
      std::filesystem::remove(path);
    }
    // Only the check runs here; no write is attempted after the refusal.
    const auto unchanged = check_config_unchanged(*view);
    ASSERT_FALSE(unchanged) << c.name;
    EXPECT_EQ(error_message(unchanged.error()), "配置错误: 检测期间 Codex 配置发生变化，请重试") << c.name;
    if (c.at_writing) {
      EXPECT_EQ(testing::read_file(path), *c.at_writing) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
  }
}

// Inspecting a path inside a missing .codex folder creates nothing, and write_codex_config creates
// the folder. When a regular file sits where the folder must go, the write fails with an Io error.
TEST(ProviderEntryTest, WriteCreatesTheCodexFolder) {
  testing::PrivateHome home;
  const auto path = home.home() / ".codex" / "config.toml";
  const auto view = inspect_codex_config(path, kSettings);
  ASSERT_TRUE(view);
  EXPECT_FALSE(std::filesystem::exists(path.parent_path())) << "inspection creates nothing";
  ASSERT_TRUE(write_codex_config(*view, "model = \"x\"\n"));
  EXPECT_EQ(testing::read_file(path), "model = \"x\"\n");

  testing::write_file(home.root() / "blocked", "a file where the folder should be");
  CodexConfigView blocked = *view;
  // The copied view points under the file "blocked", so the folder for the write cannot be made.
  blocked.config_path = home.root() / "blocked" / "config.toml";
  const auto failed = write_codex_config(blocked, "model = \"x\"\n");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, AppError::Kind::Io);
}

}  // namespace
}  // namespace quillfen::setup
