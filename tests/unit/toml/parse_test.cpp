// Reading documents: where errors are reported, what kinds items have, and
// byte-exact rendering of layouts the document model has to track.
#include <gtest/gtest.h>

#include <string>

#include "support/toml/toml.h"

namespace {

namespace toml = quillfen::toml;

// One malformed document, with the 1-based line and column where the parser must report its fault
// and a fragment that the message must contain. The fragment is matched with find, so it may
// appear anywhere in the message.
struct ErrorCase {
  const char* name;
  std::string text;
  std::size_t line;
  std::size_t column;
  const char* says;  // part of the message
};

// gtest prints a parameter through this overload, so failure output names the case instead of
// dumping the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, NameThePlaceAndTheFault) {
  auto doc = toml::parse(GetParam().text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().line, GetParam().line);
  EXPECT_EQ(doc.error().column, GetParam().column);
  EXPECT_NE(doc.error().message.find(GetParam().says), std::string::npos) << doc.error().message;
}

// Columns count characters from 1 and point at the first character of the fault. In BadEscape the
// backslash is the seventh character, and in MissingValue the fault is the line break at column 4,
// where a value should start. ColumnCountsCharacters holds two 2-byte UTF-8 sequences, so its 'x'
// is at column 10 rather than byte 12. In TooDeep the brackets start at column 5, so column 134 is
// the 130th opening bracket.
const ErrorCase kErrorCases[] = {
    {"MissingValue", "a = 1\nb =\n", 2, 4, "expected a value"},
    {"DuplicateKey", "a = 1\n[t]\nx = 1\n  x = 2\n", 4, 3, "duplicate key 't.x'"},
    {"TableTwice", "[t]\n[u]\n[t]\n", 3, 1, "defined twice"},
    {"HeaderOverDottedTable", "[t]\nd.x = 1\n[t.d]\n", 3, 1, "dotted keys"},
    {"DottedKeysIntoHeaderTable", "[a.b]\n[a]\nb.x = 1\n", 3, 1, "own header"},
    {"InlineTableExtended", "t = {}\n[t.u]\n", 2, 1, "inline table"},
    {"ColumnCountsCharacters", "k = \"\xC3\xA9\xC3\xA9\" x\n", 1, 10, "end of the line"},
    {"BadEscape", "s = \"a\\qb\"\n", 1, 7, "escape"},
    {"SurrogateEscape", "s = \"\\uD800\"\n", 1, 6, "scalar"},
    {"InvalidUtf8", "a = 1\n# \xFF\n", 2, 3, "UTF-8"},
    {"ControlInComment", "# bell \x07\n", 1, 8, "control"},
    {"BareCarriageReturn", "a = 1\rb = 2\n", 1, 6, "carriage return"},
    {"LeadingZero", "n = 012\n", 1, 5, "leading zero"},
    {"IntegerOverflow", "n = 9223372036854775808\n", 1, 5, "out of range"},
    {"February30", "d = 2024-02-30\n", 1, 5, "day"},
    {"NotALeapYear", "d = 2023-02-29\n", 1, 5, "day"},
    {"Hour24", "t = 24:00:00\n", 1, 5, "time"},
    {"TimeWithoutSeconds", "t = 12:30\n", 1, 10, "seconds"},
    {"NewlineInInlineTable", "t = { a = 1,\n b = 2 }\n", 1, 13, "line break"},
    {"TrailingCommaInInlineTable", "t = { a = 1, }\n", 1, 14, "trailing comma"},
    {"UnterminatedArray", "a = [1, 2\n", 1, 5, "unterminated array"},
    {"TwoValuesOnALine", "a = 1 2\n", 1, 7, "end of the line"},
    {"TooDeep", "a = " + std::string(200, '[') + std::string(200, ']') + "\n", 1, 134, "nested too deeply"},
};

// The callback makes each instance's test name its case name, which gtest requires to contain only
// letters, digits and underscores, as every name here does.
INSTANTIATE_TEST_SUITE_P(Toml, ParseErrors, testing::ValuesIn(kErrorCases),
                         [](const testing::TestParamInfo<ErrorCase>& param) { return std::string(param.param.name); });

TEST(TomlRead, ItemsTellTheirKinds) {
  auto doc = toml::parse(R"(s = 'text'
i = 0x10
f = 1e3
b = true
odt = 1979-05-27T07:32:00-08:00
ldt = 1979-05-27 07:32:00.5
ld = 1979-05-27
lt = 07:32:00
arr = [1, "two"]
inl = { x = 1 }
dot.x = 1
[std]
[[aot]]
)");
  // The streamed message is only evaluated when the assertion fails, that is when parsing produced
  // an error.
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const toml::Table& root = doc->root();
  struct Expect {
    const char* key;
    const char* type;
  };
  // Each key is checked for presence before type_name is called, and ASSERT stops the test, so a
  // missing key never leads to a null dereference.
  for (auto [key, type] :
       {Expect{"s", "string"}, Expect{"i", "integer"}, Expect{"f", "float"}, Expect{"b", "boolean"},
        Expect{"odt", "offset date-time"}, Expect{"ldt", "local date-time"}, Expect{"ld", "local date"},
        Expect{"lt", "local time"}, Expect{"arr", "array"}, Expect{"inl", "inline table"}, Expect{"dot", "table"},
        Expect{"std", "table"}, Expect{"aot", "array of tables"}}) {
    ASSERT_NE(root.get(key), nullptr) << key;
    EXPECT_EQ(root.get(key)->type_name(), type) << key;
  }
  // Values are read by meaning, not text: 0x10 gives 16, 1e3 gives 1000.0, the -08:00 offset gives
  // -480 minutes and the .5 fraction gives 500'000'000 nanoseconds.
  EXPECT_EQ(*root.get("i")->as_value()->as_integer(), 16);
  EXPECT_EQ(*root.get("f")->as_value()->as_float(), 1000.0);
  EXPECT_EQ(root.get("odt")->as_value()->as_datetime()->offset_minutes, -480);
  EXPECT_EQ(root.get("ldt")->as_value()->as_datetime()->time->nanosecond, 500'000'000U);
  EXPECT_TRUE(root.get("inl")->is_table_like());
  EXPECT_FALSE(root.get("arr")->is_table_like());
  // dot.x creates "dot" as a table defined by dotted keys, which is_dotted tells apart from a
  // header table such as std.
  EXPECT_TRUE(root.get("dot")->as_table()->is_dotted());
  EXPECT_EQ(root.get("aot")->as_array_of_tables()->size(), 1U);
}

TEST(TomlRead, StringsDecodeWhileTheRawTextStays) {
  auto doc = toml::parse(
      "a = \"tab\\there \\u00e9\"\nb = '''\nC:\\new\\table'''\nc = \"\"\"\\\n   joined \\\n   line\"\"\"\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const toml::Value& a = *doc->root().get("a")->as_value();
  EXPECT_EQ(*a.as_string(), "tab\there \xC3\xA9");
  // raw() keeps the source spelling, quotes and escapes included, while as_string gives the
  // decoded text.
  EXPECT_EQ(*a.raw(), "\"tab\\there \\u00e9\"");
  EXPECT_EQ(*doc->root().find_string({"b"}), "C:\\new\\table");
  EXPECT_EQ(*doc->root().find_string({"c"}), "joined line");
}

TEST(TomlRead, HeadersAloneMakeImplicitTables) {
  auto doc = toml::parse("[a.b.c]\n[a]\nb.d = 1\n[x.y]\n");
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const toml::Table& a = *doc->root().get("a")->as_table();
  EXPECT_FALSE(a.is_implicit());  // defined by its own header, after its sub-table
  // a.b was only named by [a.b.c]; the dotted key under [a] then defined it.
  EXPECT_TRUE(a.get("b")->as_table()->is_dotted());
  // x is only named as a parent by [x.y], so it stays implicit.
  EXPECT_TRUE(doc->root().get("x")->as_table()->is_implicit());
  EXPECT_EQ(doc->root().find({"a", "b", "d"})->as_value()->as_integer(), 1);
  // find returns nullptr both for an absent key and for a path that runs through a plain value
  // such as the integer a.b.d.
  EXPECT_EQ(doc->root().find({"a", "b", "c", "missing"}), nullptr);
  EXPECT_EQ(doc->root().find({"a", "b", "d", "deeper"}), nullptr);
}

// Large tables are looked up by an index rather than scanned.
TEST(TomlRead, LargeTablesFindEveryKeyAndRefuseDuplicates) {
  std::string text;
  // 300 header tables under t, each with one key, make 600 lines.
  for (int i = 0; i < 300; ++i) text += "[t.k" + std::to_string(i) + "]\nx = " + std::to_string(i) + "\n";
  auto doc = toml::parse(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  for (int i = 0; i < 300; ++i) {
    const toml::Item* x = doc->root().find({"t", "k" + std::to_string(i), "x"});
    ASSERT_NE(x, nullptr) << i;
    EXPECT_EQ(x->as_value()->as_integer(), i);
  }
  EXPECT_EQ(doc->root().find({"t", "k300"}), nullptr);
  // Rendering must reproduce the generated text exactly, not only answer the lookups.
  EXPECT_EQ(doc->to_string(), text);

  auto twice = toml::parse(text + "[t.k150]\n");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().message.find("'t.k150' is defined twice"), std::string::npos) << twice.error().message;

  std::string keys;
  for (int i = 0; i < 100; ++i) keys += "a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto duplicate = toml::parse(keys + "a57 = 1\n");
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().line, 101U);
  EXPECT_NE(duplicate.error().message.find("duplicate key 'a57'"), std::string::npos) << duplicate.error().message;
}

// Each parameter is a document whose layout must come back unchanged from to_string.
class RoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, RendersTheExactInput) {
  auto doc = toml::parse(GetParam());
  ASSERT_TRUE(doc.has_value()) << doc.error().message << " at " << doc.error().line << ":" << doc.error().column;
  EXPECT_EQ(doc->to_string(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Toml, RoundTrip,
                         testing::Values(
                             // Tables out of order, a super-table after its sub-tables, arrays of
                             // tables with sub-tables in between.
                             "[a.b]\nx = 1\n[other]\n[a.c]\n[a]\ny = 2\n[[p]]\n[p.q]\n[[p]]\n[p.q]\n",
                             // Dotted keys of one table interleaved with other keys, and a table
                             // under dotted keys defined by a header.
                             "a.x = 1\nb = 2\na.y = 3\n[t]\nd.e = 1\nf = 2\nd.g = 3\n[t.d.h]\n",
                             // Spacing inside headers and keys, quoted keys of every kind.
                             "[ a . \"b c\" . 'd' ]\n  \"k\" . 'l' . m   =   1   # c\n[[ arr ]]\t# tab\n",
                             // Comments and line ends inside arrays; an empty inline table with spaces.
                             "a = [ # open\n  1,  # one\n\n  2 , # two\n  # last\n]\nb = [ ]\nc = {  }\nd = [1,2,]\n",
                             // BOM, CRLF, whitespace-only lines, no line end at the very end.
                             "\xEF\xBB\xBF# c\r\n  \r\n[t]\r\n\tk = 'v'\r\n# end",
                             // One table named in several spellings and spacings: every header
                             // and dotted key keeps its own.
                             "[a.b]\n[\"a\".c]\n[ a . d ]\n['a'.e]\n[f]\ng.h = 1\n\"g\".i = 2\n g . j = 3\n"
                             "k = {l.m = 1, \"l\" . n = 2}\n",
                             // Every string kind, with CRLF inside a multi-line string.
                             "a = \"x\"\nb = 'y'\nc = \"\"\"\r\nl1\r\nl2\"\"\"\nd = '''q''''\ne = \"\"\"\"\"\"\"\n"));

}  // namespace
