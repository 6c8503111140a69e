// libFuzzer target for the release description, read as the update check reads a reply: the
// JSON reader, then read_release, then the checks made before a download (address, signature,
// trusted comment). A release whose signature is accepted is one the signed trusted comment
// vouches for: it names a file and a version, and they are the offered ones.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/updater.h"
#include "shell/version.h"
#include "support/url/encoding.h"
#include "support/url/url.h"

namespace shell = quillfen::shell;
namespace url = quillfen::url;
using quillfen::fuzz::fail;

namespace {

constexpr std::string_view kCurrent = "1.0.245";
constexpr std::string_view kTarget = "linux-x86_64";

const shell::minisign::PublicKey& key() {
  static const shell::minisign::PublicKey k = [] {
    auto parsed = shell::minisign::parse_public_key("untrusted comment: the seeds' key\n" QUILLFEN_FUZZ_PUBKEY "\n");
    if (!parsed) fail("the seeds' public key does not parse");
    return *parsed;
  }();
  return k;
}

// The trusted comments make-signed-seeds signs, and the file and version each vouches for.
struct Vouched {
  std::string_view comment, file, version;
};
constexpr Vouched kSigned[] = {
    {"timestamp:1 file:package", "package", ""},
    {"timestamp:1700000000\tfile:message\thashed", "message", ""},
    {"timestamp:1 file:larchmere-1.2.0 version:1.2.0", "larchmere-1.2.0", "1.2.0"},
    {"version:v1.3.0-rc.1", "", "v1.3.0-rc.1"},
    {"timestamp:9\tfile:x", "x", ""},
    {"file:larchmere-1.2.0", "larchmere-1.2.0", ""},
};

void check_vouched(std::string_view comment, const shell::Release& release) {
  const Vouched* vouched = nullptr;
  for (const Vouched& v : kSigned) {
    if (v.comment == comment) vouched = &v;
  }
  if (vouched == nullptr) fail("accepted a trusted comment that was never signed", comment);
  if (vouched->file.empty() || vouched->version.empty()) {
    fail("accepted a trusted comment that does not name both the file and the version", comment);
  }
  // The offered file's name: the address's last path segment, decoded.
  const auto address = url::parse(release.url);
  if (!address) fail("accepted a release whose address does not parse", release.url);
  const std::string path = address->pathname();
  const std::string file = url::detail::percent_decode(std::string_view(path).substr(path.rfind('/') + 1));
  if (vouched->file != file) fail("accepted the signature of another file", comment, file);
  if (vouched->version != release.version) {
    fail("accepted the signature of another version", comment, release.version);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::as_text(data, size);
  auto description = quillfen::jsonx::parse(text);
  if (!description) return 0;
  const auto release = shell::read_release(*description, kCurrent, kTarget);
  if (!release || !*release) return 0;
  const shell::Release& r = **release;

  const auto newer = shell::is_newer(r.version, kCurrent);
  const auto older = shell::is_newer(kCurrent, r.version);
  if (newer != true || older != false) fail("offered a release that is not newer", r.version);
  (void)shell::release_view(r);

  const bool address_ok = shell::check_update_address(r.url).has_value();
  if (address_ok) {
    const auto u = url::parse(r.url);
    if (!u || (u->scheme() != "https" && u->scheme() != "http")) fail("accepted an address to fetch", r.url);
  }
  auto verifier = shell::start_verification(key(), r);
  if (verifier) check_vouched(verifier->trusted_comment(), r);
  return 0;
}
