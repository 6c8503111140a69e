/*
 * Page services that register handlers on the bridge by service name and answer each call through
 * ok, fail or report. The updater service runs check and install as tasks off the bridge thread.
 * Each check stores its result under one mutex, and install applies that stored release, so a
 * check must come first. Both tasks share one HTTP client, created on first use. The automation
 * hook forwards a page-given event into the core's emit_event from a worker thread.
 */
#include "shell/services.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "core/events.h"
#include "shell/opener.h"
#include "shell/process.h"
#include "shell/updater.h"
#include "support/tasks.h"

namespace quillfen::shell {
namespace {

std::string invalid_arg(std::string_view service, std::string_view key) {
  return fmt::format("invalid args `{}` for {}: expected a string", key, service);
}

class OpenerService final : public PageService {
 public:
  std::expected<void, std::string> attach(const AppConfig&, Bridge& bridge) override {
    bridge.add_service(service::kOpenUrl, [](ServiceCall call) {
      const std::string* url = jsonx::string_member(call.args, "url");
      // A missing url, or one that is not a string, fails the call before open_url runs.
      if (url == nullptr) return call.fail(invalid_arg(service::kOpenUrl, "url"));
      if (auto opened = open_url(*url); !opened) return call.fail(opened.error());
      call.ok(nullptr);
    });
    return {};
  }
};

class UpdaterService final : public PageService {
 public:
  std::expected<void, std::string> attach(const AppConfig& config, Bridge& bridge) override {
    // The target and executable path are read once, when the service is attached, and every later
    // Updater copies these options.
    options_ = UpdaterOptions{config.updater.endpoints, config.updater.key, config.identity.version, update_target(),
                              running_executable()};
    bridge.add_service(service::kUpdateCheck, [this](ServiceCall call) {
      // The call is moved into the task, so the handler returns at once and the answer comes from
      // the task thread.
      tasks::spawn([this, call = std::move(call)] {
        auto updater = make_updater();
        if (!updater) return call.fail(updater.error());
        auto found = updater->check();
        if (!found) return call.fail(found.error());
        // A check that finds nothing also stores its empty result, which clears an earlier found
        // release, so a later install is refused until a newer one is found again.
        set_found(*found);
        call.ok(*found ? release_view(**found) : ojson(nullptr));
      });
    });
    bridge.add_service(service::kUpdateInstall, [this](ServiceCall call) {
      // The release is copied under the lock before the task starts, so a check made during the
      // download does not change what is installed.
      auto release = found();
      if (!release) return call.fail("没有可安装的更新。请先检查更新。");
      tasks::spawn([this, call = std::move(call), release = std::move(*release)] {
        auto updater = make_updater();
        if (!updater) return call.fail(updater.error());
        auto done =
            updater->download_and_install(release, [&](const DownloadReport& r) { call.report(report_view(r)); });
        if (!done) return call.fail(done.error());
        call.ok(nullptr);
        // Runs only after a successful install has been answered.
        after_update_installed();
      });
    });
    return {};
  }

 private:
  // The lock makes concurrent tasks create at most one client. A failed creation leaves client_
  // empty, so the next call tries again.
  std::expected<Updater, std::string> make_updater() {
    const std::lock_guard guard(m_);
    if (!client_) {
      auto client = http::Client::create(update_client_options());
      if (!client) return std::unexpected("无法检查更新：" + client.error().text + "。请重新打开程序后重试。");
      client_ = std::move(*client);
    }
    return Updater(options_, client_);
  }
  void set_found(std::optional<Release> r) {
    const std::lock_guard guard(m_);
    found_ = std::move(r);
  }
  std::optional<Release> found() {
    const std::lock_guard guard(m_);
    return found_;
  }

  // Guards client_ and found_, which the check and install tasks reach from worker threads.
  std::mutex m_;
  UpdaterOptions options_;
  std::shared_ptr<http::Client> client_;
  std::optional<Release> found_;  // the release of the last check, which the install applies
};

class ProcessService final : public PageService {
 public:
  std::expected<void, std::string> attach(const AppConfig&, Bridge& bridge) override {
    // Whatever restart_process returns is sent as a failure; the Windows version returns only when
    // CreateProcessW fails, and otherwise ends the process.
    bridge.add_service(service::kRestart, [](ServiceCall call) { call.fail(restart_process()); });
    return {};
  }
};

}  // namespace

std::unique_ptr<PageService> opener_service() { return std::make_unique<OpenerService>(); }
std::unique_ptr<PageService> updater_service() { return std::make_unique<UpdaterService>(); }
std::unique_ptr<PageService> process_service() { return std::make_unique<ProcessService>(); }

void attach_basic_services(const AppConfig& config, Bridge& bridge) {
  // The version is captured by value when the service is attached.
  bridge.add_service(service::kAppVersion, [version = config.identity.version](ServiceCall call) { call.ok(version); });
}

void attach_automation_hooks(Bridge& bridge) {
  bridge.grant_service(service::kAutomationEmit);
  bridge.add_service(service::kAutomationEmit, [](ServiceCall call) {
    const std::string* event = jsonx::string_member(call.args, "event");
    if (event == nullptr) return call.fail(invalid_arg(service::kAutomationEmit, "event"));
    const json* payload = jsonx::member(call.args, "payload");
    // From a worker thread, as a command's task would.
    tasks::spawn([call = std::move(call), event = *event, payload = payload ? *payload : json(nullptr)] {
      // The dump and parse convert the payload from json into the ojson type that emit_event
      // takes.
      emit_event(event, ojson::parse(jsonx::dump(payload)));
      call.ok(nullptr);
    });
  });
}

}  // namespace quillfen::shell
