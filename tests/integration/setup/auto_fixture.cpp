/*
 * Builds the common starting point for the automatic configuration tests. The constructor
 * registers account kUser with id kAccountId on the gateway, creates an HTTP client and an
 * AppState aimed at the gateway, then signs the session in through configure_base. add_token
 * registers a token and tells the gateway which models its key may reach. The remaining helpers
 * wrap the user environment and the provision record, turning every failed result into
 * std::runtime_error, and run calls ensure_codex_setup through the dispatcher.
 */
#include "integration/setup/auto_fixture.h"

#include "core/folders.h"
#include "setup/user_env.h"

namespace quillfen::setup::autotest {

Fixture::Fixture(std::string model) {
  gateway.add_account({kUser, "alice-password", json{{"id", kAccountId}}, {}});
  auto client = http::Client::create(shared_client_options());
  // Without a client there is nothing to build the state from, so the creation error's text
  // becomes the exception.
  if (!client) throw std::runtime_error(client.error().text);
  state = std::make_shared<AppState>(std::move(*client), Settings{gateway.base_url(), std::move(model)});
  // Has to come after the state exists, because configure_base writes into state->settings and
  // state->session.
  configure_base(gateway.base_url());
}

void Fixture::configure_base(const std::string& configured) {
  state->settings.write([&](Settings& s) { s.newapi_base = configured; });
  // A fresh token is issued on every call, so calling configure_base again signs the session in
  // against the new base.
  const std::string token = gateway.issue_token(kUser);
  state->session.write([&](Session& s) { establish_session(s, token, json{{"username", kUser}}, configured); });
}

// Built from the gateway's own address rather than the configured base, so a test that configures
// an odd base still finds the same record file.
std::filesystem::path Fixture::record_path() const { return provision_path(home.data_dir(), base(), kAccountId); }

std::int64_t Fixture::add_token(json fields, const std::string& key, std::vector<std::string> models) {
  const std::int64_t id = gateway.add_token(kUser, std::move(fields), key);
  std::string canonical = key;
  // Strips at most one leading "sk-" and then adds one back, so "Key1" and "sk-Key1" both become
  // "sk-Key1". "sk-sk-X" keeps its inner prefix. The gateway's key tables are keyed by this form.
  if (canonical.starts_with("sk-")) canonical.erase(0, 3);
  canonical = "sk-" + canonical;
  gateway.with_state([&](testgw::State& s) {
    // An empty list puts the key among the forbidden keys instead of giving it an empty model
    // list.
    if (models.empty()) {
      s.forbidden_keys.insert(canonical);
    } else {
      s.key_models[canonical] = std::move(models);
    }
  });
  return id;
}

std::optional<std::string> Fixture::env(const std::string& name) const {
  auto value = get_user_env_var(name);
  if (!value) throw std::runtime_error(error_message(value.error()));
  // Only a failed read throws. A variable that is simply absent comes back as nullopt.
  return *value;
}

void Fixture::set_env(const std::string& name, const std::string& value) const {
  if (auto r = set_user_env_var(name, value); !r) throw std::runtime_error(error_message(r.error()));
}

std::optional<Provision> Fixture::record() const {
  auto r = read_provision(record_path());
  if (!r) throw std::runtime_error(error_message(r.error()));
  return *r;
}

testing::Outcome Fixture::run() const { return *testing::call(state, "ensure_codex_setup"); }

std::vector<testgw::RecordedRequest> Fixture::creation_requests() const {
  std::vector<testgw::RecordedRequest> out;
  for (auto& r : gateway.requests_to("/api/token/")) {
    // Only POSTs to the token path count as token creations; the listing GETs on the same path are
    // dropped.
    if (r.method == "POST") out.push_back(std::move(r));
  }
  return out;
}

void Fixture::write_record(const Provision& record) const {
  // Makes sure the record's folder exists before the record is written.
  std::filesystem::create_directories(home.data_dir());
  if (auto r = write_provision(record_path(), record); !r) throw std::runtime_error(error_message(r.error()));
}

}  // namespace quillfen::setup::autotest
