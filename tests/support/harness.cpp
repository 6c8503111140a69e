/*
 * Guards and helpers for tests. EnvVar sets a process variable and restores its old value, or its
 * absence, on destruction. PrivateHome creates home, config, local and tmp folders in a temporary
 * folder, points the known folders at them, and adds a private user environment where the system
 * keeps that store apart. make_state and make_state_with_client build an AppState without or with
 * an HTTP client, and call dispatches a named command and blocks on a promise until its reply
 * arrives.
 */
#include "support/harness.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace quillfen::testing {

EnvVar::EnvVar(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(process_variable(name_)) {
  set_process_variable(name_, value);
}

EnvVar::~EnvVar() { set_process_variable(name_, old_); }

PrivateHome::PrivateHome() {
  for (const char* d : {"home", "config", "local", "tmp"}) std::filesystem::create_directories(dir_.path() / d);
  folders_.move(platform::KnownFolder::Profile, home());
  folders_.move(platform::KnownFolder::RoamingAppData, roaming());
  folders_.move(platform::KnownFolder::LocalAppData, local());
  folders_.move(platform::KnownFolder::Temp, root() / "tmp");
  // Where moving the folders already makes the environment store private, no separate one is made.
  if (!user_environment_follows_known_folders()) environment_ = std::make_unique<PrivateUserEnvironment>();
}

std::shared_ptr<AppState> make_state(Settings settings) {
  return std::make_shared<AppState>(nullptr, std::move(settings));
}

std::shared_ptr<AppState> make_state_with_client(Settings settings) {
  auto client = http::Client::create(shared_client_options());
  // A failed client build throws rather than returning a state without a client.
  if (!client) throw std::runtime_error("cannot build the HTTP client: " + client.error().text);
  return std::make_shared<AppState>(std::move(*client), std::move(settings));
}

quillfen::json Outcome::value() const { return quillfen::json::parse(this->json); }

std::optional<Outcome> call(const std::shared_ptr<AppState>& state, const std::string& name, const json& args,
                            std::chrono::milliseconds wait) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  // The promise is shared, so the reply handler can still set it after this function has thrown on
  // a timeout.
  const bool taken = dispatch_command(state, Call{name, args, [promise](Reply r) {
                                                    promise->set_value(Outcome{r.ok, std::move(r.json)});
                                                  }});
  // nullopt only when dispatch does not take the name; a taken call that stays silent past wait
  // throws instead.
  if (!taken) return std::nullopt;
  if (future.wait_for(wait) != std::future_status::ready) throw std::runtime_error("no reply from " + name);
  return future.get();
}

}  // namespace quillfen::testing
