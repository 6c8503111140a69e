#include "shell/updater.h"

#include <fmt/format.h>

#include "shell/version.h"
#include "support/url/encoding.h"
#include "support/url/url.h"

namespace quillfen::shell {
namespace {

constexpr int kMaxRedirects = 10;
// A release description is a few hundred bytes; a larger reply is not one.
constexpr std::uint64_t kMaxReleaseDescription = 1024 * 1024;

std::string retry_hint(std::string text) { return text + "。请检查网络后重试，或稍后再试。"; }

bool is_loopback(const url::Url& u) {
  const auto& host = u.host_record();
  if (!host) return false;
  if (host->kind == url::HostKind::ipv4) return host->serialized.starts_with("127.");
  return host->kind == url::HostKind::ipv6 && host->serialized == "[::1]";
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The last segment of the address's path, percent-decoded: the name the package was signed under.
std::string file_name_of(const url::Url& u) {
  const std::string path = u.pathname();
  return url::detail::percent_decode(std::string_view(path).substr(path.rfind('/') + 1));
}

}  // namespace

std::expected<void, std::string> check_update_address(std::string_view address) {
  const auto u = url::parse(address);
  if (u && (u->scheme() == "https" || (u->scheme() == "http" && is_loopback(*u)))) return {};
  return std::unexpected(
      fmt::format("更新地址“{}”不是 https 地址，已拒绝，未安装任何内容。请从官网下载新版本。", address));
}

std::expected<minisign::StreamVerifier, std::string> start_verification(const minisign::PublicKey& key,
                                                                        const Release& release) {
  auto signature = minisign::base64_decode(release.signature, minisign::Error::Kind::MalformedSignature);
  if (!signature) return std::unexpected(signature.error().text);
  auto verifier = minisign::StreamVerifier::start(key, *signature);
  if (!verifier) return std::unexpected(verifier.error().text);

  const auto address = url::parse(release.url);
  if (!address) return std::unexpected(fmt::format("新版本 {} 的下载地址无效。请稍后重试。", release.version));
  const std::string file_name = file_name_of(*address);
  // minisign separates the fields with tabs; hand-written comments often use spaces.
  std::string_view rest = verifier->trusted_comment();
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (field.starts_with("file:") && field.substr(5) != file_name) {
      return std::unexpected(
          fmt::format("更新包的签名属于文件“{}”，而不是要下载的“{}”，未安装任何内容。请从官网下载新版本。",
                      field.substr(5), file_name));
    }
    if (field.starts_with("version:") && field.substr(8) != release.version) {
      return std::unexpected(
          fmt::format("更新包的签名属于版本 {}，而不是提供的新版本 {}，未安装任何内容。请从官网下载新版本。",
                      field.substr(8), release.version));
    }
  }
  return std::move(*verifier);
}

std::expected<std::optional<Release>, std::string> read_release(const json& description, std::string_view current,
                                                                std::string_view target) {
  if (!description.is_object()) return std::unexpected("更新信息格式无效：不是一个 JSON 对象。请稍后重试。");
  const std::string* version = jsonx::string_member(description, "version");
  if (version == nullptr) return std::unexpected("更新信息格式无效：缺少版本号。请稍后重试。");
  const auto newer = is_newer(*version, current);
  if (!newer) return std::unexpected(fmt::format("更新信息中的版本号“{}”无效。请稍后重试。", *version));
  if (!*newer) return std::optional<Release>{};

  Release r;
  r.version = *version;
  r.current_version = std::string(current);
  if (const std::string* notes = jsonx::string_member(description, "notes")) r.notes = *notes;
  if (const std::string* date = jsonx::string_member(description, "pub_date")) r.date = *date;
  const json* platforms = jsonx::member(description, "platforms");
  const json* entry = platforms != nullptr && platforms->is_object() ? jsonx::member(*platforms, target) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected(fmt::format("新版本 {} 没有适用于本机（{}）的安装包。请从官网下载。", r.version, target));
  }
  const std::string* url = jsonx::string_member(*entry, "url");
  const std::string* signature = jsonx::string_member(*entry, "signature");
  if (url == nullptr || signature == nullptr) {
    return std::unexpected(fmt::format("新版本 {} 的更新信息缺少下载地址或签名。请稍后重试。", r.version));
  }
  r.url = *url;
  r.signature = *signature;
  return std::optional<Release>(std::move(r));
}

ojson release_view(const Release& r) {
  ojson v = {{"available", true}, {"version", r.version}, {"currentVersion", r.current_version}};
  if (r.date) v["date"] = *r.date;
  v["body"] = r.notes;
  return v;
}

ojson report_view(const DownloadReport& r) {
  switch (r.kind) {
    case DownloadReport::Kind::Started: {
      ojson data = ojson::object();
      if (r.content_length) data["contentLength"] = *r.content_length;
      return {{"event", "Started"}, {"data", data}};
    }
    case DownloadReport::Kind::Progress: return {{"event", "Progress"}, {"data", {{"chunkLength", r.chunk_length}}}};
    case DownloadReport::Kind::Finished: return {{"event", "Finished"}};
  }
  return {};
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
    if (response->status < 200 || response->status >= 300) {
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
  if (auto head = send(head_request, "下载更新失败", {}); head && head->status >= 200 && head->status < 300) {
    address = head->url;  // where the redirects, if any, lead
    if (auto value = head->header("Content-Length")) {
      // "-1" or other junk is no size at all, not 2^64-1.
      length = http::parse_content_length(*value);
    }
  }
  report({DownloadReport::Kind::Started, length, 0});

  // The package goes to disk as it arrives and is hashed on the way, never held whole in memory.
  std::optional<std::string> write_error;
  http::Request get;
  get.url = address;
  get.stall_limit = options_.stall_limit;
  get.on_chunk = [&](std::string_view chunk) {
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
    verifier->restart();
  });
  if (write_error) return std::unexpected(*write_error);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(retry_hint("下载更新失败：服务器返回 " + http::status_text(response->status)));
  }
  report({DownloadReport::Kind::Finished, std::nullopt, 0});

  if (auto verified = verifier->finish(); !verified) return std::unexpected(verified.error().text);
  return install_update(options_.install_path, std::move(*package));
}

}  // namespace quillfen::shell
