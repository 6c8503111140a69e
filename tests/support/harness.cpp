#include "support/harness.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>

namespace quillfen::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillfen-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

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

std::vector<std::uint8_t> utf16le(std::u16string_view s, bool nul) {
  std::vector<std::uint8_t> out;
  for (const char16_t u : s) {
    out.push_back(static_cast<std::uint8_t>(u & 0xFF));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  if (nul) out.insert(out.end(), {0, 0});
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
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
