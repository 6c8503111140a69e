/*
 * Tests the minisign verifier with signatures made by a SigningKey helper. Whole messages verify
 * in both signature formats. The streaming verifier refuses a bad trusted comment, a legacy
 * signature or another key before any data arrives. Each malformed or mismatched signature or key
 * is refused with its own Kind, and with_line and line edit signature files line by line to make
 * each fault.
 */
#include "shell/minisign.h"

#include <gtest/gtest.h>

#include "support/harness.h"
#include "unit/shell/signing.h"

namespace quillfen::shell {
namespace {

using quillfen::testing::TempDir;
using quillfen::testing::write_file;
using testing::SigningKey;
using Kind = minisign::Error::Kind;

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // Keeps every '\n', so e.g. "a\nb\n" with index 1 and "x" becomes "a\nx\n"; the empty text after
  // a final newline counts as one more line.
  std::string out;
  std::size_t start = 0;
  for (int i = 0; start <= sig.size(); ++i) {
    const std::size_t nl = sig.find('\n', start);
    const std::string current = sig.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += (i == index ? line : current);
    if (nl == std::string::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

// Returns line `index` without its newline, e.g. line("a\nb\nc", 1) is "b"; the text must have
// that many lines.
std::string line(const std::string& sig, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = sig.find('\n', start) + 1;
  return sig.substr(start, sig.find('\n', start) - start);
}

class MinisignTest : public ::testing::Test {
 protected:
  // The signed file; tests pass the same text as the message to verify.
  void SetUp() override { write_file(package_, "the new program\n"); }

  TempDir dir_;
  SigningKey key_{dir_.path(), "release"};
  std::filesystem::path package_ = dir_.path() / "package.bin";
};

TEST_F(MinisignTest, SignaturesOfTheToolVerifyInBothFormats) {
  for (auto mode : {SigningKey::Mode::Prehashed, SigningKey::Mode::Legacy}) {
    const std::string sig = key_.sign(package_, mode);
    EXPECT_TRUE(minisign::verify(key_.public_key(), "the new program\n", sig)) << sig;
  }
}

TEST_F(MinisignTest, StreamingChecksTheFileInPiecesAndTheCommentFirst) {
  const std::string sig = key_.sign(package_, SigningKey::Mode::Prehashed, "timestamp:1 file:package.bin");
  // start checks the signature text and key first; update then takes the file in pieces and finish
  // verifies them together.
  auto v = minisign::StreamVerifier::start(key_.public_key(), sig);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->trusted_comment(), "timestamp:1 file:package.bin");
  for (std::string_view piece : {"the ", "new pro", "gram\n"}) v->update(piece);
  EXPECT_TRUE(v->finish());
  // Feeding more bytes after a successful finish makes the next finish fail.
  v->update("the new program!\n");
  ASSERT_FALSE(v->finish());

  // What needs no file is refused before any of it arrives.
  EXPECT_EQ(minisign::StreamVerifier::start(key_.public_key(), with_line(sig, 2, "trusted comment: timestamp:2"))
                .error()
                .kind,
            Kind::BadTrustedComment);
  // Together with the changed trusted comment above, a legacy signature and a stranger's signature
  // are refused by start itself, before any data.
  EXPECT_EQ(
      minisign::StreamVerifier::start(key_.public_key(), key_.sign(package_, SigningKey::Mode::Legacy)).error().kind,
      Kind::LegacySignature);
  SigningKey other(dir_.path(), "stranger");
  EXPECT_EQ(minisign::StreamVerifier::start(key_.public_key(), other.sign(package_)).error().kind, Kind::OtherKey);
}

TEST_F(MinisignTest, TheBuildSettingFormDecodesToTheSameKey) {
  auto key = minisign::decode_public_key(key_.public_base64());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, key_.public_key().key);
  EXPECT_EQ(key->key_id, key_.public_key().key_id);
}

TEST_F(MinisignTest, EveryFaultIsRefusedWithItsOwnReason) {
  const std::string prehashed = key_.sign(package_);
  const std::string legacy = key_.sign(package_, SigningKey::Mode::Legacy);
  SigningKey other(dir_.path(), "stranger");
  const std::string foreign = other.sign(package_);
  const std::string body = "the new program\n";

  struct Case {
    const char* name;
    std::string message;
    std::string signature;
    Kind expected;
  };
  const Case cases[] = {
      {"tampered file, prehashed", "the new program!\n", prehashed, Kind::BadSignature},
      {"tampered file, legacy", "the old program\n", legacy, Kind::BadSignature},
      {"another key", body, foreign, Kind::OtherKey},
      {"changed trusted comment", body, with_line(prehashed, 2, "trusted comment: timestamp:2 file:package"),
       Kind::BadTrustedComment},
      {"trusted comment without its prefix", body, with_line(prehashed, 2, "timestamp:1 file:package"),
       Kind::MalformedSignature},
      {"global signature cut short", body, with_line(prehashed, 3, line(prehashed, 3).substr(0, 40)),
       Kind::MalformedSignature},
      {"signature line not base64", body, with_line(prehashed, 1, "not base64 at all!"), Kind::MalformedSignature},
      {"signature line of the wrong length", body, with_line(prehashed, 1, line(prehashed, 1).substr(0, 60)),
       Kind::MalformedSignature},
      {"no untrusted comment", body, prehashed.substr(prehashed.find('\n') + 1), Kind::MalformedSignature},
      {"only two lines", body, line(prehashed, 0) + "\n" + line(prehashed, 1) + "\n", Kind::MalformedSignature},
      {"empty", body, "", Kind::MalformedSignature},
  };
  for (const Case& c : cases) {
    auto result = minisign::verify(key_.public_key(), c.message, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.expected) << c.name;
    // Every refusal carries text as well as its kind.
    EXPECT_FALSE(result.error().text.empty()) << c.name;
  }
}

TEST_F(MinisignTest, AnUnknownAlgorithmIsRefused) {
  const std::string sig = key_.sign(package_);
  // Byte 1 of the decoded signature line belongs to the algorithm marker; changing it must give a
  // malformed signature, not a bad one.
  auto raw = minisign::base64_decode(line(sig, 1), Kind::MalformedSignature);
  ASSERT_TRUE(raw);
  (*raw)[1] = 'X';
  auto result = minisign::verify(key_.public_key(), "the new program\n", with_line(sig, 1, testing::base64(*raw)));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, Kind::MalformedSignature);
}

TEST(MinisignKeyTest, MalformedKeysAreRefused) {
  const char* cases[] = {
      "",
      "untrusted comment: minisign public key\n",
      "untrusted comment: minisign public key\nRWQ=\n",
      "RWQJbbU7wbF+doSo+xGmrJ8wl9g4oho+IXQPNEk7OLKZPbNOC+3kS7dx\n",                        // no comment line
      "untrusted comment: x\nAAAAbbU7wbF+doSo+xGmrJ8wl9g4oho+IXQPNEk7OLKZPbNOC+3kS7dx\n",  // not "Ed"
  };
  // Each text lacks part of a key file or carries the wrong algorithm, as the notes beside them
  // say, and every one fails as MalformedKey.
  for (const char* text : cases) {
    auto key = minisign::parse_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error().kind, Kind::MalformedKey);
  }
  // decode_public_key takes only the base64 form.
  EXPECT_FALSE(minisign::decode_public_key("placeholder"));
}

}  // namespace
}  // namespace quillfen::shell
