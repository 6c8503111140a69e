#include "support/toml/parser.h"

namespace quillfen::toml {

std::expected<Document, ParseError> parse(std::string_view text) { return detail::Parser(text).run(); }

}  // namespace quillfen::toml

namespace quillfen::toml::detail {

namespace {

// Deep enough for any real document, shallow enough to keep the recursion
// (here, in rendering and in destruction) well inside the stack.
constexpr std::size_t kMaxDepth = 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string join_name(const std::string& prefix, const Key& key) {
  return prefix.empty() ? key.name() : prefix + "." + key.name();
}

}  // namespace

// The key a table is filed under: the spelling stays, so a header made up
// later for it reads like the source; the spacing belongs to the line.
Key Parser::tree_key(const Key& written) {
  Key key(written.name());
  key.raw_ = written.raw_;
  return key;
}

std::expected<Document, ParseError> Parser::run() {
  Document doc;
  if (!parse_document(doc)) return std::unexpected(std::move(*error_));
  return doc;
}

bool Parser::parse_document(Document& doc) {
  if (!check_encoding()) return false;
  if (looking_at("\xEF\xBB\xBF")) {
    doc.bom_ = true;
    pos_ = 3;
  }
  if (std::size_t lf = src_.find('\n'); lf != std::string_view::npos && lf > 0 && src_[lf - 1] == '\r')
    doc.newline_ = "\r\n";

  Table* current = &doc.root_;
  std::string current_name;  // for messages
  for (;;) {
    std::string prefix;
    if (!take_trivia(prefix)) return false;
    if (at_end()) {
      doc.trailing_ = std::move(prefix);
      return true;
    }
    std::size_t at = pos_;
    if (peek() == '[') {
      ++pos_;
      bool array = peek() == '[';
      if (array) ++pos_;
      std::vector<Key> path;
      if (!parse_key_path(path, take_spaces())) return false;
      if (peek() != ']' || (array && peek(1) != ']'))
        return fail(array ? "expected ']]' to close the table header" : "expected ']' to close the table header");
      pos_ += array ? 2 : 1;
      std::string suffix;
      std::string line_end;
      if (!parse_line_end(suffix, line_end, "the table header")) return false;
      Table* table = open_table(doc.root_, path, array, at);
      if (table == nullptr) return false;
      table->decor_.prefix = std::move(prefix);
      table->decor_.suffix = std::move(suffix);
      table->header_ = std::move(path);
      table->header_line_end_ = std::move(line_end);
      table->position_ = next_position_++;
      current = table;
      current_name.clear();
      for (const Key& key : table->header_) current_name = join_name(current_name, key);
    } else {
      std::vector<Key> path;
      if (!parse_key_path(path, std::move(prefix))) return false;
      if (peek() != '=') return fail("expected '=' after the key");
      ++pos_;
      std::string before = take_spaces();
      Value value;
      if (!parse_value(value, 0)) return false;
      value.decor_.prefix = std::move(before);
      std::string suffix;
      std::string line_end;
      if (!parse_line_end(suffix, line_end, "the value")) return false;
      value.decor_.suffix = std::move(suffix);
      Entry* entry = insert_leaf(*current, current_name, path, std::move(value), at);
      if (entry == nullptr) return false;
      entry->line_end_ = std::move(line_end);
    }
  }
}

bool Parser::parse_key_path(std::vector<Key>& path, std::string first_prefix) {
  for (bool first = true;; first = false) {
    if (path.size() == kMaxDepth) return fail("key has too many dotted parts");
    Key key("");
    key.decor_.prefix = first ? std::move(first_prefix) : take_spaces();
    if (!parse_key_segment(key)) return false;
    key.decor_.suffix = take_spaces();
    path.push_back(std::move(key));
    if (peek() != '.') return true;
    ++pos_;
  }
}

bool Parser::parse_line_end(std::string& suffix, std::string& line_end, std::string_view after) {
  suffix = take_spaces();
  if (peek() == '#' && !take_comment(suffix)) return false;
  if (at_end()) return true;
  if (std::size_t n = newline_length()) {
    line_end = std::string(src_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  if (peek() == '\r') return fail("carriage return not followed by a line feed");
  return fail("expected the end of the line after " + std::string(after));
}

bool Parser::parse_value(Value& out, int depth) {
  if (static_cast<std::size_t>(depth) > kMaxDepth) return fail("values nested too deeply");
  char c = peek();
  switch (c) {
    case '"':
    case '\'': return parse_string(out);
    case 't':
    case 'f': return parse_bool(out);
    case '[': return parse_array(out, depth);
    case '{': return parse_inline_table(out, depth);
    default: break;
  }
  bool date = is_digit(c) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
  bool time = is_digit(c) && is_digit(peek(1)) && peek(2) == ':';
  if (date || time) return parse_datetime(out);
  if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return parse_number(out);
  if (at_end() || newline_length() != 0 || c == '#') return fail("expected a value before the end of the line");
  return fail("expected a value");
}

bool Parser::parse_array(Value& out, int depth) {
  std::size_t open = pos_;
  ++pos_;
  Array array;
  for (;;) {
    std::string before;
    if (!take_trivia(before)) return false;
    if (peek() == ']') {
      ++pos_;
      array.trailing_ = std::move(before);
      array.trailing_comma_ = !array.values_.empty();  // only reached right after a comma then
      break;
    }
    if (at_end()) return fail_at(open, "unterminated array");
    Value value;
    if (!parse_value(value, depth + 1)) return false;
    value.decor_.prefix = std::move(before);
    std::string after;
    if (!take_trivia(after)) return false;
    value.decor_.suffix = std::move(after);
    array.values_.push_back(std::move(value));
    if (peek() == ',') {
      ++pos_;
      continue;
    }
    if (peek() == ']') {
      ++pos_;
      break;
    }
    if (at_end()) return fail_at(open, "unterminated array");
    return fail("expected ',' or ']' in the array");
  }
  out.data_ = std::move(array);
  return check_value_end();
}

bool Parser::parse_inline_table(Value& out, int depth) {
  std::size_t open = pos_;
  ++pos_;
  Table table;
  std::string before = take_spaces();
  if (peek() == '}') {
    ++pos_;
    table.preamble_ = std::move(before);
  } else {
    for (;;) {
      std::size_t at = pos_;
      if (newline_length() != 0 || peek() == '\r') return fail("line break in an inline table");
      std::vector<Key> path;
      if (!parse_key_path(path, std::move(before))) return false;
      if (peek() != '=') return fail("expected '=' after the key");
      ++pos_;
      std::string value_before = take_spaces();
      Value value;
      // Dotted keys nest as deep as brackets do.
      if (!parse_value(value, depth + static_cast<int>(path.size()))) return false;
      value.decor_.prefix = std::move(value_before);
      value.decor_.suffix = take_spaces();
      if (insert_leaf(table, "", path, std::move(value), at) == nullptr) return false;
      if (peek() == ',') {
        ++pos_;
        before = take_spaces();
        if (peek() == '}') return fail("trailing comma in an inline table");
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        break;
      }
      if (newline_length() != 0 || peek() == '\r') return fail("line break in an inline table");
      if (at_end()) return fail_at(open, "unterminated inline table");
      return fail("expected ',' or '}' in the inline table");
    }
  }
  out.data_ = std::move(table);
  return check_value_end();
}

Entry* Parser::insert_leaf(Table& table, std::string name, std::vector<Key>& path, Value value, std::size_t at) {
  Table* t = &table;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    name = join_name(name, path[i]);
    Entry* e = t->find_entry(path[i].name());
    if (e == nullptr) {
      Table child;
      child.dotted_ = true;
      t->entries_.emplace_back(tree_key(path[i]), Item(std::move(child)));
      t = t->entries_.back().item_.as_table();
      continue;
    }
    Table* child = e->item_.as_table();
    if (child == nullptr) {
      fail_at(at, e->item_.is_array_of_tables() ? "dotted keys cannot add to the array of tables '" + name + "'"
                                                : "'" + name + "' already holds " + with_article(e->item_.type_name()) +
                                                      ", which dotted keys cannot extend");
      return nullptr;
    }
    if (!child->dotted_) {
      // A table only named on the way to a header's table may still be
      // defined by dotted keys; one with a header of its own may not.
      if (!child->implicit_) {
        fail_at(at, "table '" + name + "' has its own header; dotted keys elsewhere cannot add to it");
        return nullptr;
      }
      child->implicit_ = false;
      child->dotted_ = true;
    }
    t = child;
  }
  name = join_name(name, path.back());
  if (t->find_entry(path.back().name()) != nullptr) {
    fail_at(at, "duplicate key '" + name + "'");
    return nullptr;
  }
  Entry& entry = t->entries_.emplace_back(std::move(path.back()), Item(std::move(value)));
  path.pop_back();
  entry.dotted_ = std::move(path);
  entry.position_ = next_position_++;
  return &entry;
}

Table* Parser::open_table(Table& root, std::vector<Key>& path, bool array, std::size_t at) {
  Table* t = &root;
  std::string name;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    name = join_name(name, path[i]);
    Entry* e = t->find_entry(path[i].name());
    if (e == nullptr) {
      Table child;
      child.implicit_ = true;
      t->entries_.emplace_back(tree_key(path[i]), Item(std::move(child)));
      t = t->entries_.back().item_.as_table();
    } else if (Table* child = e->item_.as_table()) {
      t = child;
    } else if (ArrayOfTables* tables = e->item_.as_array_of_tables()) {
      t = &tables->tables_.back();  // headers below an array of tables go to its last element
    } else {
      fail_at(at, "'" + name + "' already holds " + with_article(e->item_.type_name()) + ", not a table");
      return nullptr;
    }
  }
  name = join_name(name, path.back());
  Entry* e = t->find_entry(path.back().name());
  if (!array) {
    if (e == nullptr) {
      t->entries_.emplace_back(tree_key(path.back()), Item(Table()));
      return t->entries_.back().item_.as_table();
    }
    if (Table* existing = e->item_.as_table()) {
      if (existing->dotted_) {
        fail_at(at, "table '" + name + "' was defined by dotted keys and cannot have a header");
        return nullptr;
      }
      if (!existing->implicit_) {
        fail_at(at, "table '" + name + "' is defined twice");
        return nullptr;
      }
      existing->implicit_ = false;
      return existing;
    }
    fail_at(at, "'" + name + "' already holds " + with_article(e->item_.type_name()) + ", not a table");
    return nullptr;
  }
  if (e == nullptr) {
    ArrayOfTables tables;
    tables.tables_.emplace_back();
    t->entries_.emplace_back(tree_key(path.back()), Item(std::move(tables)));
    return &t->entries_.back().item_.as_array_of_tables()->tables_.back();
  }
  if (ArrayOfTables* tables = e->item_.as_array_of_tables()) {
    tables->tables_.emplace_back();
    return &tables->tables_.back();
  }
  fail_at(at, "'" + name + "' already holds " + with_article(e->item_.type_name()) + ", not an array of tables");
  return nullptr;
}

}  // namespace quillfen::toml::detail
