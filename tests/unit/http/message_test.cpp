// Status texts, form encoding, header lookup and strict JSON reading: no network involved.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/http/http.h"

namespace quillfen::http {
namespace {

// Each case is a code and the exact phrase expected. The second group covers gaps inside the 1xx
// to 5xx ranges, codes past the registered ones, zero, 600 and a negative code, and every one of
// them must map to the same placeholder text.
TEST(ReasonPhrase, StandardAndUnknownCodes) {
  const std::vector<std::pair<int, std::string_view>> cases = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {408, "Request Timeout"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {511, "Network Authentication Required"},
      // Codes without a registered phrase, inside and outside the valid range.
      {0, "<unknown status code>"},
      {99, "<unknown status code>"},
      {209, "<unknown status code>"},
      {306, "<unknown status code>"},
      {419, "<unknown status code>"},
      {509, "<unknown status code>"},
      {512, "<unknown status code>"},
      {599, "<unknown status code>"},
      {600, "<unknown status code>"},
      {-404, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) {
    EXPECT_EQ(reason_phrase(status), phrase) << status;
  }
}

// status_text is the code, one space, then what reason_phrase gives, so an unknown code such as
// 599 carries the placeholder too.
TEST(ReasonPhrase, StatusTextJoinsCodeAndPhrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// Each case pairs an ordered list of name/value pairs with the exact expected body. Only letters,
// digits and *-._ pass unescaped, a space becomes '+', and every other byte becomes %XX in
// upper-case hex: '~', NUL, and each UTF-8 byte of a multibyte letter (ë gives %C3%AB). Names are
// escaped like values, and empty names or values keep their '='.
TEST(FormUrlencode, Table) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<std::pair<Pairs, std::string>> cases = {
      {{}, ""},
      {{{"a", "1"}}, "a=1"},
      {{{"a", "1"}, {"b", "2"}, {"a", "3"}}, "a=1&b=2&a=3"},  // order kept, repeats kept
      {{{"q", "hello world"}}, "q=hello+world"},
      {{{"q", "a+b"}}, "q=a%2Bb"},
      {{{"mail", "me@example.com"}}, "mail=me%40example.com"},
      {{{"safe", "*-._AZaz09"}}, "safe=*-._AZaz09"},
      {{{"rest", "~!'()/?#&=%"}}, "rest=%7E%21%27%28%29%2F%3F%23%26%3D%25"},
      {{{"k y", "v&w"}}, "k+y=v%26w"},
      {{{"empty", ""}}, "empty="},
      {{{"", "x"}}, "=x"},
      {{{"name", "Zoë"}}, "name=Zo%C3%AB"},
      {{{"word", "\xE6\x97\xA5"}}, "word=%E6%97%A5"},
      {{{"ctl", std::string("\x00\n\x7F", 3)}}, "ctl=%00%0A%7F"},
  };
  for (const auto& [pairs, expected] : cases) {
    EXPECT_EQ(form_urlencode(pairs), expected);
  }
}

// bearer adds exactly one header, with the 'Bearer ' prefix, marked sensitive. A header added
// through header() stays unmarked, so only the token is flagged.
TEST(RequestBuilding, BearerIsSensitiveAuthorization) {
  Request request;
  request.bearer("tok-123");
  ASSERT_EQ(request.headers.size(), 1u);
  EXPECT_EQ(request.headers[0].name, "Authorization");
  EXPECT_EQ(request.headers[0].value, "Bearer tok-123");
  EXPECT_TRUE(request.headers[0].sensitive);
  request.header("X-Plain", "v");
  EXPECT_FALSE(request.headers[1].sensitive);
}

// A lower-case Content-Type set beforehand must be replaced, not duplicated, so the loop counts
// both spellings and expects one. The body must be serialized without spaces.
TEST(RequestBuilding, JsonBodyIsCompactWithOneContentType) {
  Request request;
  request.header("content-type", "text/plain");
  request.json_body(nlohmann::json{{"model", "m"}, {"n", 2}});
  EXPECT_EQ(request.body, R"({"model":"m","n":2})");
  int content_types = 0;
  for (const auto& h : request.headers) {
    if (h.name == "Content-Type" || h.name == "content-type") {
      ++content_types;
      EXPECT_EQ(h.value, "application/json");
    }
  }
  EXPECT_EQ(content_types, 1);
}

// Lookup ignores case and returns the first of repeated headers, so 'X-TWICE' yields 'one'. A
// prefix of a name, such as 'Content-Typ', does not match.
TEST(ResponseHeader, CaseInsensitiveFirstMatch) {
  Response response;
  response.headers = {{"Content-Type", "text/plain"}, {"X-Twice", "one"}, {"x-twice", "two"}};
  EXPECT_EQ(response.header("content-type"), "text/plain");
  EXPECT_EQ(response.header("CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(response.header("X-TWICE"), "one");
  EXPECT_EQ(response.header("Content-Length"), std::nullopt);
  EXPECT_EQ(response.header("Content-Typ"), std::nullopt);
}

struct JsonCase {
  std::string name;
  std::string body;
  bool valid;
};

// Exactly one JSON value with only JSON whitespace around it is accepted, so a BOM, a form feed,
// trailing text or a second value fail. Each failure must be a Decode error whose text shows the
// URL with query values masked, keeping the token out of the message.
TEST(ResponseJson, StrictnessTable) {
  const std::vector<JsonCase> cases = {
      {"object", R"({"a":1})", true},
      {"surrounding JSON whitespace", " \t\r\n{\"a\":1}\n ", true},
      {"scalar", "42", true},
      {"duplicate keys", R"({"a":1,"a":2})", true},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", false},
      {"trailing text", R"({"a":1} x)", false},
      {"second value", R"({"a":1}{"b":2})", false},
      {"empty body", "", false},
      {"only whitespace", "  \n", false},
      {"non-JSON whitespace", "\f{\"a\":1}", false},
      {"truncated", R"({"a":)", false},
      {"html error page", "<html>502</html>", false},
  };
  for (const auto& c : cases) {
    Response response;
    response.url = "http://127.0.0.1:5000/api/x?y=1&token=sk-abcdef";
    response.body = c.body;
    const auto parsed = response.json();
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind, Error::Kind::Decode) << c.name;
      EXPECT_TRUE(parsed.error().text.starts_with(
          "error decoding response body from http://127.0.0.1:5000/api/x?y=…&token=…: "))
          << c.name << ": " << parsed.error().text;
    }
  }
}

// Every query value is replaced by '…', even an empty one or a bare key. The password and the
// fragment are dropped while the user name stays, and an empty query keeps its '?'.
TEST(ShownAddress, QueryValuesAndPasswordLeftOut) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://gw:88/api/token/search?p=1&page_size=100&token=sk-abc",
       "https://gw:88/api/token/search?p=…&page_size=…&token=…"},
      {"http://u:pw@h/x?k=v#frag", "http://u@h/x?k=…"},
      {"http://h/x?bare&k=", "http://h/x?…&k=…"},
      {"http://h/x?", "http://h/x?"},
      {"http://h/x#sk-secret", "http://h/x"},
      {"http://h/plain/path", "http://h/plain/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_address(c.url), c.shown) << c.url;
}

// Duplicate keys parse, and the later value overwrites the earlier one.
TEST(ResponseJson, DuplicateKeyLastWins) {
  Response response;
  response.body = R"({"a":1,"a":2})";
  const auto parsed = response.json();
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["a"], 2);
}

// The message must carry the parser's line and column but not the library's bracketed exception
// tag.
TEST(ResponseJson, ParserMessageNamesLineAndColumn) {
  Response response;
  response.url = "http://h/x";
  response.body = "{\n  \"a\": tru }";
  const auto parsed = response.json();
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().text.find("line 2, column"), std::string::npos) << parsed.error().text;
  EXPECT_EQ(parsed.error().text.find("[json.exception"), std::string::npos) << parsed.error().text;
}

}  // namespace
// Only plain decimal digits that fit in 64 bits count. UINT64_MAX parses and one more is nullopt.
// Signs, an exponent, a leading blank and the empty string are all refused.
TEST(ContentLength, OnlyDecimalByteCounts) {
  const struct {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"0", 0},
      {"1234", 1234},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-1", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {" 5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
}

}  // namespace quillfen::http
