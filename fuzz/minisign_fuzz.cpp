// libFuzzer target for minisign signatures. The input is a signature file, a NUL byte and the
// message (seeds/make-signed-seeds signs with the key the target is built with). Only what that
// key signed is ever accepted, and checking a file whole or in pieces gives the same answer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "shell/minisign.h"

namespace minisign = quillfen::shell::minisign;
using quillfen::fuzz::fail;

namespace {

// What make-signed-seeds signs.
constexpr std::string_view kSignedMessages[] = {"the new program", "", "two\nlines\r", "package"};
constexpr std::string_view kSignedComments[] = {
    "timestamp:1 file:package",
    "timestamp:1700000000\tfile:message\thashed",
    "timestamp:1 file:larchmere-1.2.0 version:1.2.0",
    "version:v1.3.0-rc.1",
    "timestamp:9\tfile:x",
    "file:larchmere-1.2.0",
};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

const minisign::PublicKey& key() {
  static const minisign::PublicKey k = [] {
    auto parsed = minisign::parse_public_key("untrusted comment: the seeds' key\n" QUILLFEN_FUZZ_PUBKEY "\n");
    if (!parsed) fail("the seeds' public key does not parse");
    return *parsed;
  }();
  return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = minisign::Error::Kind;
  const std::string_view input = quillfen::fuzz::as_text(data, size);
  const std::size_t nul = input.find('\0');
  const std::string_view signature = input.substr(0, nul);
  const std::string_view message = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  // The key readers take any text.
  (void)minisign::parse_public_key(input);
  (void)minisign::decode_public_key(input);

  const auto whole = minisign::verify(key(), message, signature);
  if (whole) {
    if (!one_of(message, kSignedMessages)) fail("accepted a message that was never signed", std::string(message));
    if (!one_of(*whole, kSignedComments)) fail("accepted a trusted comment that was never signed", *whole);
  }

  auto stream = minisign::StreamVerifier::start(key(), signature);
  if (!stream) {
    const auto kind = stream.error().kind;
    if (whole && kind != Kind::LegacySignature) fail("refused in pieces what was accepted whole");
    // Both read the file the same way; only the whole check looks at the file's signature before
    // the trusted comment, and only the piecewise one refuses legacy signatures.
    if (!whole && whole.error().kind != kind && whole.error().kind != Kind::BadSignature &&
        !(whole.error().kind == Kind::BadTrustedComment && kind == Kind::LegacySignature)) {
      fail("refused for another reason in pieces: " + stream.error().text, whole.error().text);
    }
    return 0;
  }
  if (!whole && whole.error().kind != Kind::BadSignature) {
    fail("accepted in pieces a signature file refused whole: " + whole.error().text);
  }
  if (!one_of(stream->trusted_comment(), kSignedComments)) {
    fail("accepted a trusted comment that was never signed", stream->trusted_comment());
  }
  // A false start that is thrown away, then the message in uneven pieces.
  stream->update("something else");
  stream->restart();
  for (std::size_t at = 0, step = 1; at < message.size(); at += step, step = step * 2 + 1) {
    stream->update(message.substr(at, step));
  }
  const auto pieces = stream->finish();
  if (pieces.has_value() != whole.has_value()) {
    fail(pieces ? "accepted in pieces what was refused whole" : "refused in pieces what was accepted whole",
         std::string(message));
  }
  if (whole && *whole != stream->trusted_comment())
    fail("the trusted comment differs", *whole, stream->trusted_comment());
  // finish() starts over: the same pieces again give the same answer.
  stream->update(message);
  if (stream->finish().has_value() != pieces.has_value()) fail("a second check of the same file differs");
  return 0;
}
