// The libcurl the program is linked with (built by scripts/linux-deps and scripts/windows-deps,
// with everything the program does not use left out) still has what the client relies on.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string_view>

namespace {

TEST(LinkedLibcurl, HasTheFeaturesTheClientRelies) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  struct Feature {
    int bit;
    const char* why;
  };
  const Feature features[] = {
      {CURL_VERSION_SSL, "https addresses"},
      {CURL_VERSION_HTTPS_PROXY, "an https proxy from the environment"},
      {CURL_VERSION_THREADSAFE, "curl_global_init from whichever thread makes the first request"},
      {CURL_VERSION_ASYNCHDNS, "time limits that hold while a name resolves (CURLOPT_NOSIGNAL)"},
      {CURL_VERSION_PSL, "a cookie jar that refuses cookies for a public suffix"},
  };
  for (const Feature& feature : features) {
    EXPECT_NE(info->features & feature.bit, 0) << "libcurl lacks what serves " << feature.why;
  }
  // The client hands its roots over as a blob (CURLOPT_CAINFO_BLOB), which this backend reads.
  ASSERT_NE(info->ssl_version, nullptr);
  EXPECT_TRUE(std::string_view(info->ssl_version).starts_with("OpenSSL/")) << info->ssl_version;
}

TEST(LinkedLibcurl, SpeaksHttpAndHttps) {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  ASSERT_NE(info, nullptr);
  for (std::string_view wanted : {"http", "https"}) {
    bool found = false;
    for (const char* const* protocol = info->protocols; *protocol != nullptr; ++protocol) {
      found = found || wanted == *protocol;
    }
    EXPECT_TRUE(found) << wanted;
  }
}

}  // namespace
