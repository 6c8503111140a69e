// The one application-wide state, created at start-up and shared by every command.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "support/http/http.h"
#include "support/sync.h"

namespace quillfen {

struct AppState {
  AppState(std::shared_ptr<http::Client> c, Settings s) : client(std::move(c)), settings(std::move(s)) {}

  std::shared_ptr<http::Client> client;  // cookie jar in memory, User-Agent "quillfen/0.1"
  RwProtected<Session> session{Session{}};
  RwProtected<Settings> settings;
  // Serialises sign-in, sign-out, re-login, settings changes, configuration and installation.
  FifoMutex account_lock;
};

// Longest wait for a connection, of every client of the program.
inline constexpr std::chrono::seconds kConnectTimeout{15};

// The shared client's settings of the program's own: cookie jar, User-Agent, a connect time-out
// of 15 s, an end to transfers that move under 1 byte/s for 60 s, and 60 s in all for a request
// whose reply is collected in memory (a streamed download has no such limit).
http::ClientOptions shared_client_options();

// A copy of the session's access token; NotLoggedIn when there is none.
Result<std::string> current_access_token(const AppState& state);

}  // namespace quillfen
