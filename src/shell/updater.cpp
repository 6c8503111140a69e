#include "shell/updater.h"

#include <fmt/format.h>

#include "core/state.h"
#include "support/text.h"
#include "support/url/url.h"

namespace quillfen::shell {
namespace {

constexpr int kMaxRedirects = 10;
// A release description is a few hundred bytes; a larger reply is not one.
constexpr std::uint64_t kMaxReleaseDescription = std::uint64_t{1024} * 1024;

std::string retry_hint(std::string text) { return text + "。请检查网络后重试，或稍后再试。"; }

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

http::ClientOptions update_client_options() {
  http::ClientOptions o;
  o.connect_timeout = kConnectTimeout;
  return o;
}

Updater::Updater(UpdaterOptions options, std::shared_ptr<http::Client> client)
    : options_(std::move(options)), client_(std::move(client)) {}

// Follows redirects itself, so that each address is checked before it is asked: https only (a
// loopback address may lead on to another loopback address). A redirect's body reaches on_chunk
// like any other: `restart` is called to drop it. Failures are whole sentences, a network failure
// after `what_failed`.
std::expected<http::Response, std::string> Updater::send(http::Request request, std::string_view what_failed,
                                                         const std::function<void()>& restart) const {
  request.follow_redirects = false;
  auto current = url::parse(request.url);
  for (int hop = 0;; ++hop) {
    if (auto ok = check_update_address(request.url); !ok) return std::unexpected(ok.error());
    auto response = client_->send(request);
    if (!response) return std::unexpected(retry_hint(fmt::format("{}：{}", what_failed, response.error().text)));
    const auto location = response->header("Location");
    if (!is_redirect(response->status) || !location) return std::move(*response);
    if (hop == kMaxRedirects)
      return std::unexpected(retry_hint(fmt::format("{}：重定向超过 {} 次", what_failed, kMaxRedirects)));
    auto next = url::parse(*location, current ? &*current : nullptr);
    const bool stays_safe =
        next && (next->scheme() == "https" || (next->scheme() == "http" && current && is_loopback(*current) &&
                                               current->scheme() == "http" && is_loopback(*next)));
    if (!stays_safe) {
      return std::unexpected(fmt::format(
          "更新服务器把请求转到了不安全的地址“{}”，已拒绝，未安装任何内容。请稍后重试，或从官网下载新版本。",
          *location));
    }
    if (restart) restart();
    request.url = next->href();
    current = std::move(next);
  }
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error = "检查更新失败：没有配置更新地址";
  for (const std::string& endpoint : options_.endpoints) {
    if (auto ok = check_update_address(endpoint); !ok) {
      last_error = "检查更新失败：" + ok.error();
      continue;
    }
    http::Request get;
    get.url = endpoint;
    get.max_body = kMaxReleaseDescription;
    auto response = send(get, "检查更新失败", {});
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (!response->is_success()) {
      last_error = retry_hint("检查更新失败：更新服务器返回 " + http::status_text(response->status));
      continue;
    }
    auto description = jsonx::parse(response->body);
    if (!description) return std::unexpected("更新信息格式无效：" + description.error() + "。请稍后重试。");
    return read_release(*description, options_.current_version, options_.target);
  }
  return std::unexpected(last_error);
}

std::expected<void, std::string> Updater::download_and_install(const Release& release, const ReportFn& report) const {
  if (auto ok = check_update_address(release.url); !ok) return ok;
  // Refused before a byte is downloaded when the signature cannot belong to this release.
  auto verifier = start_verification(options_.key, release);
  if (!verifier) return std::unexpected(verifier.error());
  auto package = PackageFile::create(options_.install_path);
  if (!package) return std::unexpected(package.error());

  // Ask for the size first, so the first report can carry it; without one the download goes on.
  std::optional<std::uint64_t> length;
  std::string address = release.url;
  http::Request head_request;
  head_request.method = http::Method::Head;
  head_request.url = release.url;
  if (auto head = send(head_request, "下载更新失败", {}); head && head->is_success()) {
    address = head->url;  // where the redirects, if any, lead
    if (auto value = head->header("Content-Length")) {
      // "-1" or other junk is no size at all, not 2^64-1.
      length = http::parse_content_length(*value);
    }
  }
  const std::string too_large =
      fmt::format("更新包超过 {} 的上限，已停止下载，未安装任何内容。请稍后重试，或从官网下载新版本。",
                  text::byte_size_text(options_.max_package));
  if (length && *length > options_.max_package) return std::unexpected(too_large);
  report({DownloadReport::Kind::Started, length, 0});

  // The package goes to disk as it arrives and is hashed on the way, never held whole in memory.
  std::optional<std::string> write_error;
  std::uint64_t received = 0;
  http::Request get;
  get.url = address;
  get.stall_limit = options_.stall_limit;
  get.on_reply = [&](const http::Response& reply) {
    if (!reply.is_success()) return true;
    const auto stated = reply.header("Content-Length");
    const auto announced = stated ? http::parse_content_length(*stated) : std::nullopt;
    if (announced && *announced > options_.max_package) write_error = too_large;
    return !write_error;
  };
  get.on_chunk = [&](std::string_view chunk) {
    if (chunk.size() > options_.max_package - received) {
      write_error = too_large;
      return false;
    }
    received += chunk.size();
    if (auto written = package->append(chunk); !written) {
      write_error = written.error();
      return false;
    }
    verifier->update(chunk);
    report({DownloadReport::Kind::Progress, std::nullopt, chunk.size()});
    return true;
  };
  auto response = send(get, "下载更新失败", [&] {
    if (auto cleared = package->clear(); !cleared) write_error = cleared.error();
    received = 0;
    verifier->restart();
  });
  if (write_error) return std::unexpected(*write_error);
  if (!response) return std::unexpected(response.error());
  if (!response->is_success()) {
    return std::unexpected(retry_hint("下载更新失败：服务器返回 " + http::status_text(response->status)));
  }
  report({DownloadReport::Kind::Finished, std::nullopt, 0});

  if (auto verified = verifier->finish(); !verified) return std::unexpected(verified.error().text);
  return install_update(options_.install_path, std::move(*package));
}

}  // namespace quillfen::shell
