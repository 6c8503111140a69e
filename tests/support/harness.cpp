#include "support/harness.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace quillfen::testing {

EnvVar::EnvVar(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

EnvVar::~EnvVar() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

PrivateHome::PrivateHome()
    : home_("HOME", (dir_.path() / "home").string()),
      config_("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      data_("XDG_DATA_HOME", (dir_.path() / "local").string()),
      tmp_("TMPDIR", (dir_.path() / "tmp").string()) {
  for (const char* d : {"home", "config", "local", "tmp"}) std::filesystem::create_directories(dir_.path() / d);
}

std::shared_ptr<AppState> make_state(Settings settings) {
  return std::make_shared<AppState>(nullptr, std::move(settings));
}

std::shared_ptr<AppState> make_state_with_client(Settings settings) {
  auto client = http::Client::create(shared_client_options());
  if (!client) throw std::runtime_error("cannot build the HTTP client: " + client.error().text);
  return std::make_shared<AppState>(std::move(*client), std::move(settings));
}

quillfen::json Outcome::value() const { return quillfen::json::parse(this->json); }

std::optional<Outcome> call(const std::shared_ptr<AppState>& state, const std::string& name, const json& args,
                            std::chrono::milliseconds wait) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  const bool taken = dispatch_command(state, Call{name, args, [promise](Reply r) {
                                                    promise->set_value(Outcome{r.ok, std::move(r.json)});
                                                  }});
  if (!taken) return std::nullopt;
  if (future.wait_for(wait) != std::future_status::ready) throw std::runtime_error("no reply from " + name);
  return future.get();
}

}  // namespace quillfen::testing
