// The compiled-in application configuration: identity, the one window, its icon, what the page may
// call, and the update service's endpoint and key. Fixed at build time; built once at start-up.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "shell/grant.h"
#include "shell/minisign.h"

namespace quillfen::shell {

struct AppConfig {
  struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string description;
  } identity;

  struct Window {
    std::string label;
    std::string title;
    std::string page;  // path of the embedded document the window opens
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
  } window;

  struct Icon {
    std::span<const unsigned char> rgba;
    int width = 0, height = 0;
  } icon;

  Grant grant;

  struct Updater {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of the minisign public key file
    minisign::PublicKey key;
  } updater;
};

// Assembles the configuration from the build settings and the embedded files. Fails, with a text,
// when the build is unusable: no page, a wrong icon, an update key that does not decode.
std::expected<AppConfig, std::string> build_app_config();

}  // namespace quillfen::shell
