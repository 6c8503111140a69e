// Internal to the TOML module: the parser shared by lexer.cpp (characters,
// trivia, keys and scalars) and parser.cpp (lines, tables, arrays).
#pragma once

#include "support/text.h"
#include "support/toml/toml.h"

namespace quillfen::toml::detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : src_(text) {}
  std::expected<Document, ParseError> run();

 private:
  // lexer.cpp
  [[nodiscard]] bool at_end() const { return pos_ >= src_.size(); }
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }
  [[nodiscard]] bool looking_at(std::string_view s) const { return src_.substr(pos_).starts_with(s); }
  // Length of the line end at the cursor: 1 for LF, 2 for CRLF, 0 otherwise.
  [[nodiscard]] std::size_t newline_length() const;
  bool fail(std::string message) { return fail_at(pos_, std::move(message)); }
  bool fail_at(std::size_t offset, std::string message);
  bool check_encoding();
  std::string_view take_spaces();
  bool take_comment();
  // Spaces, comments and line ends, as between lines or array elements.
  bool take_trivia(std::string_view& out);
  bool parse_key_segment(Key& key);
  bool parse_string(Value& out);
  bool parse_basic(std::string& out, bool multiline);
  bool parse_literal(std::string& out, bool multiline);
  bool parse_escape(std::string& out, bool multiline);
  bool parse_bool(Value& out);
  bool parse_number(Value& out);
  bool parse_datetime(Value& out);
  bool parse_date(Date& date);
  bool parse_time(Time& time);
  bool parse_offset(int& minutes);
  bool read_digits(int count, int& value, std::string_view what);
  bool check_value_end();
  static void keep_spelling(Value& value, std::string_view raw);

  // parser.cpp
  bool parse_document(Document& doc);
  bool parse_key_path(std::vector<Key>& path, std::string_view first_prefix);
  bool parse_value(Value& out, int depth);
  bool parse_array(Value& out, int depth);
  bool parse_inline_table(Value& out, int depth);
  bool parse_line_end(std::string_view& suffix, LineEnd& line_end, std::string_view after);
  // `name` is the table's dotted name, for messages. Takes the keys out of `path`.
  Entry* insert_leaf(Table& table, std::string_view name, std::vector<Key>& path, Value value, std::size_t at);
  // `tree` receives the keys the table is filed under, from the root down.
  Table* open_table(Table& root, std::vector<Key>& path, bool array, std::size_t at, std::vector<const Key*>& tree);
  bool take_position(Position& out);
  static Key tree_key(Key& written);
  // A parsed key spelt as the tree key `filed` is, with no spacing of its
  // own: such keys need not be kept apart from the tree.
  static bool same_as_filed(const Key& written, const Key& filed);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::optional<ParseError> error_;
  Position next_position_ = 0;
  std::vector<Key> path_;  // the key path of the line being read
  std::vector<const Key*> tree_;
};

// The normal form of a scalar, as rendering writes values made in code.
void append_scalar(std::string& out, const Value& value);
void append_basic_string(std::string& out, std::string_view text);

using text::append_utf8;
// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t find_invalid_utf8(std::string_view text);

// "a table", "an inline table": for messages.
inline std::string with_article(std::string_view noun) {
  bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

}  // namespace quillfen::toml::detail
