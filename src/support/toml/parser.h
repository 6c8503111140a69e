// Internal to the TOML module: the parser shared by lexer.cpp (characters,
// trivia, keys and scalars) and parser.cpp (lines, tables, arrays).
#pragma once

#include "support/toml/toml.h"

namespace quillfen::toml::detail {

// Sequence numbers the parser hands out in source order; rendering sorts
// table headers and key/value lines by them.
using Position = std::uint64_t;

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
  std::string take_spaces();
  bool take_comment(std::string& out);
  // Spaces, comments and line ends, as between lines or array elements.
  bool take_trivia(std::string& out);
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

  // parser.cpp
  bool parse_document(Document& doc);
  bool parse_key_path(std::vector<Key>& path, std::string first_prefix);
  bool parse_value(Value& out, int depth);
  bool parse_array(Value& out, int depth);
  bool parse_inline_table(Value& out, int depth);
  bool parse_line_end(std::string& suffix, std::string& line_end, std::string_view after);
  // `name` is the table's dotted name, for messages.
  Entry* insert_leaf(Table& table, std::string name, std::vector<Key>& path, Value value, std::size_t at);
  Table* open_table(Table& root, std::vector<Key>& path, bool array, std::size_t at);
  static Key tree_key(const Key& written);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::optional<ParseError> error_;
  Position next_position_ = 0;
};

// Appends the UTF-8 encoding of a Unicode scalar value.
void append_utf8(std::string& out, std::uint32_t code_point);
// Offset of the first byte that is not part of valid UTF-8, or npos.
std::size_t find_invalid_utf8(std::string_view text);

// "a table", "an inline table": for messages.
inline std::string with_article(std::string_view noun) {
  bool vowel = !noun.empty() && std::string_view("aeiou").find(noun.front()) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(noun);
}

}  // namespace quillfen::toml::detail
