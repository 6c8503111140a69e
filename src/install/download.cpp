#include "install/download.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/events.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "support/text.h"

namespace quillfen::install {
namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 6;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

std::uint64_t size_on_disk(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : size;
}

// The stated body length; 0 when none is stated or it is not a number.
std::uint64_t content_length(const http::Response& response) {
  const auto value = response.header("Content-Length");
  if (!value) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  return ec == std::errc() && end == value->data() + value->size() ? n : 0;
}

std::uint8_t percent(std::uint64_t done, std::uint64_t expected) {
  if (expected == 0) return 0;
  // done * 100 would overflow only beyond 184 PB; divide first there.
  const std::uint64_t pct = done <= UINT64_MAX / 100 ? done * 100 / expected : done / (expected / 100 + 1);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(pct, 100));
}

// The validator a reply names for its bytes: a strong ETag, else Last-Modified; empty when it
// names none. A weak ETag is passed over: If-Range never matches one.
std::string validator_of(const http::Response& reply) {
  if (const auto etag = reply.header("ETag"); etag && !etag->empty() && !etag->starts_with("W/")) {
    return std::string(*etag);
  }
  if (const auto date = reply.header("Last-Modified"); date && !date->empty()) return std::string(*date);
  return {};
}

// What a Content-Range value states: "bytes FIRST-LAST/TOTAL", or "bytes */TOTAL" for a 416;
// a TOTAL of "*" is no total.
struct ContentRange {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> total;
};

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<ContentRange> content_range(const http::Response& reply) {
  const auto value = reply.header("Content-Range");
  if (!value || !value->starts_with("bytes ")) return std::nullopt;
  const std::string_view rest = value->substr(6);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  ContentRange range;
  const std::string_view span = rest.substr(0, slash);
  const std::string_view total = rest.substr(slash + 1);
  if (total != "*") {
    range.total = number(total);
    if (!range.total) return std::nullopt;
  }
  if (span != "*") {
    const auto dash = span.find('-');
    if (dash == std::string_view::npos || !number(span.substr(dash + 1))) return std::nullopt;
    range.first = number(span.substr(0, dash));
    if (!range.first) return std::nullopt;
  }
  return range;
}

struct SizeAnswer {
  std::uint64_t total = 0;  // 0: not known
  std::string validator;
};

SizeAnswer size_request(const http::Client& client, const std::string& url) {
  http::Request head;
  head.method = http::Method::Head;
  head.url = url;
  const auto response = client.send(head);
  if (!response || !response->is_success()) return {};
  return {content_length(*response), validator_of(*response)};
}

// Lower-case hex SHA-256 of a file, read in pieces.
Result<std::string> file_sha256(const fs::path& path) {
  OpenFile in(platform::open_for_reading(path));
  if (!in) return std::unexpected(io_from_errno(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(AppError::message("SHA-256 不可用"));
  }
  std::vector<unsigned char> buffer(std::size_t{256} * 1024);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.data(), n);
    if (n < buffer.size()) {
      if (std::ferror(in.get())) return std::unexpected(io_from_errno(errno != 0 ? errno : EIO));
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

Result<std::uint64_t> verified(const fs::path& file, std::uint64_t total, const DownloadOptions& options) {
  if (!options.sha256) return total;
  const std::string actual = TRY(file_sha256(file));
  if (actual == *options.sha256) return total;
  discard_package(file);
  return std::unexpected(
      AppError::api(fmt::format("安装包 {} 的 SHA-256 校验不符（应为 {}，实为 {}），已删除安装包，请重试",
                                text::path_text(file.filename()), *options.sha256, actual)));
}

}  // namespace

ojson install_progress_json(const InstallProgress& p) {
  ojson o = ojson::object();
  o["phase"] = p.phase;
  o["downloaded"] = p.downloaded;
  o["total"] = p.total;
  o["pct"] = p.pct;
  return o;
}

void emit_install_progress(const InstallProgress& progress) {
  emit_event(kInstallProgressEvent, install_progress_json(progress));
}

fs::path package_record_path(const fs::path& file) {
  fs::path record = file;
  record += ".download";
  return record;
}

std::optional<PackageRecord> load_package_record(const fs::path& file) {
  OpenFile in(platform::open_for_reading(package_record_path(file)));
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.get()));
  const auto doc = jsonx::parse(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const std::string* validator = jsonx::string_member(*doc, "validator");
  const json* total = jsonx::member(*doc, "total");
  if (validator == nullptr || total == nullptr || !total->is_number_unsigned()) return std::nullopt;
  return PackageRecord{*validator, total->get<std::uint64_t>()};
}

std::error_code save_package_record(const fs::path& file, const PackageRecord& record) {
  const json doc = {{"validator", record.validator}, {"total", record.total}};
  return platform::replace_file(package_record_path(file), jsonx::dump(doc), platform::Durability::OnDisk);
}

void discard_package(const fs::path& file) {
  std::error_code ignored;
  // Only a file of its own: the path may name a device or a folder, which are not the package's.
  if (fs::is_regular_file(fs::symlink_status(file, ignored))) fs::remove(file, ignored);
  fs::remove(package_record_path(file), ignored);
}

Result<std::uint64_t> download_package(const http::Client& client, const std::string& url, const fs::path& file,
                                       const DownloadOptions& options) {
  const auto emit = [&](std::uint64_t downloaded, std::uint64_t expected, std::uint8_t pct) {
    const InstallProgress p{"download", downloaded, expected, pct};
    if (options.progress) {
      options.progress(p);
    } else {
      emit_install_progress(p);
    }
  };
  const auto pause = [&](std::chrono::milliseconds d) {
    if (options.sleep) {
      options.sleep(d);
    } else {
      std::this_thread::sleep_for(d);
    }
  };

  const SizeAnswer head = size_request(client, url);
  const std::uint64_t total = head.total;
  if (total > 0 && size_on_disk(file) > total) discard_package(file);

  // The kept bytes, judged before anything is sent: they are resumed or used only while their
  // record says they belong to what the server offers now.
  std::optional<PackageRecord> record;
  // Whether the server has said, in this run, that the record's validator is still its own.
  bool confirmed = false;
  if (size_on_disk(file) > 0) {
    record = load_package_record(file);
    if (record && record->validator.empty()) record.reset();
    const bool same = record && (head.validator.empty() || head.validator == record->validator) &&
                      (total == 0 || record->total == 0 || record->total == total);
    // With no validator anywhere, a file of the announced size is all there is to go by.
    const bool unverifiable = !record && head.validator.empty() && total > 0 && size_on_disk(file) == total;
    if (!same && !unverifiable) {
      discard_package(file);
      record.reset();
    }
    confirmed = same && head.validator == record->validator;
  } else {
    std::error_code ignored;
    fs::remove(package_record_path(file), ignored);
  }

  AppError last_error = AppError::message("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::uint64_t existing = size_on_disk(file);
    // The size the bytes on disk belong to.
    const std::uint64_t whole = record && record->total > 0 ? record->total : total;
    // Unconfirmed, a complete file is asked for past its end: 416 if it is still current.
    if (whole > 0 && existing == whole && (confirmed || !record)) {
      emit(existing, existing, 100);
      return verified(file, total, options);
    }
    const bool resume = existing > 0 && record.has_value();

    std::optional<int> status;
    std::optional<AppError> fatal;         // ends the download without a retry
    std::optional<std::string> misplaced;  // a 206 that does not continue the bytes on disk
    std::optional<ContentRange> refused_range;
    std::optional<platform::OutputFile> out;
    std::uint64_t downloaded = 0;
    std::uint64_t expected = 0;

    http::Request request;
    request.url = url;
    if (resume) {
      request.range_start = existing;
      // A package changed since these bytes came is sent whole (200) instead of its tail.
      request.header("If-Range", record->validator);
    }
    request.stall_limit = options.chunk_wait;
    request.on_reply = [&](const http::Response& reply) {
      status = reply.status;
      if (reply.status == 416) refused_range = content_range(reply);
      if (!reply.is_success()) return false;  // its body is not the package
      const std::uint64_t length = content_length(reply);
      if (resume && reply.status == 206) {
        const auto range = content_range(reply);
        if (!range || range->first != existing || (whole > 0 && range->total != whole)) {
          misplaced = std::string(reply.header("Content-Range").value_or("（无）"));
          return false;
        }
        confirmed = true;
        expected = std::max(total, existing + length);
        downloaded = existing;
        // Without creating or truncating: the bytes before `existing` stay.
        auto opened = platform::OutputFile::open_existing_at(file, existing);
        if (!opened) {
          fatal = AppError::io(opened.error());
          return false;
        }
        out = std::move(*opened);
        return true;
      }
      // A fresh start, also when a resumed request is answered whole.
      expected = std::max(total, length);
      downloaded = 0;
      auto opened = platform::OutputFile::create(file);
      if (!opened) {
        fatal = AppError::io(opened.error());
        return false;
      }
      out = std::move(*opened);
      // The size request's total stands; without one, the reply's own.
      PackageRecord fresh{validator_of(reply), total};
      if (total == 0) {
        const auto range = reply.status == 206 ? content_range(reply) : std::nullopt;
        fresh.total = range ? range->total.value_or(0) : length;
      }
      // Bytes that nothing names cannot be resumed later. A record that cannot be written costs
      // only that: an old one left behind names other bytes, which If-Range then turns away.
      std::error_code kind;
      if (fresh.validator.empty() || !fs::is_regular_file(file, kind) || save_package_record(file, fresh)) {
        record.reset();
        std::error_code ignored;
        fs::remove(package_record_path(file), ignored);
      } else {
        record = fresh;
        confirmed = true;
      }
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      if (!out) return false;
      if (const auto ec = out->write(chunk)) {
        fatal = AppError::io(ec);
        return false;
      }
      downloaded += chunk.size();
      emit(downloaded, expected, percent(downloaded, expected));
      return true;
    };

    const auto response = client.send(request);
    if (out) {
      const auto ec = out->close();
      if (ec && !fatal) fatal = AppError::io(ec);
    }
    if (fatal) return std::unexpected(*fatal);
    const std::uint64_t want = record && record->total > 0 ? record->total : total;

    if (misplaced) {
      // The server's range does not continue these bytes: they are dropped and sent for whole.
      discard_package(file);
      record.reset();
      last_error = AppError::api(
          fmt::format("下载失败：服务器续传的范围（{}）与已下载的 {} 字节接不上，已丢弃已下载的部分，将重新下载：{}",
                      *misplaced, existing, url));
    } else if (status && *status == 416 && resume) {
      // Complete only when the size is known and the bytes on disk reach it; a size the answer
      // states must say so too (a server that ignores If-Range answers a smaller package so).
      const auto stated = refused_range ? refused_range->total : std::nullopt;
      const std::uint64_t known = whole > 0 ? whole : stated.value_or(0);
      if (known > 0 && existing == known && (!stated || *stated == existing)) return verified(file, total, options);
      discard_package(file);
      record.reset();
      last_error = AppError::api(fmt::format("下载失败 HTTP {}：{}", http::status_text(*status), url));
    } else if (status && !http::is_success(*status)) {
      last_error = AppError::api(fmt::format("下载失败 HTTP {}：{}", http::status_text(*status), url));
    } else if (!response) {
      if (status && response.error().kind == http::Error::Kind::Timeout) {
        last_error = AppError::api("下载停滞：30s 未收到数据，正在重试…");
      } else {
        last_error = AppError::network(response.error().text);
      }
    } else if (want > 0 && downloaded < want) {
      last_error = AppError::api(fmt::format("下载不完整：{}/{} 字节，正在续传…", downloaded, want));
    } else {
      return verified(file, total, options);
    }
    pause(std::chrono::milliseconds(500) * (1 << std::min(attempt, 6)));
  }
  return std::unexpected(last_error);
}

}  // namespace quillfen::install
