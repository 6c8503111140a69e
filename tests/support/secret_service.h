// A private Secret Service for tests that use the real credential store.
#pragma once

#include <string>

namespace quillfen::testing {

// Makes sure this process talks to a private Secret Service: the one scripts/test-env started
// for the run (QUILLFEN_TEST_SECRET_SERVICE=1), or else one started now for this process, which
// stops when the process ends. Never the user's own keyring. False, with the reason, when none
// can be started.
bool use_test_secret_service(std::string* why);

// Points this process's session bus at nothing, unless a private Secret Service is already in
// use, so that a test that does not ask for one can never reach the user's keyring.
void keep_away_from_user_keyring();

}  // namespace quillfen::testing
