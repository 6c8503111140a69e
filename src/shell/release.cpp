// The release description and the checks made before anything is downloaded.
#include "shell/updater.h"

#include <fmt/format.h>

#include "shell/version.h"
#include "support/url/encoding.h"
#include "support/url/url.h"

namespace quillfen::shell {
namespace {

// The last segment of the address's path, percent-decoded: the name the package was signed under.
std::string file_name_of(const url::Url& u) {
  // For a path such as "/dl/app%2Dlinux" the result is "app-linux"; a path with no '/' makes rfind
  // return npos, and npos + 1 wraps to 0, so the whole path is used, while a path ending in '/'
  // gives an empty name.
  const std::string path = u.pathname();
  return url::detail::percent_decode(std::string_view(path).substr(path.rfind('/') + 1));
}

}  // namespace

bool is_loopback(const url::Url& u) {
  const auto& host = u.host_record();
  if (!host) return false;
  if (host->kind == url::HostKind::ipv4) return host->serialized.starts_with("127.");
  return host->kind == url::HostKind::ipv6 && host->serialized == "[::1]";
}

// An address that fails to parse is refused the same way as one with another scheme, and the
// message repeats the address as given.
std::expected<void, std::string> check_update_address(std::string_view address) {
  const auto u = url::parse(address);
  if (u && (u->scheme() == "https" || (u->scheme() == "http" && is_loopback(*u)))) return {};
  return std::unexpected(
      fmt::format("更新地址“{}”不是 https 地址，已拒绝，未安装任何内容。请从官网下载新版本。", address));
}

// Order matters: the signature's base64 and its key are checked first, then the offered address,
// and only then is each trusted-comment field compared, so no download starts for a signature that
// cannot belong to this release.
std::expected<minisign::StreamVerifier, std::string> start_verification(const minisign::PublicKey& key,
                                                                        const Release& release) {
  auto signature = minisign::base64_decode(release.signature, minisign::Error::Kind::MalformedSignature);
  if (!signature) return std::unexpected(signature.error().text);
  auto verifier = minisign::StreamVerifier::start(key, *signature);
  if (!verifier) return std::unexpected(verifier.error().text);

  const auto address = url::parse(release.url);
  if (!address) return std::unexpected(fmt::format("新版本 {} 的下载地址无效。请稍后重试。", release.version));
  const std::string file_name = file_name_of(*address);
  bool names_file = false;
  bool names_version = false;
  // minisign separates the fields with tabs; hand-written comments often use spaces.
  std::string_view rest = verifier->trusted_comment();
  while (!rest.empty()) {
    // find_first_of gives npos when no separator is left, capped to the size; a run of separators
    // yields empty fields, which match neither prefix. "file:a.tar version:1.2" splits into
    // "file:a.tar" and "version:1.2".
    const std::size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (field.starts_with("file:")) {
      // A field that appears twice must match both times, since the first mismatch returns.
      if (field.substr(5) != file_name) {
        return std::unexpected(
            fmt::format("更新包的签名属于文件“{}”，而不是要下载的“{}”，未安装任何内容。请从官网下载新版本。",
                        field.substr(5), file_name));
      }
      // An empty file name, from an address whose path ends in '/', leaves names_file false, so
      // such an address is refused even when the comment has a matching "file:" field.
      names_file = !file_name.empty();
    }
    if (field.starts_with("version:")) {
      // The version is compared as exact text, with no normalising, against the version the
      // description offered.
      if (field.substr(8) != release.version) {
        return std::unexpected(
            fmt::format("更新包的签名属于版本 {}，而不是提供的新版本 {}，未安装任何内容。请从官网下载新版本。",
                        field.substr(8), release.version));
      }
      names_version = true;
    }
  }
  // Without both, a signed package of another release or platform could be offered as this one
  // (minisign's default comment names only the file).
  if (!names_file || !names_version) {
    return std::unexpected(fmt::format(
        "更新包签名的可信注释没有同时注明文件名和版本（file: 与 version:），无法确认它就是新版本 {}，未安装任何内容。"
        "请从官网下载新版本。",
        release.version));
  }
  return std::move(*verifier);
}

// The version is judged before anything else is read: a description that is not newer returns an
// empty optional even when its platforms, url or signature are missing.
std::expected<std::optional<Release>, std::string> read_release(const json& description, std::string_view current,
                                                                std::string_view target) {
  if (!description.is_object()) return std::unexpected("更新信息格式无效：不是一个 JSON 对象。请稍后重试。");
  const std::string* version = jsonx::string_member(description, "version");
  if (version == nullptr) return std::unexpected("更新信息格式无效：缺少版本号。请稍后重试。");
  const auto newer = is_newer(*version, current);
  // is_newer gives no answer when a version cannot be compared, which is reported as an invalid
  // version rather than as no update.
  if (!newer) return std::unexpected(fmt::format("更新信息中的版本号“{}”无效。请稍后重试。", *version));
  if (!*newer) return std::optional<Release>{};

  Release r;
  r.version = *version;
  r.current_version = std::string(current);
  // notes default to empty and date to none when absent or not strings.
  if (const std::string* notes = jsonx::string_member(description, "notes")) r.notes = *notes;
  if (const std::string* date = jsonx::string_member(description, "pub_date")) r.date = *date;
  const json* platforms = jsonx::member(description, "platforms");
  // A platforms member that is missing or not an object is reported the same way as a missing
  // entry for this target.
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
  // "date" is present only when the description gave pub_date, while "body" is always set,
  // possibly to an empty string.
  ojson v = {{"available", true}, {"version", r.version}, {"currentVersion", r.current_version}};
  if (r.date) v["date"] = *r.date;
  v["body"] = r.notes;
  return v;
}

ojson report_view(const DownloadReport& r) {
  switch (r.kind) {
    case DownloadReport::Kind::Started: {
      // The Started data is always an object, empty when the length is unknown.
      ojson data = ojson::object();
      if (r.content_length) data["contentLength"] = *r.content_length;
      return {{"event", "Started"}, {"data", data}};
    }
    case DownloadReport::Kind::Progress: return {{"event", "Progress"}, {"data", {{"chunkLength", r.chunk_length}}}};
    case DownloadReport::Kind::Finished: return {{"event", "Finished"}};
  }
  return {};
}

}  // namespace quillfen::shell
