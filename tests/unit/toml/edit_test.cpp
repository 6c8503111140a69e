// Edits on parsed documents: what is given, what is done, what is printed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/toml/toml.h"

namespace {

namespace toml = quillfen::toml;

// Gets or creates the table at key, recording a failure on refusal. The dereference runs either
// way, so the cases pass only keys that hold or can take a table.
toml::Table& table_at(toml::Table& parent, std::string_view key) {
  auto table = parent.get_or_insert_table(key);
  EXPECT_TRUE(table.has_value()) << table.error().message;
  return **table;
}

struct EditCase {
  const char* name;
  std::string given;
  std::function<void(toml::Document&)> edit;
  std::string prints;
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class Edits : public testing::TestWithParam<EditCase> {};

// Besides matching the expected text, the output must parse and print unchanged, so each edit
// leaves text the parser reads back as the same document.
TEST_P(Edits, PrintTheExpectedText) {
  auto doc = toml::parse(GetParam().given);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  GetParam().edit(*doc);
  std::string out = doc->to_string();
  EXPECT_EQ(out, GetParam().prints);
  // What was printed must read back, and print the same again.
  auto again = toml::parse(out);
  ASSERT_TRUE(again.has_value()) << again.error().message << " at " << again.error().line << ":"
                                 << again.error().column;
  EXPECT_EQ(again->to_string(), out);
}

const EditCase kEditCases[] = {
    {"ReplacedValueKeepsSpacingAndComment", "model   =   \"o3\"   # the default\nother = 1\n",
     [](toml::Document& d) { d.root().set("model", "gpt-5"); }, "model   =   \"gpt-5\"   # the default\nother = 1\n"},
    {"ReplacedValueKeepsItsPlaceAmongKeys", "a = 1\nb = 2\nc = 3\n",
     [](toml::Document& d) { d.root().set("b", "two"); }, "a = 1\nb = \"two\"\nc = 3\n"},
    {"ReplacedValueInTableKeepsQuotedKey", "[t]\n'quoted key' = true # keep\n",
     [](toml::Document& d) { table_at(d.root(), "t").set("quoted key", false); }, "[t]\n'quoted key' = false # keep\n"},
    {"NewRootKeyGoesBeforeTheFirstTable", "a = 1\n\n[t]\nx = 1\n", [](toml::Document& d) { d.root().set("b", 2); },
     "a = 1\nb = 2\n\n[t]\nx = 1\n"},
    {"NewRootKeyInDocumentOfOnlyTables", "[t]\nx = 1\n", [](toml::Document& d) { d.root().set("model", "m"); },
     "model = \"m\"\n\n[t]\nx = 1\n"},
    {"NewRootKeyGoesBelowTheOpeningCommentBlock", "# my Codex settings\n\n# features I use\n[features]\nx = true\n",
     [](toml::Document& d) { d.root().set("model", "m"); },
     "# my Codex settings\n\nmodel = \"m\"\n\n# features I use\n[features]\nx = true\n"},
    {"NewRootKeyAfterAFileOfOnlyComments", "# nothing set yet", [](toml::Document& d) { d.root().set("model", "m"); },
     "# nothing set yet\nmodel = \"m\"\n"},
    {"NewKeyEndsAnUnterminatedLastLine", "model = \"a\"",
     [](toml::Document& d) { d.root().set("model_provider", "b"); }, "model = \"a\"\nmodel_provider = \"b\"\n"},
    {"NewKeyEndsAnUnterminatedHeaderLine", "[windows]",
     [](toml::Document& d) { table_at(d.root(), "windows").set("sandbox", "elevated"); },
     "[windows]\nsandbox = \"elevated\"\n"},
    {"NewKeyGoesBeforeTheNextTablesComment", "[a]\nx = 1\n\n# about b\n[b]\ny = 2\n",
     [](toml::Document& d) { table_at(d.root(), "a").set("z", 3); }, "[a]\nx = 1\nz = 3\n\n# about b\n[b]\ny = 2\n"},
    {"NewKeyInTableBeforeItsSubTables", "[a]\nx = 1\n[a.sub]\ny = 2\n",
     [](toml::Document& d) { table_at(d.root(), "a").set("z", 3); }, "[a]\nx = 1\nz = 3\n[a.sub]\ny = 2\n"},
    {"NewKeysFollowTheDocumentsCrlf", "a = 1\r\n\r\n[t]\r\nx = 1\r\n",
     [](toml::Document& d) {
       // u is implicit, so only [u.v] gets a header. Every added line, blank lines included, uses
       // CR LF.
       d.root().set("b", 2);
       table_at(d.root(), "t").set("y", 2);
       toml::Table& u = table_at(d.root(), "u");
       u.set_implicit(true);
       table_at(u, "v").set("z", 3);
     },
     "a = 1\r\nb = 2\r\n\r\n[t]\r\nx = 1\r\ny = 2\r\n\r\n[u.v]\r\nz = 3\r\n"},
    {"NewTableGoesAfterTheLastTable", "[a]\nx = 1\n\n[b]\ny = 2\n",
     [](toml::Document& d) { table_at(d.root(), "c").set("z", 3); }, "[a]\nx = 1\n\n[b]\ny = 2\n\n[c]\nz = 3\n"},
    {"NewTableAfterTrailingComments", "[a]\nx = 1\n# y = 2\n",
     [](toml::Document& d) { table_at(d.root(), "c").set("z", 3); }, "[a]\nx = 1\n# y = 2\n\n[c]\nz = 3\n"},
    {"NewSubTableOfImplicitTableGetsDottedHeader", "[model_providers.openai]\nname = \"OpenAI\"\n",
     [](toml::Document& d) {
       // Because model_providers is implicit, no [model_providers] header is printed; newapi gets
       // its own dotted header.
       toml::Table& providers = table_at(d.root(), "model_providers");
       providers.set_implicit(true);
       table_at(providers, "newapi").set("name", "New API");
     },
     "[model_providers.openai]\nname = \"OpenAI\"\n\n[model_providers.newapi]\nname = \"New API\"\n"},
    {"ImplicitTableWithKeysStillGetsItsHeader", "",
     [](toml::Document& d) {
       // Marked implicit but holding its own key, t still needs and gets a header.
       toml::Table& t = table_at(d.root(), "t");
       t.set_implicit(true);
       t.set("k", 1);
     },
     "[t]\nk = 1\n"},
    {"ParsedHeaderOfATableMarkedImplicitStays", "# providers\n[model_providers]\n",
     [](toml::Document& d) {
       // A header already in the parsed text is kept even though the table is now marked implicit.
       toml::Table& providers = table_at(d.root(), "model_providers");
       providers.set_implicit(true);
       table_at(providers, "newapi").set("name", "n");
     },
     "# providers\n[model_providers]\n\n[model_providers.newapi]\nname = \"n\"\n"},
    {"NewKeyInDottedTableIsWrittenDotted", "a.b = 1\nc = 2\n",
     [](toml::Document& d) { table_at(d.root(), "a").set("d", 3); }, "a.b = 1\nc = 2\na.d = 3\n"},
    {"InterleavedDottedKeysKeepTheirOrder", "a.x = 1\nb = 2\na.y = 3\n",
     [](toml::Document& d) { table_at(d.root(), "a").set("x", 9); }, "a.x = 9\nb = 2\na.y = 3\n"},
    {"SubTableOfArrayElementStaysWithTheElement", "[[a]]\nx = 1\n[[a]]\nx = 2\n",
     [](toml::Document& d) {
       // The sub-table prints right after the first element, before the second [[a]], since after
       // it a.sub would belong to the second element.
       toml::Table& first = (*d.root().get("a")->as_array_of_tables())[0];
       table_at(first, "sub").set("k", 1);
     },
     "[[a]]\nx = 1\n\n[a.sub]\nk = 1\n[[a]]\nx = 2\n"},
    {"ReplacedContentsKeepHeaderAndNeighbours", "# p\n[p]\n# old keys\nx = 1\ny = 2\n\n[q]\nz = 3\n",
     [](toml::Document& d) {
       // replace_contents drops the old keys and their comment but keeps the header, the comment
       // above it and the blank line before [q]. New keys print in insertion order.
       toml::Table fresh;
       fresh.set("b", "second in name order, first here");
       fresh.set("a", 1);
       table_at(d.root(), "p").replace_contents(std::move(fresh));
     },
     "# p\n[p]\nb = \"second in name order, first here\"\na = 1\n\n[q]\nz = 3\n"},
    {"StringsAreEscaped", "",
     [](toml::Document& d) { d.root().set("s", "quote \" backslash \\ tab\t line\n bell\x07 caf\xC3\xA9"); },
     "s = \"quote \\\" backslash \\\\ tab\\t line\\n bell\\u0007 caf\xC3\xA9\"\n"},
    {"KeysThatAreNotBareAreQuoted", "",
     [](toml::Document& d) {
       // Keys of letters, digits, - and _ stay bare. Others are quoted, including the empty key. A
       // dot inside a table name is quoted as part of one key, not split.
       d.root().set("plain-key_1", 1);
       d.root().set("with space", 2);
       d.root().set("", 3);
       table_at(d.root(), "a.b").set("k", 4);
     },
     "plain-key_1 = 1\n\"with space\" = 2\n\"\" = 3\n\n[\"a.b\"]\nk = 4\n"},
    {"ValueReplacesATable", "t.x = 1\nu = 2\n", [](toml::Document& d) { d.root().set("t", true); },
     "u = 2\nt = true\n"},
};

// Shared name function for the parameterised suites in this file.
template <typename T>
std::string case_name(const testing::TestParamInfo<T>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Toml, Edits, testing::ValuesIn(kEditCases), case_name<EditCase>);

struct RefusalCase {
  const char* name;
  std::string given;
  toml::ItemKind found;
  std::optional<toml::ValueKind> found_value;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TableRefusals : public testing::TestWithParam<RefusalCase> {};

// get_or_insert_table must refuse a key holding a value or an array of tables. It must report what
// it found and the key in quotes, and leave the printed document exactly as given.
TEST_P(TableRefusals, LeaveTheDocumentAlone) {
  auto doc = toml::parse(GetParam().given);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  auto table = doc->root().get_or_insert_table("t");
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error().found, GetParam().found);
  EXPECT_EQ(table.error().found_value, GetParam().found_value);
  EXPECT_NE(table.error().message.find("'t'"), std::string::npos) << table.error().message;
  EXPECT_EQ(doc->to_string(), GetParam().given);
}

const RefusalCase kRefusalCases[] = {
    {"InlineTable", "t = { x = 1 }\n", toml::ItemKind::Value, toml::ValueKind::InlineTable},
    {"Array", "t = [1, 2]\n", toml::ItemKind::Value, toml::ValueKind::Array},
    {"String", "t = \"x\"\n", toml::ItemKind::Value, toml::ValueKind::String},
    {"ArrayOfTables", "[[t]]\nx = 1\n", toml::ItemKind::ArrayOfTables, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Toml, TableRefusals, testing::ValuesIn(kRefusalCases), case_name<RefusalCase>);

// A table from a header, one implied only by [t.sub], and one from a dotted key must each be found
// rather than replaced. Finding them must add nothing to the printed text.
TEST(TomlTableEdits, GetOrInsertFindsExistingTablesOfEveryStandardKind) {
  for (const char* given : {"[t]\n", "[t.sub]\n", "t.x = 1\n"}) {
    auto doc = toml::parse(given);
    ASSERT_TRUE(doc.has_value());
    auto table = doc->root().get_or_insert_table("t");
    ASSERT_TRUE(table.has_value()) << given;
    EXPECT_EQ(*table, doc->root().get("t")->as_table()) << given;
    EXPECT_EQ(doc->to_string(), given);
  }
}

// 40 parsed keys and then 40 set in code, so lookups are checked on a large table after an
// in-place change, appends, a copy and replace_contents.
TEST(TomlTableEdits, LargeTablesKeepFindingTheirKeysThroughEdits) {
  std::string given;
  for (int i = 0; i < 40; ++i) given += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto doc = toml::parse(given);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  toml::Table& root = doc->root();
  root.set("k20", "twenty");  // in place
  for (int i = 40; i < 80; ++i) root.set("k" + std::to_string(i), i);
  EXPECT_EQ(root.size(), 80U);
  EXPECT_EQ(*root.find_string({"k20"}), "twenty");
  EXPECT_EQ(root.get("k79")->as_value()->as_integer(), 79);

  toml::Table copy = root;
  copy.set("k0", false);
  // set finds the copied k0 instead of adding another, so the count stays 80. The original's k0 is
  // untouched.
  EXPECT_EQ(copy.size(), 80U) << "the copy's index names the copy's entries";
  EXPECT_EQ(copy.get("k0")->as_value()->as_bool(), false);
  EXPECT_EQ(root.get("k0")->as_value()->as_integer(), 0);

  toml::Table fresh;
  for (int i = 0; i < 30; ++i) fresh.set("n" + std::to_string(i), i);
  // t is created here and filled with 30 keys. None of root's keys leak into it.
  table_at(root, "t").replace_contents(std::move(fresh));
  const toml::Table& t = *root.get("t")->as_table();
  EXPECT_EQ(t.get("n29")->as_value()->as_integer(), 29);
  EXPECT_EQ(t.get("k1"), nullptr);

  std::string prints = doc->to_string();
  // Parsed keys print in their original order, with k20 changed in place between k19 and k21.
  EXPECT_TRUE(prints.starts_with("k0 = 0\n")) << prints;
  EXPECT_NE(prints.find("\nk20 = \"twenty\"\nk21 = 21\n"), std::string::npos) << prints;
}

// A table built in code and inserted under an implicit mcp_servers prints as [mcp_servers.fs] with
// keys in insertion order. Backslashes in the basic string are doubled, and env, wrapped by
// Value::inline_table, prints inline.
TEST(TomlTableEdits, NewTablesBuiltInCodeRenderInTheirInsertionOrder) {
  toml::Document doc;
  toml::Table server;
  server.set("command", R"(C:\tools\npx.cmd)");
  toml::Array args;
  args.push_back("-y");
  args.push_back(2);
  server.set("args", args);
  toml::Table env;
  env.set("A", 1.5);
  env.set("B", false);
  server.set("env", toml::Value::inline_table(env));
  // Marked implicit before the insert, so no [mcp_servers] header is printed.
  table_at(doc.root(), "mcp_servers").set_implicit(true);
  table_at(doc.root(), "mcp_servers").insert("fs", server);
  EXPECT_EQ(doc.to_string(),
            "[mcp_servers.fs]\ncommand = \"C:\\\\tools\\\\npx.cmd\"\nargs = [\"-y\", 2]\n"
            "env = { A = 1.5, B = false }\n");
}

}  // namespace
