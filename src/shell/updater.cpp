#include "shell/updater.h"

#include <fmt/format.h>

#include "shell/version.h"

namespace quillfen::shell {
namespace {

// A release description is a few hundred bytes; a larger reply is not one.
constexpr std::uint64_t kMaxReleaseDescription = 1024 * 1024;

std::string retry_hint(std::string text) { return text + "。请检查网络后重试，或稍后再试。"; }

}  // namespace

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

std::expected<void, std::string> verify_download(const minisign::PublicKey& key, std::string_view bytes,
                                                 std::string_view signature_base64) {
  auto signature = minisign::base64_decode(signature_base64, minisign::Error::Kind::MalformedSignature);
  if (!signature) return std::unexpected(signature.error().text);
  auto verified = minisign::verify(key, bytes, *signature);
  if (!verified) return std::unexpected(verified.error().text);
  return {};
}

Updater::Updater(UpdaterOptions options, std::shared_ptr<http::Client> client)
    : options_(std::move(options)), client_(std::move(client)) {}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error = "检查更新失败：没有配置更新地址";
  for (const std::string& endpoint : options_.endpoints) {
    http::Request get;
    get.url = endpoint;
    get.max_body = kMaxReleaseDescription;
    auto response = client_->send(get);
    if (!response) {
      last_error = retry_hint("检查更新失败：" + response.error().text);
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

std::expected<std::string, std::string> Updater::download(const Release& release, const ReportFn& report) const {
  // Ask for the size first, so the first report can carry it; without one the download goes on.
  std::optional<std::uint64_t> length;
  http::Request head_request;
  head_request.method = http::Method::Head;
  head_request.url = release.url;
  if (auto head = client_->send(head_request); head && head->status >= 200 && head->status < 300) {
    // "-1" or other junk is no size at all, not 2^64-1.
    if (auto value = head->header("Content-Length")) length = http::parse_content_length(*value);
  }
  report({DownloadReport::Kind::Started, length, 0});
  std::string bytes;
  http::Request get;
  get.url = release.url;
  get.on_chunk = [&](std::string_view chunk) {
    bytes.append(chunk);
    report({DownloadReport::Kind::Progress, std::nullopt, chunk.size()});
    return true;
  };
  auto response = client_->send(get);
  if (!response) return std::unexpected(retry_hint("下载更新失败：" + response.error().text));
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected(retry_hint("下载更新失败：服务器返回 " + http::status_text(response->status)));
  }
  report({DownloadReport::Kind::Finished, std::nullopt, 0});
  return bytes;
}

std::expected<void, std::string> Updater::download_and_install(const Release& release, const ReportFn& report) const {
  auto bytes = download(release, report);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto ok = verify_download(options_.key, *bytes, release.signature); !ok) return ok;
  return install_update(options_.install_path, *bytes);
}

}  // namespace quillfen::shell
