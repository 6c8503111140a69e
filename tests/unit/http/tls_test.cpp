// TLS against a loopback server whose certificate comes from a CA made for the test run.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/harness.h"
#include "support/http/ca_roots.h"
#include "support/http/http.h"
#include "support/text.h"
#include "unit/http/loopback.h"
#include "unit/http/test_pki.h"

namespace quillfen::http {
namespace {

using testkit::Loopback;
using testkit::TestCa;

// What a refused certificate's text starts with.
constexpr std::string_view kCertificateRefused = "服务器的安全证书未通过验证，连接已中止";

// One CA per process, built on first use, so every server and client in this file share the same
// root.
const TestCa& test_ca() {
  static const TestCa ca;
  return ca;
}

// An https loopback server presenting a certificate for the given names.
std::unique_ptr<Loopback> tls_server(const std::vector<std::string>& alt_names) {
  // Each server gets a fresh leaf signed by the shared root and listens on an https Loopback with
  // a single /hello route.
  auto id = test_ca().issue(alt_names);
  auto ssl = std::make_unique<httplib::SSLServer>(id.cert.get(), id.key.get());
  EXPECT_TRUE(ssl->is_valid());
  auto server = std::make_unique<Loopback>(std::move(ssl), "https");
  server->routes().Get(
      "/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure hello", "text/plain"); });
  server->start();
  return server;
}

// Builds a new client per call. When ca_pem is given the client trusts it; nullopt leaves the
// compiled-in roots. A bearer token is sent so the tests can check it never appears in error text.
std::expected<Response, Error> fetch(const Loopback& server, std::optional<std::string> ca_pem) {
  ClientOptions options;
  options.ca_pem = std::move(ca_pem);
  auto client = Client::create(options);
  EXPECT_TRUE(client.has_value());
  Request request;
  request.url = server.url("/hello");
  request.bearer("sk-tls-secret-99");
  return (*client)->send(request);
}

TEST(ClientTls, TrustsTheGivenCa) {
  auto server = tls_server({"IP:127.0.0.1", "DNS:localhost"});
  const auto response = fetch(*server, test_ca().pem());
  ASSERT_TRUE(response.has_value()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "secure hello");
}

// The test CA is not in the compiled-in bundle, so verification fails as a Connect error. The text
// names the URL but not the bearer token.
TEST(ClientTls, CompiledInRootsRejectAnUnknownCa) {
  auto server = tls_server({"IP:127.0.0.1"});
  const auto response = fetch(*server, std::nullopt);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().text;
  EXPECT_TRUE(response.error().text.starts_with(kCertificateRefused)) << response.error().text;
  EXPECT_NE(response.error().text.find(server->url("/hello")), std::string::npos) << response.error().text;
  EXPECT_EQ(response.error().text.find("sk-tls-secret-99"), std::string::npos) << response.error().text;
}

TEST(ClientTls, HostNameMustMatchTheCertificate) {
  auto server = tls_server({"DNS:elsewhere.example", "IP:10.9.8.7"});
  const auto response = fetch(*server, test_ca().pem());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().text;
  EXPECT_TRUE(response.error().text.starts_with(kCertificateRefused)) << response.error().text;
}

// OpenSSL's default store honours SSL_CERT_FILE/SSL_CERT_DIR; the client must not consult it.
TEST(ClientTls, IgnoresTheStoreOfTheMachine) {
  // The variables point at a file and a folder holding the test root. If the client read the
  // default store, this request would succeed.
  auto server = tls_server({"IP:127.0.0.1"});
  namespace fs = std::filesystem;
  const quillfen::testing::TempDir dir;
  std::ofstream(dir.path() / "ca.pem") << test_ca().pem();
  const auto response = [&] {
    // Held inside the lambda, so they go out of scope once fetch returns and before the assertions
    // run.
    const quillfen::testing::EnvVar file("SSL_CERT_FILE", quillfen::text::path_text(dir.path() / "ca.pem"));
    const quillfen::testing::EnvVar folder("SSL_CERT_DIR", quillfen::text::path_text(dir.path()));
    return fetch(*server, std::nullopt);
  }();
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, Error::Kind::Connect) << response.error().text;
}

// Reads the generated bundle back as PEM. OpenSSL must parse as many certificates as there are
// BEGIN markers, so no block was cut or mangled. More than 50 rules out a nearly empty bundle.
TEST(CompiledInRoots, HoldTheWholeBundle) {
  ASSERT_GT(detail::kCaRootsSize, 0u);
  const std::string pem(reinterpret_cast<const char*>(detail::kCaRoots), detail::kCaRootsSize);
  EXPECT_TRUE(pem.starts_with("-----BEGIN CERTIFICATE-----")) << pem.substr(0, 40);
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  ASSERT_NE(bio, nullptr);
  int parsed = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    ++parsed;
    X509_free(cert);
  }
  BIO_free(bio);
  std::size_t blocks = 0;
  for (auto pos = pem.find("-----BEGIN CERTIFICATE-----"); pos != std::string::npos;
       pos = pem.find("-----BEGIN CERTIFICATE-----", pos + 1)) {
    ++blocks;
  }
  // Every block of the bundle survives the trip through the generated source.
  EXPECT_EQ(static_cast<std::size_t>(parsed), blocks);
  EXPECT_GT(parsed, 50);
}

// Leaving https for plain http would put the request, and what the answer asks for next, on the
// wire in the clear: such a redirect is not followed.
TEST(ClientTls, RedirectToPlainHttpIsRefused) {
  // A plain http server that must never be contacted; its empty seen() list shows the redirect was
  // not followed.
  Loopback plain;
  plain.routes().Get("/landing",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("clear", "text/plain"); });
  plain.start();
  auto secure = tls_server({"IP:127.0.0.1", "DNS:localhost"});
  secure->routes().Get(
      "/go", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.url("/landing")); });
  secure->routes().Get("/stay", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  ClientOptions options;
  options.ca_pem = test_ca().pem();
  auto client = Client::create(options);
  ASSERT_TRUE(client.has_value());

  Request away;
  away.url = secure->url("/go");
  // The refusal is a Send error, and plain records no request, so nothing reached the wire in the
  // clear.
  const auto refused = (*client)->send(away);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Error::Kind::Send);
  EXPECT_NE(refused.error().text.find("refusing to leave https for plain http"), std::string::npos)
      << refused.error().text;
  EXPECT_TRUE(plain.seen().empty());

  // A relative redirect stays on the same https origin and is followed normally by the same
  // client.
  Request stay;
  stay.url = secure->url("/stay");
  const auto followed = (*client)->send(stay);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->body, "secure hello");
}

}  // namespace
}  // namespace quillfen::http
