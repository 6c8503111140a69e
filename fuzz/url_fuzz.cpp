// libFuzzer target for the URL parser. The input is a URL, or a URL, a line feed and a base URL
// (a line feed inside a URL is dropped by the parser anyway). A URL that parses serialises to
// text that parses again to the same record, and serialises the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "support/url/url.h"

namespace url = quillfen::url;
using quillfen::fuzz::fail;

namespace {

std::string describe(const url::Url& u) {
  std::string out;
  for (const auto& [name, value] : {std::pair<const char*, std::string>{"href", u.href()},
                                    {"origin", u.origin()},
                                    {"protocol", u.protocol()},
                                    {"username", u.username()},
                                    {"password", u.password()},
                                    {"host", u.host()},
                                    {"hostname", u.hostname()},
                                    {"port", u.port()},
                                    {"pathname", u.pathname()},
                                    {"search", u.search()},
                                    {"hash", u.hash()}}) {
    out += std::string(name) + ": " + value + "\n";
  }
  out += std::string("query: ") + (u.has_query() ? "yes" : "no") + ", fragment: " + (u.has_fragment() ? "yes" : "no") +
         ", opaque path: " + (u.has_opaque_path() ? "yes" : "no") + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quillfen::fuzz::as_text(data, size);
  const std::size_t split = text.find('\n');
  const std::string_view input = text.substr(0, split);

  std::optional<url::Url> base;
  if (split != std::string_view::npos) {
    base = url::parse(text.substr(split + 1));
    if (!base) return 0;
  }
  const auto parsed = url::parse(input, base ? &*base : nullptr);
  if (!parsed) return 0;

  const std::string serialised = parsed->serialize();
  if (parsed->href() != serialised) fail("href differs from the serialisation", serialised, parsed->href());
  if (parsed->serialize(true) + (parsed->has_fragment() ? "#" + *parsed->fragment() : "") != serialised) {
    fail("the serialisation without its fragment is no prefix of it", serialised, parsed->serialize(true));
  }
  const auto again = url::parse(serialised);
  if (!again) fail("a serialised URL does not parse", std::string(text), serialised);
  if (again->serialize() != serialised) fail("a serialised URL serialises differently", serialised, again->serialize());
  if (const std::string a = describe(*parsed), b = describe(*again); a != b) {
    fail("a serialised URL parses to another record", a, b);
  }
  return 0;
}
