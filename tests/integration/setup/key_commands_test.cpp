// apply_key and validate_key through the dispatcher, against the stand-in gateway, with the user
// environment and the Codex home in a private folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gateway/gateway.h"
#include "platform/user_env.h"
#include "setup/key_commands.h"
#include "support/harness.h"
#include "support/text.h"
#include "support/tomllib.h"

namespace quillfen::setup {
namespace {

using testgw::Fault;
using testing::call;

// The key the fixture registers with a full model list; other keys get their own lists or none.
constexpr const char* kKey = "sk-good";

// Dereferences the conversion result, so it is only for text known to be valid UTF-8.
std::u16string u16(std::string_view s) { return *text::utf8_to_utf16(s); }

// A user environment value as stored: its raw value type and its payload decoded from UTF-16.
struct Stored {
  std::uint32_t type = 0;
  std::string text;  // the payload decoded, its terminating NUL kept
  bool operator==(const Stored&) const = default;
};

std::optional<Stored> user_variable(std::string_view name) {
  auto key = platform::open_environment_key_for_reading();
  if (!key) return std::nullopt;
  std::uint32_t type = 0, size = 0;
  // The first query passes no buffer and only learns the type and the payload size; a nonzero
  // status means the value is missing or unreadable.
  if (key->query_value(u16(name), &type, nullptr, &size) != 0) return std::nullopt;
  std::vector<std::uint8_t> data(size);
  if (key->query_value(u16(name), &type, data.data(), &size) != 0) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return Stored{type, text::utf16_to_utf8_lossy(units)};
}

std::optional<std::string> text_variable(std::string_view name) {
  const auto v = user_variable(name);
  // Only a plain string value ending in its NUL counts as text; expandable strings and
  // unterminated data give nullopt.
  if (!v || v->type != platform::reg::kSz || !v->text.ends_with('\0')) return std::nullopt;
  // Strips the terminating NUL, so an empty key stored as a lone NUL reads back as "".
  return v->text.substr(0, v->text.size() - 1);
}

class KeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto client = http::Client::create(shared_client_options());
    ASSERT_TRUE(client) << client.error().text;
    // The settings' base ends in "/", yet replies expect v1() with a single slash, so the join
    // must not double it.
    state = std::make_shared<AppState>(*client, Settings{gateway.base_url() + "/", "gpt-5.6-luna"});
    gateway.with_state([](testgw::State& s) {
      // The settings model is listed second, after an embedding model, so a plain apply keeps
      // gpt-5.6-luna.
      s.key_models[kKey] = {"text-embedding-3-small", "gpt-5.6-luna", "o3", "gpt-4o"};
    });
  }

  std::filesystem::path codex_dir() const { return home.home() / ".codex"; }
  std::filesystem::path config_path() const { return codex_dir() / "config.toml"; }
  std::string v1() const { return gateway.base_url() + "/v1"; }
  std::filesystem::path bin() const { return home.local() / "Quillfen" / "bin"; }

  testing::Outcome apply(const std::string& key = kKey) { return *call(state, "apply_key", {{"key", key}}); }

  void expect_environment_written(const std::string& key, const std::string& base) {
    EXPECT_EQ(text_variable("NEWAI_API_KEY"), key);
    EXPECT_EQ(text_variable("NEWAPI_BASE_URL"), base);
    const auto path = user_variable("Path");
    ASSERT_TRUE(path);
    // The private environment starts with no user Path, so after a write it must hold exactly the
    // bin folder as an expandable string with one terminating NUL.
    EXPECT_EQ(*path, (Stored{platform::reg::kExpandSz, bin().string() + '\0'}));
  }

  testing::PrivateHome home;
  testgw::Gateway gateway;
  std::shared_ptr<AppState> state;
};

TEST_F(KeyCommandsTest, NoConfigurationYet) {
  const auto out = apply();
  ASSERT_TRUE(out.ok) << out.json;
  // ojson keeps insertion order, so the comparison checks the reply's key order as well as its
  // values.
  const std::string expected_reply = ojson{
      {"env_key_name", "NEWAI_API_KEY"},
      {"env_base_name", "NEWAPI_BASE_URL"},
      {"base_url", v1()},
      {"model", "gpt-5.6-luna"},
      {"config_path", config_path().string()},
      {"path_dir", bin().string()},
      {"preserved_existing_config", false},
      {"original_model", "gpt-5.6-luna"},
      {"model_adjusted", false}}.dump();
  EXPECT_EQ(out.json, expected_reply);
  expect_environment_written(kKey, v1());
  EXPECT_EQ(testing::read_file(config_path()),
            "model = \"gpt-5.6-luna\"\nmodel_provider = \"newapi\"\n\n[model_providers.newapi]\nname = \"New API\"\n"
            "base_url = \"" +
                v1() + "\"\nenv_key = \"NEWAI_API_KEY\"\nwire_api = \"responses\"\n");

  const auto seen = gateway.requests_to("/v1/models");
  // apply_key asks for the key's model list exactly once, with the key as bearer.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-good");
}

TEST_F(KeyCommandsTest, ModelChoice) {
  const struct {
    const char* name;
    std::vector<std::string> listed;
    std::string settings_model;
    std::string chosen;
  } cases[] = {
      {"settings model listed", {"o3", "gpt-5.6-luna"}, "gpt-5.6-luna", "gpt-5.6-luna"},
      {"settings model missing: first GPT text model",
       {"text-embedding-3-large", "gpt-image-1", "gpt-4.1"},
       "m-x",
       "gpt-4.1"},
      {"nothing GPT-like: the first id", {"claude-sonnet", "gemini-pro"}, "m-x", "claude-sonnet"},
      {"empty list: the original model", {}, "m-x", "m-x"},
  };
  // Each case's written file is kept so all of them can be parsed in one tomllib_decode_all call
  // after the loop.
  std::vector<std::string> written;
  for (const auto& c : cases) {
    testing::PrivateHome fresh;
    // The same key is given each case's list, replacing the previous one.
    gateway.with_state([&](testgw::State& s) { s.key_models["sk-c"] = c.listed; });
    state->settings.write([&](Settings& s) { s.model = c.settings_model; });
    const auto out = apply("sk-c");
    ASSERT_TRUE(out.ok) << c.name << ": " << out.json;
    EXPECT_EQ(out.value()["model"], c.chosen) << c.name;
    EXPECT_EQ(out.value()["original_model"], c.settings_model) << c.name;
    // model_adjusted is true exactly when the chosen model differs from the settings model.
    EXPECT_EQ(out.value()["model_adjusted"], c.chosen != c.settings_model) << c.name;
    written.push_back(testing::read_file(fresh.home() / ".codex" / "config.toml"));
  }
  // Readings come back in case order, so index i belongs to cases[i].
  const auto readings = testing::tomllib_decode_all(written);
  for (std::size_t i = 0; i < readings.size(); ++i) {
    ASSERT_TRUE(readings[i].value) << cases[i].name << ": " << readings[i].refusal;
    EXPECT_EQ(readings[i].value->at("model"), cases[i].chosen) << cases[i].name;
  }
}

TEST_F(KeyCommandsTest, AnotherProviderWithAnAddressIsKept) {
  // Another provider with its own address, padded by spaces, counts as a kept configuration; the
  // reply trims the address.
  const std::string config = R"(# my own setup
model = "o3"   # keep
model_provider = "mine"

[profiles.deep]
model = "o3-pro"

[model_providers.mine]
name = "Mine"
base_url = " )" + v1() + R"( "
env_key = "MINE_KEY"
wire_api = "chat"

[mcp_servers.fs]
command = 'C:\tools\fs.exe'
)";
  testing::write_file(config_path(), config);

  const auto out = apply();
  ASSERT_TRUE(out.ok) << out.json;
  const auto reply = out.value();
  EXPECT_EQ(reply["preserved_existing_config"], true);
  EXPECT_EQ(reply["base_url"], v1()) << "trimmed";
  EXPECT_EQ(reply["original_model"], "o3");
  EXPECT_EQ(reply["model"], "o3");
  EXPECT_EQ(reply["model_adjusted"], false);
  expect_environment_written(kKey, v1());
  // The key goes only to NEWAI_API_KEY; no variable is written under the provider's own env_key
  // name.
  EXPECT_FALSE(user_variable("MINE_KEY")) << "the key goes to NEWAI_API_KEY whatever env_key says";
  EXPECT_EQ(testing::read_file(config_path()), config) << "a kept configuration whose model is listed is not touched";
}

TEST_F(KeyCommandsTest, KeptConfigurationOnlyChangesTheModel) {
  // CRLF line ends and a single-quoted model whose id is not in kKey's list, so the model has to
  // change.
  const std::string config =
      "model = 'o1-preview'  # old\r\nmodel_provider = \"mine\"\r\n\r\n"
      "[model_providers.mine]\r\nbase_url = \"" +
      v1() + "\"\r\nenv_key = \"MINE_KEY\"\r\n";
  testing::write_file(config_path(), config);
  const auto out = apply();
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["model"], "gpt-5.6-luna");
  EXPECT_EQ(out.value()["original_model"], "o1-preview");
  EXPECT_EQ(out.value()["model_adjusted"], true);
  std::string expected = config;
  // Only the "model = ..." part of the first line is replaced; its trailing comment and every CRLF
  // stay.
  expected.replace(0, std::string_view("model = 'o1-preview'").size(), "model = \"gpt-5.6-luna\"");
  EXPECT_EQ(testing::read_file(config_path()), expected);
}

TEST_F(KeyCommandsTest, KeptConfigurationWithoutModelUsesTheSettingsModel) {
  // The provider's address is unreachable, so no list steers the choice.
  const std::string config = "model_provider = \"far\"\n[model_providers.far]\nbase_url = \"http://127.0.0.1:1/v1\"\n";
  testing::write_file(config_path(), config);
  const auto out = apply();
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["base_url"], "http://127.0.0.1:1/v1");
  EXPECT_EQ(out.value()["original_model"], "gpt-5.6-luna");
  EXPECT_EQ(out.value()["model_adjusted"], false);
  EXPECT_EQ(testing::read_file(config_path()), config);
  // The environment's base follows the kept provider's address, not the gateway's.
  EXPECT_EQ(text_variable("NEWAPI_BASE_URL"), "http://127.0.0.1:1/v1");
}

// Configurations without a usable provider of their own are rewritten to the newapi provider; the
// reply reports preserved_existing_config false.
TEST_F(KeyCommandsTest, ConfigurationsThatAreNotKept) {
  const struct {
    const char* name;
    std::string given;
  } cases[] = {
      {"provider without base_url",
       "model = \"o3\"\nmodel_provider = \"mine\"\n\n[model_providers.mine]\nname = \"Mine\"\n"},
      {"blank base_url", "model_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"  \"\n"},
      {"blank model_provider", "model_provider = \" \"\n[model_providers.mine]\nbase_url = \"http://x/v1\"\n"},
      {"earlier newapi entry with keys of its own",
       "model_provider = \"newapi\"\n\n# ours\n[model_providers.newapi]\nname = \"Old\"\nrequires_openai_auth = true\n"
       "request_max_retries = 3\n\n[features]\nunified_exec = true\n"},
      {"only comments", "# nothing yet\n\n"},
  };
  // Even indexes hold a case's given text, odd indexes the text written for it.
  std::vector<std::string> to_read;  // given and written text of every case
  for (const auto& c : cases) {
    testing::PrivateHome fresh;
    const auto path = fresh.home() / ".codex" / "config.toml";
    testing::write_file(path, c.given);
    const auto out = apply();
    ASSERT_TRUE(out.ok) << c.name << ": " << out.json;
    EXPECT_EQ(out.value()["preserved_existing_config"], false) << c.name;
    EXPECT_EQ(out.value()["base_url"], v1()) << c.name;
    to_read.push_back(c.given);
    to_read.push_back(testing::read_file(path));
  }
  const auto readings = testing::tomllib_decode_all(to_read);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& before = readings[2 * i];
    const auto& after = readings[2 * i + 1];
    ASSERT_TRUE(before.value && after.value) << cases[i].name << ": " << before.refusal << after.refusal;
    // The expected result is the original document with only model, model_provider and the whole
    // newapi entry set. The old entry's extra keys go; other tables such as [features] stay.
    json expected = *before.value;
    expected["model"] = "gpt-5.6-luna";
    expected["model_provider"] = "newapi";
    expected["model_providers"]["newapi"] =
        json{{"name", "New API"}, {"base_url", v1()}, {"env_key", "NEWAI_API_KEY"}, {"wire_api", "responses"}};
    // On a mismatch the JSON diff and the written text are printed.
    EXPECT_EQ(*after.value, expected) << cases[i].name << ": " << json::diff(expected, *after.value).dump() << "\n"
                                      << to_read[2 * i + 1];
  }
}

TEST_F(KeyCommandsTest, EarlierEntryIsReplacedInItsPlace) {
  testing::write_file(config_path(),
                      "model_provider = \"newapi\"\n\n# ours\n[model_providers.newapi]\nname = \"Old\"\n"
                      "requires_openai_auth = true\n\n[features]\nunified_exec = true\n");
  ASSERT_TRUE(apply().ok);
  // The model line goes right after model_provider. The newapi table is rewritten where it stood,
  // with "# ours" before it and [features] after it.
  EXPECT_EQ(testing::read_file(config_path()),
            "model_provider = \"newapi\"\nmodel = \"gpt-5.6-luna\"\n\n# ours\n[model_providers.newapi]\n"
            "name = \"New API\"\nbase_url = \"" +
                v1() +
                "\"\nenv_key = \"NEWAI_API_KEY\"\nwire_api = \"responses\"\n"
                "\n[features]\nunified_exec = true\n");
}

// The environment and Path are written before config.toml is parsed, so a broken file leaves them
// set while the file itself is untouched.
TEST_F(KeyCommandsTest, BrokenConfigurationFailsAfterTheEnvironmentIsWritten) {
  const struct {
    const char* name;
    std::string given;
    std::string error_starts;
  } cases[] = {
      {"not TOML", "model = \"o3\"\n[model_providers.newapi\n", "配置错误: config.toml 解析失败: "},
      {"saved as GBK", "# \xc5\xe4\xd6\xc3\nmodel = \"o3\"\n", "IO 错误: "},
      {"providers as text", "model_providers = \"none\"\n", "配置错误: model_providers 不是表"},
      {"providers as an array", "model_providers = [1, 2]\n", "配置错误: model_providers 不是表"},
  };
  for (const auto& c : cases) {
    testing::PrivateHome fresh;
    const auto path = fresh.home() / ".codex" / "config.toml";
    testing::write_file(path, c.given);
    const auto out = apply("sk-new");
    ASSERT_FALSE(out.ok) << c.name;
    EXPECT_TRUE(out.value().get<std::string>().starts_with(c.error_starts)) << c.name << ": " << out.json;
    EXPECT_EQ(text_variable("NEWAI_API_KEY"), "sk-new") << c.name;
    EXPECT_EQ(text_variable("NEWAPI_BASE_URL"), v1()) << c.name;
    EXPECT_EQ(user_variable("Path"),
              (Stored{platform::reg::kExpandSz, (fresh.local() / "Quillfen" / "bin").string() + '\0'}))
        << c.name;
    EXPECT_EQ(testing::read_file(path), c.given) << c.name;
  }
}

TEST_F(KeyCommandsTest, ParserMessageIsShown) {
  // A duplicate key is a TOML error; the parser's own message, with its line number, is passed
  // through.
  testing::write_file(config_path(), "model = \"o3\"\nmodel = \"o4\"\n");
  const auto out = apply();
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.value().get<std::string>().rfind("配置错误: config.toml 解析失败: TOML parse error at line 2", 0), 0u)
      << out.json;
}

TEST_F(KeyCommandsTest, RefusedModelListKeepsTheOriginalModel) {
  const std::string config =
      "model = \"o3\"\nmodel_provider = \"mine\"\n[model_providers.mine]\nbase_url = \"" + v1() + "\"\n";
  testing::write_file(config_path(), config);
  // The gateway has no model list for this key and answers 401; apply still succeeds and leaves
  // the model and the file as they were.
  const auto out = apply("sk-unknown");
  ASSERT_TRUE(out.ok) << out.json;
  EXPECT_EQ(out.value()["model"], "o3");
  EXPECT_EQ(out.value()["model_adjusted"], false);
  EXPECT_EQ(testing::read_file(config_path()), config);

  const auto validated = call(state, "validate_key", {{"key", "sk-unknown"}});
  ASSERT_FALSE(validated->ok);
  // validate_key, unlike apply_key, reports the refused list as an error with status and reason.
  EXPECT_EQ(validated->value(), "New API 返回错误: key 校验失败: HTTP 401 Unauthorized");
}

TEST_F(KeyCommandsTest, EmptyKeyIsWrittenAsItIs) {
  const auto out = apply("");
  ASSERT_TRUE(out.ok) << out.json;
  // An empty key is stored as a plain string holding only its terminating NUL.
  EXPECT_EQ(user_variable("NEWAI_API_KEY"), (Stored{platform::reg::kSz, std::string(1, '\0')}));
  EXPECT_EQ(gateway.requests_to("/v1/models").size(), 1u) << "the model list is asked for all the same";
}

TEST_F(KeyCommandsTest, PathEntryIsAddedOnce) {
  ASSERT_TRUE(apply().ok);
  ASSERT_TRUE(apply().ok);
  // A second apply finds the bin folder already in Path and does not add it again.
  EXPECT_EQ(user_variable("Path"), (Stored{platform::reg::kExpandSz, bin().string() + '\0'}));
}

TEST_F(KeyCommandsTest, ValidateKeyReplies) {
  const struct {
    const char* name;
    std::optional<Fault> fault;
    bool ok;
    std::string reply;
  } cases[] = {
      {"listed models in order", std::nullopt, true, R"(["text-embedding-3-small","gpt-5.6-luna","o3","gpt-4o"])"},
      {"ids as sent, duplicates kept, odd elements skipped",
       Fault::reply_json(json{{"data", json::array({json{{"id", "b"}}, json{{"id", "a"}}, json{{"id", "b"}}, 5,
                                                    json{{"id", 7}}, json{{"name", "c"}}, "d"})}}),
       true, R"(["b","a","b"])"},
      {"data that is no array", Fault::reply_json(json{{"data", json{{"id", "x"}}}}), true, "[]"},
      {"no data", Fault::reply_json(json{{"object", "list"}}), true, "[]"},
      {"an array reply", Fault::reply_json(json::array({json{{"id", "x"}}})), true, "[]"},
      {"forbidden", Fault::with_status(403), false, R"("New API 返回错误: key 校验失败: HTTP 403 Forbidden")"},
      {"server error", Fault::reply(502, "<html>bad gateway</html>", "text/html"), false,
       R"("New API 返回错误: key 校验失败: HTTP 502 Bad Gateway")"},
  };
  for (const auto& c : cases) {
    // Clears any fault left by the row before, so each row meets only its own.
    gateway.clear_faults();
    if (c.fault) gateway.inject("GET", "/v1/models", *c.fault);
    const auto out = call(state, "validate_key", {{"key", kKey}});
    EXPECT_EQ(out->ok, c.ok) << c.name;
    EXPECT_EQ(out->json, c.reply) << c.name;
  }
}

TEST_F(KeyCommandsTest, ValidateKeyTransportFailures) {
  const struct {
    const char* name;
    Fault fault;
  } cases[] = {
      {"body that is no JSON", Fault::reply(200, "<html>login</html>", "text/html")},
      {"dropped connection", Fault::dropped()},
  };
  for (const auto& c : cases) {
    gateway.clear_faults();
    gateway.inject("GET", "/v1/models", c.fault);
    const auto out = call(state, "validate_key", {{"key", kKey}});
    ASSERT_FALSE(out->ok) << c.name;
    const std::string text = out->value();
    EXPECT_TRUE(text.starts_with("网络请求失败: ")) << c.name << ": " << text;
    // The key must not appear anywhere in the failure text.
    EXPECT_EQ(text.find(kKey), std::string::npos) << c.name << ": the key stays out of the text";
  }
}

TEST_F(KeyCommandsTest, ValidateKeySendsTheKeyExactlyAndOnlyAsAHeader) {
  // The key is registered with its leading space, so it only matches if sent untrimmed.
  gateway.with_state([](testgw::State& s) { s.key_models[" sk-spaced"] = {"m"}; });
  const auto spaced = call(state, "validate_key", {{"key", " sk-spaced"}});
  ASSERT_TRUE(spaced->ok) << spaced->json;
  EXPECT_EQ(spaced->json, R"(["m"])");
  // Two spaces after "Bearer" show the key went out untrimmed, and the empty query shows it never
  // travels in the URL.
  EXPECT_EQ(gateway.requests_to("/v1/models").back().header("Authorization"), "Bearer  sk-spaced");
  EXPECT_EQ(gateway.requests_to("/v1/models").back().raw_query, "");

  // Clears the log so the emptiness check covers only the second call.
  gateway.clear_log();
  // A key holding CR LF is refused by the client before anything is sent, so no extra header can
  // reach the gateway.
  const auto injected = call(state, "validate_key", {{"key", "sk-x\r\nX-Injected: 1"}});
  ASSERT_FALSE(injected->ok);
  EXPECT_TRUE(injected->value().get<std::string>().starts_with("网络请求失败: ")) << injected->json;
  EXPECT_TRUE(gateway.requests().empty()) << "nothing is sent";
}

TEST_F(KeyCommandsTest, ArgumentsAreChecked) {
  for (const char* command : {"apply_key", "validate_key"}) {
    const auto missing = call(state, command, json::object());
    ASSERT_FALSE(missing->ok) << command;
    EXPECT_NE(missing->json.find("missing required key key"), std::string::npos) << missing->json;
    const auto number = call(state, command, {{"key", 5}});
    ASSERT_FALSE(number->ok) << command;
    // Neither command may write the key when its arguments fail to read, whether the key is
    // missing or a number.
    EXPECT_FALSE(user_variable("NEWAI_API_KEY")) << command << " wrote before reading its arguments";
  }
}

TEST(ChooseModelForKeyTest, Rules) {
  const struct {
    const char* name;
    std::string requested;
    std::vector<std::string> ids;
    std::string chosen;
  } cases[] = {
      {"requested listed", "o3", {"gpt-5.6-luna", "o3"}, "o3"},
      {"requested compared byte for byte", "O3", {"o3", "gpt-5.6-luna"}, "gpt-5.6-luna"},
      {"favourite listed", "m", {"gpt-4o", "gpt-5.6-luna"}, "gpt-5.6-luna"},
      {"first GPT text model", "m", {"o3", "GPT-4.1", "gpt-4o"}, "GPT-4.1"},
      {"exclusions skipped",
       "m",
       {"text-embedding-3", "gpt-embed", "whisper-gpt", "gpt-tts", "gpt-image-1", "dall-e-gpt", "gpt-audio"},
       "gpt-audio"},
      {"only embedding and audio models: the first id",
       "m",
       {"text-embedding-3-small", "whisper-1"},
       "text-embedding-3-small"},
      {"exclusion in capitals", "m", {"GPT-IMAGE-1", "gpt-5"}, "gpt-5"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_model_for_key(c.requested, c.ids), c.chosen) << c.name;
}

}  // namespace
}  // namespace quillfen::setup
