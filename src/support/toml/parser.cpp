/*
 * Parses TOML text into a Document that keeps the source's spacing, comments, key spellings and
 * line ends, so rendering can write it back. parse_document reads one line at a time, sending
 * headers to open_table and key/value lines to insert_leaf; both file tables and entries into the
 * tree. The Parser shares one cursor (pos_), one error (error_, set by fail), and the scratch
 * vectors path_ and tree_, which are reused for each line. next_position_ numbers every header and
 * entry in source order. Every failure returns false or nullptr back up to run, which turns error_
 * into the unexpected result.
 */
#include "support/toml/parser.h"

namespace quillfen::toml {

// Each call builds a fresh Parser, so no cursor, error or position numbering carries over from one
// document to the next.
std::expected<Document, ParseError> parse(std::string_view text) { return detail::Parser(text).run(); }

}  // namespace quillfen::toml

namespace quillfen::toml::detail {

namespace {

// Deep enough for any real document, shallow enough to keep the recursion
// (here, in rendering and in destruction) well inside the stack.
constexpr std::size_t kMaxDepth = 128;

// `prefix` and the first `count` names of `path`, joined by dots: a table's
// name for messages, built only when one is due.
std::string dotted_name(std::string_view prefix, const std::vector<Key>& path, std::size_t count) {
  // Example: prefix "a", path [b, c, d] and count 2 give "a.b.c". With an empty prefix no leading
  // dot is written.
  std::string name(prefix);
  for (std::size_t i = 0; i < count; ++i) {
    if (!name.empty()) name += '.';
    name += path[i].name();
  }
  return name;
}

// How many key/value lines follow, up to the next header: what a table just
// opened will likely hold. Lines of multi-line values count too, so it is
// capped.
std::size_t key_lines_ahead(std::string_view text) {
  // The cap keeps the reserve that follows small. The count is only an estimate: a line inside a
  // multi-line string that starts with '[' ends the count early.
  constexpr std::size_t kCap = 256;
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size() && count < kCap) {
    std::size_t first = text.find_first_not_of(" \t", at);
    if (first == std::string_view::npos) break;
    char c = text[first];
    if (c == '[') break;
    // Example: "x = 1\n# c\n\ny = 2\n[t]" counts 2. The comment line and the blank line are
    // skipped, and '[' stops the scan.
    if (c != '#' && c != '\n' && c != '\r') ++count;
    std::size_t lf = text.find('\n', first);
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }
  return count;
}

LineEnd line_end_of(std::string_view text) {
  // The slice handed in is the one newline_length measured: empty means no line end, 2 bytes means
  // CRLF, and 1 byte means LF.
  if (text.empty()) return LineEnd::None;
  return text.size() == 2 ? LineEnd::CrLf : LineEnd::Lf;
}

}  // namespace

bool Parser::same_as_filed(const Key& written, const Key& filed) {
  // Returns true only when the written key has no spacing around it, has the same spelling, and,
  // for Verbatim keys, has the same raw source text. A true result lets a header or a dotted line
  // be rebuilt from the tree keys alone.
  if (written.decor_.prefix_.view().size() + written.decor_.suffix_.view().size() != 0) return false;
  if (written.spelling_ != filed.spelling_) return false;
  return written.spelling_ != Spelling::Verbatim || written.raw_.view() == filed.raw_.view();
}

// The key a table is filed under: the spelling stays, so a header made up
// later for it reads like the source; the spacing belongs to the line. The
// name is taken from `written`.
Key Parser::tree_key(Key& written) {
  // The name is moved out, so `written` is left without one. open_table's and insert_leaf's
  // callers copy the names back from the tree keys before they keep the written keys.
  Key key(std::move(written.name_));
  key.spelling_ = written.spelling_;
  key.raw_ = written.raw_;
  return key;
}

std::expected<Document, ParseError> Parser::run() {
  Document doc;
  // A parse that fails has always set error_.
  if (!parse_document(doc)) return std::unexpected(std::move(*error_));  // NOLINT(bugprone-unchecked-optional-access)
  return doc;
}

bool Parser::take_position(Position& out) {
  // Positions rise by one for each header and each entry. Parsing fails before it would hand out
  // kNoPosition, so that value never marks a parsed item.
  if (next_position_ == kNoPosition) return fail("the document has too many lines");
  out = next_position_++;
  return true;
}

bool Parser::parse_document(Document& doc) {
  if (!check_encoding()) return false;
  doc.source_size_ = src_.size();
  // The byte-order mark is skipped and recorded so that rendering can write it back.
  if (looking_at("\xEF\xBB\xBF")) {
    doc.bom_ = true;
    pos_ = 3;
  }
  // The newline style comes from the first line end only. Example: "a=1\r\nb=2\n" uses "\r\n" for
  // the lines the renderer adds.
  if (std::size_t lf = src_.find('\n'); lf != std::string_view::npos && lf > 0 && src_[lf - 1] == '\r')
    doc.newline_ = "\r\n";

  // Key/value lines before any header go to the root table.
  Table* current = &doc.root_;
  std::string current_name;  // for messages
  for (;;) {
    std::string_view prefix;
    // Spaces, comments and blank lines before a line become that line's prefix. At the end of the
    // input they are kept as the document's trailing text.
    if (!take_trivia(prefix)) return false;
    if (at_end()) {
      doc.trailing_ = std::string(prefix);
      return true;
    }
    std::size_t at = pos_;
    path_.clear();
    if (peek() == '[') {
      ++pos_;
      bool array = peek() == '[';
      if (array) ++pos_;
      // The spaces after the opening bracket become the prefix of the first key.
      if (!parse_key_path(path_, take_spaces())) return false;
      // For "[[a]" the second check catches the missing second bracket.
      if (peek() != ']' || (array && peek(1) != ']'))
        return fail(array ? "expected ']]' to close the table header" : "expected ']' to close the table header");
      pos_ += array ? 2 : 1;
      std::string_view suffix;
      LineEnd line_end = LineEnd::None;
      if (!parse_line_end(suffix, line_end, "the table header")) return false;
      Table* table = open_table(doc.root_, path_, array, at, tree_);
      if (table == nullptr) return false;
      table->entries_.reserve(table->entries_.size() + key_lines_ahead(src_.substr(pos_)));
      table->decor_.prefix_.set(prefix);
      table->decor_.suffix_.set(suffix);
      bool as_filed = true;
      // tree_ holds one tree key per header key, so the two are compared level by level.
      for (std::size_t i = 0; i < path_.size() && as_filed; ++i) as_filed = same_as_filed(path_[i], *tree_[i]);
      if (!as_filed) {
        // open_table took the names of the keys it filed new tables under.
        for (std::size_t i = 0; i < path_.size(); ++i) path_[i].name_ = tree_[i]->name_;
        table->header_ = Box<std::vector<Key>>(std::move(path_));
      }
      table->header_line_end_ = line_end;
      if (!take_position(table->position_)) return false;
      current = table;
      // The message name is built from the filed names, because the names in path_ may have been
      // moved out by tree_key.
      current_name.clear();
      for (const Key* key : tree_) {
        if (!current_name.empty()) current_name += '.';
        current_name += key->name();
      }
    } else {
      // The line's leading trivia becomes the first key's prefix.
      if (!parse_key_path(path_, prefix)) return false;
      if (peek() != '=') return fail("expected '=' after the key");
      ++pos_;
      // The spaces after '=' become the value's prefix.
      std::string_view before = take_spaces();
      Value value;
      if (!parse_value(value, 0)) return false;
      value.decor_.prefix_.set(before);
      std::string_view suffix;
      LineEnd line_end = LineEnd::None;
      if (!parse_line_end(suffix, line_end, "the value")) return false;
      value.decor_.suffix_.set(suffix);
      // `at` is the start of the line, so errors about the key point there and not at the value.
      Entry* entry = insert_leaf(*current, current_name, path_, std::move(value), at);
      if (entry == nullptr) return false;
      entry->line_end_ = line_end;
    }
  }
}

bool Parser::parse_key_path(std::vector<Key>& path, std::string_view first_prefix) {
  for (bool first = true;; first = false) {
    // The limit counts every part already in `path`. Callers clear `path` first, so the count
    // covers one key path.
    if (path.size() == kMaxDepth) return fail("key has too many dotted parts");
    Key& key = path.emplace_back("");
    // Example: "a . b" gives key a with suffix " " and key b with prefix " ".
    key.decor_.prefix_.set(first ? first_prefix : take_spaces());
    if (!parse_key_segment(key)) return false;
    key.decor_.suffix_.set(take_spaces());
    if (peek() != '.') return true;
    ++pos_;
  }
}

bool Parser::parse_line_end(std::string_view& suffix, LineEnd& line_end, std::string_view after) {
  std::size_t start = pos_;
  take_spaces();
  // The suffix covers trailing spaces and an optional comment, up to but not including the line
  // end.
  if (peek() == '#' && !take_comment()) return false;
  suffix = src_.substr(start, pos_ - start);
  if (at_end()) {
    line_end = LineEnd::None;
    return true;
  }
  if (std::size_t n = newline_length()) {
    line_end = line_end_of(src_.substr(pos_, n));
    pos_ += n;
    return true;
  }
  // A lone CR is reported on its own, because only CRLF counts as a line end.
  if (peek() == '\r') return fail("carriage return not followed by a line feed");
  return fail("expected the end of the line after " + std::string(after));
}

bool Parser::parse_value(Value& out, int depth) {
  // depth counts arrays, inline tables and inline dotted keys. Refusing to go past kMaxDepth
  // bounds the recursion.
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
  // Four digits and a '-' (as in 1979-05-27) start a date, and two digits and a ':' (as in
  // 07:32:00) start a time. Any other run of digits is read as a number.
  bool date = is_digit(c) && is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-';
  bool time = is_digit(c) && is_digit(peek(1)) && peek(2) == ':';
  if (date || time) return parse_datetime(out);
  // 'i' and 'n' lead to parse_number so that inf and nan are read there.
  if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return parse_number(out);
  // A line end or a comment here means the value is missing, so it gets its own message.
  if (at_end() || newline_length() != 0 || c == '#') return fail("expected a value before the end of the line");
  return fail("expected a value");
}

bool Parser::parse_array(Value& out, int depth) {
  std::size_t open = pos_;
  ++pos_;
  Array array;
  for (;;) {
    std::string_view before;
    // Trivia between elements may span lines and hold comments. Before a value it becomes that
    // value's prefix, and before ']' it becomes the array's trailing text.
    if (!take_trivia(before)) return false;
    if (peek() == ']') {
      ++pos_;
      array.trailing_.set(before);
      // When ']' follows a value directly, the code below handles it, and the spacing stays in
      // that value's suffix.
      array.trailing_comma_ = !array.values_.empty();  // only reached right after a comma then
      break;
    }
    // Unterminated arrays are reported at the opening bracket.
    if (at_end()) return fail_at(open, "unterminated array");
    if (array.values_.empty()) array.values_.reserve(4);  // most arrays are short
    Value value;
    if (!parse_value(value, depth + 1)) return false;
    value.decor_.prefix_.set(before);
    std::string_view after;
    if (!take_trivia(after)) return false;
    value.decor_.suffix_.set(after);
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
  out.data_ = Box<Array>(std::move(array));
  // check_value_end runs only after the closing bracket.
  return check_value_end();
}

bool Parser::parse_inline_table(Value& out, int depth) {
  std::size_t open = pos_;
  ++pos_;
  Table table;
  std::string_view before = take_spaces();
  // The spacing of an empty "{ }" is kept as the preamble, since no key can hold it.
  if (peek() == '}') {
    ++pos_;
    table.preamble_.set(before);
  } else {
    // The line's key path is taken; the keys in here have their own.
    std::vector<Key> path;
    for (;;) {
      std::size_t at = pos_;
      // A newline is rejected before the key and again after each value, because inline tables
      // must stay on one line.
      if (newline_length() != 0 || peek() == '\r') return fail("line break in an inline table");
      path.clear();
      if (!parse_key_path(path, before)) return false;
      if (peek() != '=') return fail("expected '=' after the key");
      ++pos_;
      std::string_view value_before = take_spaces();
      Value value;
      // Dotted keys nest as deep as brackets do.
      if (!parse_value(value, depth + static_cast<int>(path.size()))) return false;
      value.decor_.prefix_.set(value_before);
      value.decor_.suffix_.set(take_spaces());
      // An empty name makes messages name keys relative to the inline table. insert_leaf also
      // reuses tree_ as scratch, which is safe here because parse_document has already finished
      // with tree_ for the line.
      if (insert_leaf(table, "", path, std::move(value), at) == nullptr) return false;
      if (peek() == ',') {
        ++pos_;
        before = take_spaces();
        // The comma must be followed by another key; a comma right before '}' is an error.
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
  out.data_ = Box<Table>(std::move(table));
  return check_value_end();
}

Entry* Parser::insert_leaf(Table& table, std::string_view name, std::vector<Key>& path, Value value, std::size_t at) {
  // Walks all keys but the last one. A missing table is created as a dotted table, and an existing
  // table is reused only if dotted keys may extend it. The last key must be new in its table.
  // Example: "a.b = 1" then "a.c = 2" reuses a, but a second "a.b = 2" is a duplicate.
  Table* t = &table;
  bool as_filed = true;
  std::vector<const Key*>& filed = tree_;
  filed.clear();
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Entry* e = t->find_entry(path[i].name());
    if (e == nullptr) {
      Table child;
      child.dotted_ = true;
      // A new table's tree key is made from this same key, so only the key's spacing can make it
      // differ.
      as_filed = as_filed && same_as_filed(path[i], path[i]);
      e = &t->append(tree_key(path[i]), Item(std::move(child)));
      filed.push_back(&e->key_);
      t = e->item_.as_table();
      continue;
    }
    as_filed = as_filed && same_as_filed(path[i], e->key_);
    filed.push_back(&e->key_);
    Table* child = e->item_.as_table();
    if (child == nullptr) {
      std::string full = dotted_name(name, path, i + 1);
      fail_at(at, e->item_.is_array_of_tables() ? "dotted keys cannot add to the array of tables '" + full + "'"
                                                : "'" + full + "' already holds " + with_article(e->item_.type_name()) +
                                                      ", which dotted keys cannot extend");
      return nullptr;
    }
    if (!child->dotted_) {
      // A table only named on the way to a header's table may still be
      // defined by dotted keys; one with a header of its own may not.
      if (!child->implicit_) {
        fail_at(at, "table '" + dotted_name(name, path, i + 1) +
                        "' has its own header; dotted keys elsewhere cannot add to it");
        return nullptr;
      }
      // A table first created only as part of a header's path becomes dotted. A later header
      // naming it is then refused at open_table's dotted check.
      child->implicit_ = false;
      child->dotted_ = true;
    }
    t = child;
  }
  if (t->find_entry(path.back().name()) != nullptr) {
    fail_at(at, "duplicate key '" + dotted_name(name, path, path.size()) + "'");
    return nullptr;
  }
  // The last key, with its spacing, is moved into the entry. Popping it leaves only the dotted
  // parts in `path`.
  Entry& entry = t->append(std::move(path.back()), Item(std::move(value)));
  path.pop_back();
  if (!as_filed) {
    // tree_key took the names of the keys it filed new tables under.
    for (std::size_t i = 0; i < path.size(); ++i) path[i].name_ = filed[i]->name_;
    entry.dotted_ = Box<std::vector<Key>>(std::move(path));
  }
  // The position is taken only after the entry is filed. A failure here still leaves the entry in
  // the table, but the parse as a whole fails.
  if (!take_position(entry.position_)) return nullptr;
  return &entry;
}

Table* Parser::open_table(Table& root, std::vector<Key>& path, bool array, std::size_t at,
                          std::vector<const Key*>& tree) {
  // Walks the header's keys from the root. A missing table along the way is created as implicit,
  // so a header for it may come later.
  Table* t = &root;
  tree.clear();
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Entry* e = t->find_entry(path[i].name());
    if (e == nullptr) {
      Table child;
      child.implicit_ = true;
      e = &t->append(tree_key(path[i]), Item(std::move(child)));
      t = e->item_.as_table();
    } else if (Table* child = e->item_.as_table()) {
      t = child;
    } else if (ArrayOfTables* tables = e->item_.as_array_of_tables()) {
      // Example: after "[[fruit]]", "[fruit.variety]" goes into the latest fruit element.
      t = &tables->tables_.back();  // headers below an array of tables go to its last element
    } else {
      fail_at(at, "'" + dotted_name("", path, i + 1) + "' already holds " + with_article(e->item_.type_name()) +
                      ", not a table");
      return nullptr;
    }
    // tree receives one key per header key, including the last one (pushed below).
    tree.push_back(&e->key_);
  }
  const std::string& last = path.back().name();
  Entry* e = t->find_entry(last);
  auto failure = [&](std::string message) -> Table* {
    fail_at(at, std::move(message));
    return nullptr;
  };
  Table* opened = nullptr;
  if (!array) {
    // For "[x]": a new table is created, or an implicit one is reopened and marked as defined.
    // Example: "[a.b]" then "[a]" is accepted, but a second "[a]" is "defined twice".
    if (e == nullptr) {
      e = &t->append(tree_key(path.back()), Item(Table()));
      opened = e->item_.as_table();
    } else if (Table* existing = e->item_.as_table()) {
      if (existing->dotted_)
        return failure("table '" + dotted_name("", path, path.size()) +
                       "' was defined by dotted keys and cannot have a header");
      if (!existing->implicit_) return failure("table '" + dotted_name("", path, path.size()) + "' is defined twice");
      existing->implicit_ = false;
      opened = existing;
    } else {
      return failure("'" + dotted_name("", path, path.size()) + "' already holds " +
                     with_article(e->item_.type_name()) + ", not a table");
    }
  } else if (e == nullptr) {
    ArrayOfTables tables;
    // A new array of tables starts with one element, so the back() calls here and at the
    // array-of-tables step above always find an element.
    tables.tables_.emplace_back();
    e = &t->append(tree_key(path.back()), Item(std::move(tables)));
    opened = &e->item_.as_array_of_tables()->tables_.back();
  } else if (ArrayOfTables* tables = e->item_.as_array_of_tables()) {
    opened = &tables->tables_.emplace_back();
  } else {
    return failure("'" + dotted_name("", path, path.size()) + "' already holds " + with_article(e->item_.type_name()) +
                   ", not an array of tables");
  }
  tree.push_back(&e->key_);
  return opened;
}

}  // namespace quillfen::toml::detail
