/*
 * Writes a Document back as TOML text. It reproduces parsed spacing, comments, key spellings and
 * line ends, and places tables and keys that have no source position after or beside the parsed
 * ones. Renderer::run first collects every table that may get a header into sections_, storing
 * each key path as a run in keys_, and sorts the sections by position. It then writes the root's
 * key/value lines followed by each section. Leaves gathers one table's lines, including those
 * under dotted tables, as a temporary run at the end of leaves_ and keys_. Its destructor gives
 * that run back, so the runs of nested inline tables stack. append_scalar and append_basic_string
 * write values in their normal form.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "support/toml/parser.h"

namespace quillfen::toml::detail {

namespace {

// Tables and keys new to the document sort after the parsed ones.
constexpr Position kEnd = kNoPosition;

bool is_bare(std::string_view name) {
  // An empty name is not bare, so write_key quotes it.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void append_padded(std::string& out, long n, int width) {
  // Only the digits are padded and the sign goes first. Example: n = -5 with width 2 gives "-05".
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (n < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

std::string_view or_default(const Text& text, std::string_view fallback) {
  // A Text that is set but empty still wins over the fallback; only an unset one falls back.
  return text.has_value() ? text.view() : fallback;
}

// Start of the part of `prefix` after its last blank line (0 if it has none).
std::size_t after_last_blank_line(std::string_view prefix) {
  std::size_t split = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != '\n') continue;
    std::string_view line = prefix.substr(line_start, i - line_start);
    // A line of only spaces, tabs or CR counts as blank. Example: "# a\n\n# b\n" returns 5, so "#
    // a\n\n" stays above new root keys and "# b\n" stays with the header. A final part without
    // '\n' is never judged.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) split = i + 1;
    line_start = i + 1;
  }
  return split;
}

}  // namespace

void append_basic_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = find_invalid_utf8(text.substr(i));
    std::size_t end = bad == std::string_view::npos ? text.size() : i + bad;
    for (; i < end; ++i) {
      char c = text[i];
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (auto u = static_cast<unsigned char>(c); u < 0x20 || u == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
          } else {
            out += c;
          }
      }
    }
    if (bad == std::string_view::npos) break;
    out += "\\uFFFD";  // bytes that are not UTF-8 cannot be written in TOML
    i = end + 1;
  }
  out += '"';
}

namespace {

void append_datetime(std::string& out, const Datetime& dt) {
  // A value may be a date, a time, or both. The offset is written only when both are present.
  if (dt.date) {
    append_padded(out, dt.date->year, 4);
    out += '-';
    append_padded(out, dt.date->month, 2);
    out += '-';
    append_padded(out, dt.date->day, 2);
  }
  if (dt.date && dt.time) out += 'T';
  if (dt.time) {
    append_padded(out, dt.time->hour, 2);
    out += ':';
    append_padded(out, dt.time->minute, 2);
    out += ':';
    append_padded(out, dt.time->second, 2);
    if (dt.time->nanosecond != 0) {
      std::string fraction;
      append_padded(fraction, static_cast<long>(dt.time->nanosecond), 9);
      // nanosecond is nonzero here, so some digit is not '0'. Example: 500000000 pads to
      // "500000000", trims to "5" and is written ".5".
      fraction.erase(fraction.find_last_not_of('0') + 1);
      out += '.';
      out += fraction;
    }
  }
  if (dt.date && dt.time && dt.offset_minutes) {
    int minutes = *dt.offset_minutes;
    if (minutes == 0) {
      out += 'Z';
    } else {
      // Example: -330 minutes gives "-05:30". Zero is written as 'Z'.
      out += minutes < 0 ? '-' : '+';
      minutes = std::abs(minutes);
      append_padded(out, minutes / 60, 2);
      out += ':';
      append_padded(out, minutes % 60, 2);
    }
  }
}

void append_float(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
  } else if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
  } else {
    char buffer[64];
    // to_chars gives the shortest form that reads back to the same double.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    (void)ec;  // 64 characters always hold the shortest form
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    // A TOML float needs a '.' or an exponent. Example: 1 gives "1.0", while "1e+20" is kept as it
    // is.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

}  // namespace

void append_scalar(std::string& out, const Value& value) {
  // Only string, integer, float, boolean and date-time values are written. Anything else appends
  // nothing.
  if (const std::string* s = value.as_string()) {
    append_basic_string(out, *s);
  } else if (auto n = value.as_integer()) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *n);
    (void)ec;  // 24 characters hold every 64-bit integer
    out.append(buffer, end);
  } else if (auto x = value.as_float()) {
    append_float(out, *x);
  } else if (auto b = value.as_bool()) {
    out += *b ? "true" : "false";
  } else if (const Datetime* dt = value.as_datetime()) {
    append_datetime(out, *dt);
  }
}

class Renderer {
 public:
  explicit Renderer(const Document& doc) : doc_(doc), nl_(doc.newline_) {}
  std::string run();

 private:
  // Key paths of sections and leaves are runs in keys_.
  struct Path {
    // begin and size index into keys_.
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  struct Section {
    const Table* table;
    Path path;
    bool array_element;
    // For a new table under an array element, major is the last parsed position in that element.
    Position major;  // its own place, or where it has to follow
    // Breaks ties: a parsed section sorts before the new ones that share its major.
    bool positioned;
  };
  struct Leaf {
    const Entry* entry;
    // Example: "a.b = 1" is the leaf b with the dotted table a.
    Path tables;  // dotted tables between the section and the key
  };
  // The leaves of one table, in the order they are written: a run at the end
  // of leaves_, given back when the table is done (inline tables nest).
  class Leaves {
   public:
    Leaves(Renderer& r, const Table& table, bool in_inline);
    Leaves(const Leaves&) = delete;
    Leaves& operator=(const Leaves&) = delete;
    ~Leaves();
    [[nodiscard]] std::size_t size() const { return end_ - begin_; }
    [[nodiscard]] bool empty() const { return begin_ == end_; }
    const Leaf& operator[](std::size_t i) const { return r_.leaves_[begin_ + i]; }

   private:
    Renderer& r_;
    std::size_t begin_;
    std::size_t end_;
    // The size of keys_ when the run began, restored by the destructor.
    std::size_t keys_;
  };

  [[nodiscard]] std::span<const Key* const> keys(Path path) const { return {keys_.data() + path.begin, path.size}; }
  void collect_sections(const Table& table, std::optional<Position> anchor);
  static Position last_position(const Table& table);
  void collect_leaves(const Table& table, bool in_inline);
  static bool has_leaves(const Table& table);
  static bool writes_header(const Section& section, bool has_leaves);

  void write_section(const Section& section, const std::string* prefix_override);
  void write_header(const Section& section, const std::string* prefix_override);
  void write_leaf(const Leaf& leaf);
  void write_key_path(const Leaf& leaf, std::string_view first_prefix);
  void write_key(const Key& key);
  void write_line_end(LineEnd line_end);
  void write_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix);
  void write_value_body(const Value& value);
  void write_inline_table(const Table& table);
  void ensure_line_start();
  [[nodiscard]] bool ends_with_blank_line() const;

  const Document& doc_;
  std::string_view nl_;
  std::string out_;
  // Output before start_ is the byte-order mark. Line-start and blank-line checks ignore it.
  std::size_t start_ = 0;  // after the byte-order mark
  std::vector<Section> sections_;
  std::vector<const Key*> keys_;
  // The keys from the table being walked down to the current entry.
  std::vector<const Key*> path_;  // while collecting
  std::vector<Leaf> leaves_;
};

Renderer::Leaves::Leaves(Renderer& r, const Table& table, bool in_inline)
    : r_(r), begin_(r.leaves_.size()), keys_(r.keys_.size()) {
  r.path_.clear();
  r.collect_leaves(table, in_inline);
  end_ = r.leaves_.size();
  auto run = std::span(r.leaves_).subspan(begin_);
  auto by_place = [](const Leaf& a, const Leaf& b) { return a.entry->position_ < b.entry->position_; };
  // The sort is stable, so parsed lines keep their source order. New lines all hold kNoPosition
  // and come last, in the tree's order. The is_sorted check skips sorting in the common case.
  if (!std::ranges::is_sorted(run, by_place)) std::ranges::stable_sort(run, by_place);
}

Renderer::Leaves::~Leaves() {
  // Truncating to the recorded sizes works only if Leaves objects end in reverse order of
  // creation, which their scoping ensures.
  r_.leaves_.resize(begin_);
  r_.keys_.resize(keys_);
}

std::string Renderer::run() {
  // Edits seldom add much; the output is built without growing.
  out_.reserve(doc_.source_size_ + doc_.source_size_ / 64 + 256);
  if (doc_.bom_) out_ += "\xEF\xBB\xBF";
  start_ = out_.size();
  path_.clear();
  collect_sections(doc_.root_, std::nullopt);
  auto by_place = [](const Section& a, const Section& b) {
    // Example: a new table anchored at parsed position 7 sorts right after the parsed section at
    // 7. The stable sort keeps new tables that share a major in collection order.
    return std::pair(a.major, !a.positioned) < std::pair(b.major, !b.positioned);
  };
  if (!std::ranges::is_sorted(sections_, by_place)) std::ranges::stable_sort(sections_, by_place);

  Leaves root_leaves(*this, doc_.root_, false);
  bool root_parsed = false;
  for (std::size_t i = 0; i < root_leaves.size(); ++i)
    root_parsed = root_parsed || root_leaves[i].entry->position_ != kNoPosition;
  bool sections_parsed = std::ranges::any_of(sections_, [](const Section& s) { return s.positioned; });
  // A document of only comments keeps them on top of whatever is added.
  bool trailing_done = !root_parsed && !sections_parsed;
  if (trailing_done) out_ += doc_.trailing_;

  // New root keys in a document that had none go between the comment block
  // that opens the file (up to its last blank line) and the first table.
  const Section* first = nullptr;
  for (const Section& s : sections_) {
    // The first section that writes a header is the one whose prefix may be split.
    if (writes_header(s, has_leaves(*s.table))) {
      first = &s;
      break;
    }
  }
  std::string first_prefix;
  // The split applies only when the root gains keys, has none parsed, and the first header is
  // parsed. The header's prefix is split at its last blank line.
  bool split = !root_leaves.empty() && !root_parsed && first != nullptr && first->positioned;
  if (split) {
    std::string_view prefix = first->table->decor_.prefix_.view();
    std::size_t at = after_last_blank_line(prefix);
    out_ += prefix.substr(0, at);
    first_prefix = std::string(prefix.substr(at));
  }
  for (std::size_t i = 0; i < root_leaves.size(); ++i) write_leaf(root_leaves[i]);
  if (split) {
    ensure_line_start();
    // Leaves a blank line between the new root keys and the header.
    out_ += nl_;
  }

  for (const Section& s : sections_) {
    // The source's trailing text goes before the first section with no position and no anchor, so
    // new tables at the end follow it.
    if (!trailing_done && s.major == kEnd) {
      out_ += doc_.trailing_;
      trailing_done = true;
    }
    write_section(s, split && &s == first ? &first_prefix : nullptr);
  }
  if (!trailing_done) out_ += doc_.trailing_;
  return std::move(out_);
}

// Tables new to the document sort after the parsed ones, except below an
// element of an array of tables: they must stay with that element, so they
// follow its last parsed table.
void Renderer::collect_sections(const Table& table, std::optional<Position> anchor) {
  auto add = [&](const Table& t, bool array_element) {
    // Copies path_ into keys_ as this section's run. A table without a position takes the anchor,
    // or kEnd when there is none.
    Path path{keys_.size(), path_.size()};
    keys_.insert(keys_.end(), path_.begin(), path_.end());
    bool positioned = t.position_ != kNoPosition;
    sections_.push_back(Section{&t, path, array_element, positioned ? t.position_ : anchor.value_or(kEnd), positioned});
  };
  for (const Entry& e : table.entries_) {
    path_.push_back(&e.key_);
    if (const Table* child = e.item_.as_table()) {
      // Dotted tables are written as dotted keys, not as sections. The recursion still finds any
      // headed tables below them.
      if (!child->dotted_) add(*child, false);
      collect_sections(*child, anchor);
    } else if (const ArrayOfTables* tables = e.item_.as_array_of_tables()) {
      for (const Table& element : tables->tables()) {
        add(element, true);
        // New tables below a parsed element are anchored at its last parsed table. An element
        // without a position passes the outer anchor on.
        collect_sections(element, element.position_ != kNoPosition ? last_position(element) : anchor);
      }
    }
    path_.pop_back();
  }
}

Position Renderer::last_position(const Table& table) {
  // Only table positions count. A missing position counts as 0, so kNoPosition never becomes the
  // result.
  Position last = table.position_ != kNoPosition ? table.position_ : 0;
  for (const Entry& e : table.entries_) {
    if (const Table* child = e.item_.as_table()) {
      last = std::max(last, last_position(*child));
    } else if (const ArrayOfTables* tables = e.item_.as_array_of_tables()) {
      for (const Table& element : tables->tables()) last = std::max(last, last_position(element));
    }
  }
  return last;
}

void Renderer::collect_leaves(const Table& table, bool in_inline) {
  for (const Entry& e : table.entries_) {
    const Table* child = e.item_.as_table();
    // Inside an inline table every table is written inline, so tables are descended and arrays of
    // tables become leaves. Outside one, only dotted tables are descended; other tables are
    // sections of their own.
    if (e.item_.is_value() || (in_inline && e.item_.is_array_of_tables())) {
      Path tables{keys_.size(), path_.size()};
      keys_.insert(keys_.end(), path_.begin(), path_.end());
      leaves_.push_back(Leaf{&e, tables});
    } else if (child != nullptr && (child->dotted_ || in_inline)) {
      path_.push_back(&e.key_);
      collect_leaves(*child, in_inline);
      path_.pop_back();
    }
  }
}

// Whether the table writes any key/value line of its own (collect_leaves,
// without collecting).
bool Renderer::has_leaves(const Table& table) {
  // Mirrors collect_leaves outside inline tables: a value, or a dotted table that holds one at
  // some depth.
  return std::ranges::any_of(table.entries_, [](const Entry& e) {
    const Table* child = e.item_.as_table();
    return e.item_.is_value() || (child != nullptr && child->dotted_ && has_leaves(*child));
  });
}

bool Renderer::writes_header(const Section& section, bool has_leaves) {
  const Table& t = *section.table;
  // An implicit table with no position and no lines, made only as a path to deeper headers, gets
  // no header. An element of an array of tables always gets one.
  return section.array_element || has_leaves || !t.implicit_ || t.position_ != kNoPosition;
}

void Renderer::write_section(const Section& section, const std::string* prefix_override) {
  // The lines are collected first, because whether a header is written depends on them.
  Leaves leaves(*this, *section.table, false);
  if (!writes_header(section, !leaves.empty())) return;
  write_header(section, prefix_override);
  for (std::size_t i = 0; i < leaves.size(); ++i) write_leaf(leaves[i]);
}

void Renderer::write_header(const Section& section, const std::string* prefix_override) {
  const Table& t = *section.table;
  if (prefix_override != nullptr) {
    out_ += *prefix_override;
  } else if (t.position_ != kNoPosition) {
    out_ += t.decor_.prefix_.view();
  } else {
    // A new table starts on a fresh line. Its own prefix is used if set; otherwise a blank line
    // separates it, unless the output is empty or already ends in a blank line.
    ensure_line_start();
    if (t.decor_.prefix_.has_value()) {
      out_ += t.decor_.prefix_.view();
    } else if (out_.size() > start_ && !ends_with_blank_line()) {
      out_ += nl_;
    }
  }
  out_ += section.array_element ? "[[" : "[";
  // A parsed header spelt like the keys it names keeps no copy of them.
  std::span<const Key* const> path = keys(section.path);
  // The written keys are used only while they still name the same path, key by key. Otherwise the
  // tree keys are written without their spacing.
  bool as_written =
      t.header_ && t.header_->size() == path.size() &&
      std::ranges::equal(*t.header_, path, [](const Key& a, const Key* b) { return a.name() == b->name(); });
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out_ += '.';
    const Key& key = as_written ? (*t.header_)[i] : *path[i];
    if (as_written) out_ += key.decor_.prefix_.view();
    write_key(key);
    if (as_written) out_ += key.decor_.suffix_.view();
  }
  out_ += section.array_element ? "]]" : "]";
  out_ += t.decor_.suffix_.view();
  write_line_end(t.header_line_end_);
}

void Renderer::write_line_end(LineEnd line_end) {
  switch (line_end) {
    // Document uses the document's newline, and None writes nothing (the source's last line had no
    // line end).
    case LineEnd::Document: out_ += nl_; break;
    case LineEnd::None: break;
    case LineEnd::Lf: out_ += '\n'; break;
    case LineEnd::CrLf: out_ += "\r\n"; break;
  }
}

void Renderer::write_leaf(const Leaf& leaf) {
  const Entry& e = *leaf.entry;
  // A parsed line follows the line end recorded for the previous line. A new line starts on a
  // fresh line itself.
  if (e.position_ == kNoPosition) ensure_line_start();
  write_key_path(leaf, "");
  out_ += '=';
  write_value(*e.item_.as_value(), " ", "");
  write_line_end(e.line_end_);
}

void Renderer::write_key_path(const Leaf& leaf, std::string_view first_prefix) {
  const Entry& e = *leaf.entry;
  std::span<const Key* const> tables = keys(leaf.tables);
  bool as_written =
      e.dotted_ && e.dotted_->size() == tables.size() &&
      std::ranges::equal(*e.dotted_, tables, [](const Key& a, const Key* b) { return a.name() == b->name(); });
  // A parsed line keeps no copy of dotted keys spelt like the tables they
  // name, with no spacing: those are written from the tables.
  bool as_filed = !e.dotted_ && e.position_ != kNoPosition;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Key& key = as_written ? (*e.dotted_)[i] : *tables[i];
    if (as_written) {
      out_ += key.decor_.prefix_.view();
    } else if (i == 0 && !as_filed) {
      out_ += first_prefix;
    }
    write_key(key);
    if (as_written) out_ += key.decor_.suffix_.view();
    out_ += '.';
  }
  // A key's own prefix wins. Otherwise first_prefix applies only when no dotted part came before
  // the key. The suffix defaults to " " before '='.
  out_ += or_default(e.key_.decor_.prefix_, tables.empty() ? first_prefix : "");
  write_key(e.key_);
  out_ += or_default(e.key_.decor_.suffix_, " ");
}

void Renderer::write_key(const Key& key) {
  // Basic and Literal keys put name_ between quotes as it stands, and Verbatim writes the source
  // text kept in raw_. Any other spelling is written bare when possible, else as an escaped basic
  // string.
  switch (key.spelling_) {
    case Spelling::Bare: out_ += key.name_; return;
    case Spelling::Basic:
      out_ += '"';
      out_ += key.name_;
      out_ += '"';
      return;
    case Spelling::Literal:
      out_ += '\'';
      out_ += key.name_;
      out_ += '\'';
      return;
    case Spelling::Verbatim: out_ += key.raw_.view(); return;
    default:
      if (is_bare(key.name_)) {
        out_ += key.name_;
      } else {
        append_basic_string(out_, key.name_);
      }
  }
}

void Renderer::write_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix) {
  out_ += or_default(value.decor_.prefix_, default_prefix);
  write_value_body(value);
  out_ += or_default(value.decor_.suffix_, default_suffix);
}

void Renderer::write_value_body(const Value& value) {
  // Basic and Literal values put the string between quotes unescaped. Verbatim values write raw_.
  if (value.spelling_ == Spelling::Verbatim) {
    out_ += value.raw_.view();
  } else if (value.spelling_ == Spelling::Basic || value.spelling_ == Spelling::Literal) {
    char quote = value.spelling_ == Spelling::Basic ? '"' : '\'';
    out_ += quote;
    out_ += *value.as_string();
    out_ += quote;
  } else if (const Array* array = value.as_array()) {
    out_ += '[';
    for (std::size_t i = 0; i < array->values_.size(); ++i) {
      if (i > 0) out_ += ',';
      // An element without its own prefix gets none after '[' and one space after each comma.
      write_value(array->values_[i], i == 0 ? "" : " ", "");
    }
    if (array->trailing_comma_) out_ += ',';
    out_ += array->trailing_.view();
    out_ += ']';
  } else if (const Table* table = value.as_inline_table()) {
    write_inline_table(*table);
  } else {
    // Made in code, or parsed in its normal form.
    append_scalar(out_, value);
  }
}

void Renderer::write_inline_table(const Table& table) {
  Leaves leaves(*this, table, true);
  out_ += '{';
  // The preamble is written only when the table has no lines.
  if (leaves.empty()) out_ += table.preamble_.view();
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (i > 0) out_ += ',';
    // Example: a new table holding a = 1 and b = 2 renders "{ a = 1, b = 2 }". Each key gets a
    // leading space, and the last value gets a space before '}'.
    write_key_path(leaves[i], " ");
    out_ += '=';
    std::string_view suffix = i + 1 == leaves.size() ? " " : "";
    if (const Value* v = leaves[i].entry->item_.as_value()) {
      write_value(*v, " ", suffix);
    } else {
      // An array of tables made in code, inside an inline table.
      out_ += " [";
      const ArrayOfTables& tables = *leaves[i].entry->item_.as_array_of_tables();
      for (std::size_t k = 0; k < tables.size(); ++k) {
        if (k > 0) out_ += ", ";
        write_inline_table(tables[k]);
      }
      out_ += ']';
      out_ += suffix;
    }
  }
  out_ += '}';
}

void Renderer::ensure_line_start() {
  // Nothing is added to output that is empty apart from the byte-order mark.
  if (out_.size() > start_ && out_.back() != '\n') out_ += nl_;
}

bool Renderer::ends_with_blank_line() const {
  std::string_view text(out_);
  text.remove_prefix(start_);
  // Output that is only a single line end also counts as ending in a blank line.
  return text.ends_with("\n\n") || text.ends_with("\n\r\n") || text == "\n" || text == "\r\n";
}

}  // namespace quillfen::toml::detail

namespace quillfen::toml {

// Each call builds a new Renderer, so rendering leaves the document unchanged.
std::string Document::to_string() const { return detail::Renderer(*this).run(); }

}  // namespace quillfen::toml
