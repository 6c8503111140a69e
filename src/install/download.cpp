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
using File = std::unique_ptr<std::FILE, FileCloser>;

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

std::uint64_t announced_size(const http::Client& client, const std::string& url) {
  http::Request head;
  head.method = http::Method::Head;
  head.url = url;
  const auto response = client.send(head);
  if (!response || !response->is_success()) return 0;
  return content_length(*response);
}

std::uint8_t percent(std::uint64_t done, std::uint64_t expected) {
  if (expected == 0) return 0;
  // done * 100 would overflow only beyond 184 PB; divide first there.
  const std::uint64_t pct = done <= UINT64_MAX / 100 ? done * 100 / expected : done / (expected / 100 + 1);
  return static_cast<std::uint8_t>(std::min<std::uint64_t>(pct, 100));
}

// Lower-case hex SHA-256 of a file, read in pieces.
Result<std::string> file_sha256(const fs::path& path) {
  File in(platform::open_for_reading(path));
  if (!in) return std::unexpected(io_from_errno(errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(AppError::message("SHA-256 不可用"));
  }
  std::vector<unsigned char> buffer(256 * 1024);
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
  std::error_code ec;
  fs::remove(file, ec);
  return std::unexpected(
      AppError::api(fmt::format("安装包 {} 的 SHA-256 校验不符（应为 {}，实为 {}），已删除该文件，请重新安装以重新下载",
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

  const std::uint64_t total = announced_size(client, url);
  if (total > 0 && size_on_disk(file) > total) {
    std::error_code ec;
    fs::remove(file, ec);
  }

  AppError last_error = AppError::message("");
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const std::uint64_t existing = size_on_disk(file);
    if (total > 0 && existing == total) {
      emit(existing, existing, 100);
      return verified(file, total, options);
    }

    std::optional<int> status;
    std::optional<AppError> fatal;  // ends the download without a retry
    std::optional<platform::OutputFile> out;
    std::uint64_t downloaded = 0;
    std::uint64_t expected = 0;

    http::Request request;
    request.url = url;
    if (existing > 0) request.range_start = existing;
    request.stall_limit = options.chunk_wait;
    request.on_reply = [&](const http::Response& reply) {
      status = reply.status;
      if (!reply.is_success()) return false;  // its body is not the package
      const bool resume = reply.status == 206 && existing > 0;
      const std::uint64_t length = content_length(reply);
      expected = resume ? std::max(total, existing + length) : std::max(total, length);
      downloaded = resume ? existing : 0;
      // Resuming opens without creating or truncating: the bytes before `existing` stay.
      auto opened =
          resume ? platform::OutputFile::open_existing_at(file, existing) : platform::OutputFile::create(file);
      if (!opened) {
        fatal = AppError::io(opened.error());
        return false;
      }
      out = std::move(*opened);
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

    if (status && *status == 416 && existing > 0) return verified(file, total, options);
    if (status && !http::is_success(*status)) {
      last_error = AppError::api(fmt::format("下载失败 HTTP {}：{}", http::status_text(*status), url));
    } else if (!response) {
      if (status && response.error().kind == http::Error::Kind::Timeout) {
        last_error = AppError::api("下载停滞：30s 未收到数据，正在重试…");
      } else {
        last_error = AppError::network(response.error().text);
      }
    } else if (total > 0 && downloaded < total) {
      last_error = AppError::api(fmt::format("下载不完整：{}/{} 字节，正在续传…", downloaded, total));
    } else {
      return verified(file, total, options);
    }
    pause(std::chrono::milliseconds(500) * (1 << std::min(attempt, 6)));
  }
  return std::unexpected(last_error);
}

}  // namespace quillfen::install
