#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "support/toml/parser.h"

namespace quillfen::toml::detail {

namespace {

constexpr Position kEnd = std::numeric_limits<Position>::max();

bool is_bare(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

void append_padded(std::string& out, long n, int width) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  if (n < 0) out += '-';
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

std::string_view or_default(const std::optional<std::string>& text, std::string_view fallback) {
  return text ? std::string_view(*text) : fallback;
}

// Start of the part of `prefix` after its last blank line (0 if it has none).
std::size_t after_last_blank_line(std::string_view prefix) {
  std::size_t split = 0;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (prefix[i] != '\n') continue;
    std::string_view line = prefix.substr(line_start, i - line_start);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) split = i + 1;
    line_start = i + 1;
  }
  return split;
}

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

void append_datetime(std::string& out, const Datetime& dt) {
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
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    (void)ec;  // 64 characters always hold the shortest form
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
  }
}

}  // namespace

class Renderer {
 public:
  explicit Renderer(const Document& doc) : doc_(doc), nl_(doc.newline_) {}
  std::string run();

 private:
  struct Section {
    const Table* table;
    std::vector<const Key*> path;
    bool array_element;
    Position major;  // its own place, or where it has to follow
    bool positioned;
  };
  struct Leaf {
    const Entry* entry;
    std::vector<const Key*> tables;  // dotted tables between the section and the key
  };

  void collect_sections(const Table& table, std::vector<const Key*>& path, std::optional<Position> anchor);
  static Position last_position(const Table& table);
  static void collect_leaves(const Table& table, std::vector<const Key*>& path, std::vector<Leaf>& out, bool in_inline);
  static std::vector<Leaf> leaves_of(const Table& table, bool in_inline);
  static bool writes_header(const Section& section, bool has_leaves);

  void write_section(const Section& section, const std::string* prefix_override);
  void write_header(const Section& section, const std::string* prefix_override);
  void write_leaf(const Leaf& leaf);
  void write_key_path(const Leaf& leaf, std::string_view first_prefix);
  void write_key(const Key& key);
  void write_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix);
  void write_value_body(const Value& value);
  void write_inline_table(const Table& table);
  void ensure_line_start();
  [[nodiscard]] bool ends_with_blank_line() const;

  const Document& doc_;
  std::string_view nl_;
  std::string out_;
  std::size_t start_ = 0;  // after the byte-order mark
  std::vector<Section> sections_;
};

std::string Renderer::run() {
  if (doc_.bom_) out_ += "\xEF\xBB\xBF";
  start_ = out_.size();
  std::vector<const Key*> path;
  collect_sections(doc_.root_, path, std::nullopt);
  std::ranges::stable_sort(sections_, [](const Section& a, const Section& b) {
    return std::pair(a.major, !a.positioned) < std::pair(b.major, !b.positioned);
  });

  std::vector<Leaf> root_leaves = leaves_of(doc_.root_, false);
  bool root_parsed = std::ranges::any_of(root_leaves, [](const Leaf& l) { return l.entry->position_.has_value(); });
  bool sections_parsed = std::ranges::any_of(sections_, [](const Section& s) { return s.positioned; });
  // A document of only comments keeps them on top of whatever is added.
  bool trailing_done = !root_parsed && !sections_parsed;
  if (trailing_done) out_ += doc_.trailing_;

  // New root keys in a document that had none go between the comment block
  // that opens the file (up to its last blank line) and the first table.
  const Section* first = nullptr;
  for (const Section& s : sections_) {
    if (writes_header(s, !leaves_of(*s.table, false).empty())) {
      first = &s;
      break;
    }
  }
  std::string first_prefix;
  bool split = !root_leaves.empty() && !root_parsed && first != nullptr && first->positioned;
  if (split) {
    std::string_view prefix = first->table->decor_.prefix ? *first->table->decor_.prefix : std::string_view();
    std::size_t at = after_last_blank_line(prefix);
    out_ += prefix.substr(0, at);
    first_prefix = std::string(prefix.substr(at));
  }
  for (const Leaf& leaf : root_leaves) write_leaf(leaf);
  if (split) {
    ensure_line_start();
    out_ += nl_;
  }

  for (const Section& s : sections_) {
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
void Renderer::collect_sections(const Table& table, std::vector<const Key*>& path, std::optional<Position> anchor) {
  auto add = [&](const Table& t, bool array_element) {
    sections_.push_back(
        Section{&t, path, array_element, t.position_ ? *t.position_ : anchor.value_or(kEnd), t.position_.has_value()});
  };
  for (const Entry& e : table.entries_) {
    path.push_back(&e.key_);
    if (const Table* child = e.item_.as_table()) {
      if (!child->dotted_) add(*child, false);
      collect_sections(*child, path, anchor);
    } else if (const ArrayOfTables* tables = e.item_.as_array_of_tables()) {
      for (const Table& element : tables->tables()) {
        add(element, true);
        collect_sections(element, path, element.position_ ? last_position(element) : anchor);
      }
    }
    path.pop_back();
  }
}

Position Renderer::last_position(const Table& table) {
  Position last = table.position_.value_or(0);
  for (const Entry& e : table.entries_) {
    if (const Table* child = e.item_.as_table()) {
      last = std::max(last, last_position(*child));
    } else if (const ArrayOfTables* tables = e.item_.as_array_of_tables()) {
      for (const Table& element : tables->tables()) last = std::max(last, last_position(element));
    }
  }
  return last;
}

void Renderer::collect_leaves(const Table& table, std::vector<const Key*>& path, std::vector<Leaf>& out,
                              bool in_inline) {
  for (const Entry& e : table.entries_) {
    const Table* child = e.item_.as_table();
    if (e.item_.is_value() || (in_inline && e.item_.is_array_of_tables())) {
      out.push_back(Leaf{&e, path});
    } else if (child != nullptr && (child->dotted_ || in_inline)) {
      path.push_back(&e.key_);
      collect_leaves(*child, path, out, in_inline);
      path.pop_back();
    }
  }
}

std::vector<Renderer::Leaf> Renderer::leaves_of(const Table& table, bool in_inline) {
  std::vector<Leaf> leaves;
  std::vector<const Key*> path;
  collect_leaves(table, path, leaves, in_inline);
  std::ranges::stable_sort(leaves, [](const Leaf& a, const Leaf& b) {
    return a.entry->position_.value_or(kEnd) < b.entry->position_.value_or(kEnd);
  });
  return leaves;
}

bool Renderer::writes_header(const Section& section, bool has_leaves) {
  const Table& t = *section.table;
  return section.array_element || has_leaves || !t.implicit_ || t.position_.has_value();
}

void Renderer::write_section(const Section& section, const std::string* prefix_override) {
  std::vector<Leaf> leaves = leaves_of(*section.table, false);
  if (!writes_header(section, !leaves.empty())) return;
  write_header(section, prefix_override);
  for (const Leaf& leaf : leaves) write_leaf(leaf);
}

void Renderer::write_header(const Section& section, const std::string* prefix_override) {
  const Table& t = *section.table;
  if (prefix_override != nullptr) {
    out_ += *prefix_override;
  } else if (t.position_) {
    out_ += or_default(t.decor_.prefix, "");
  } else {
    ensure_line_start();
    if (t.decor_.prefix) {
      out_ += *t.decor_.prefix;
    } else if (out_.size() > start_ && !ends_with_blank_line()) {
      out_ += nl_;
    }
  }
  out_ += section.array_element ? "[[" : "[";
  bool as_written =
      t.header_.size() == section.path.size() &&
      std::ranges::equal(t.header_, section.path, [](const Key& a, const Key* b) { return a.name() == b->name(); });
  for (std::size_t i = 0; i < section.path.size(); ++i) {
    if (i > 0) out_ += '.';
    const Key& key = as_written ? t.header_[i] : *section.path[i];
    if (as_written) out_ += or_default(key.decor().prefix, "");
    write_key(key);
    if (as_written) out_ += or_default(key.decor().suffix, "");
  }
  out_ += section.array_element ? "]]" : "]";
  out_ += or_default(t.decor_.suffix, "");
  out_ += t.header_line_end_ ? std::string_view(*t.header_line_end_) : nl_;
}

void Renderer::write_leaf(const Leaf& leaf) {
  const Entry& e = *leaf.entry;
  if (!e.position_) ensure_line_start();
  write_key_path(leaf, "");
  out_ += '=';
  write_value(*e.item_.as_value(), " ", "");
  out_ += e.line_end_ ? std::string_view(*e.line_end_) : nl_;
}

void Renderer::write_key_path(const Leaf& leaf, std::string_view first_prefix) {
  const Entry& e = *leaf.entry;
  bool as_written =
      e.dotted_.size() == leaf.tables.size() &&
      std::ranges::equal(e.dotted_, leaf.tables, [](const Key& a, const Key* b) { return a.name() == b->name(); });
  for (std::size_t i = 0; i < leaf.tables.size(); ++i) {
    const Key& key = as_written ? e.dotted_[i] : *leaf.tables[i];
    out_ += as_written ? or_default(key.decor().prefix, "") : (i == 0 ? first_prefix : "");
    write_key(key);
    if (as_written) out_ += or_default(key.decor().suffix, "");
    out_ += '.';
  }
  out_ += or_default(e.key_.decor().prefix, leaf.tables.empty() ? first_prefix : "");
  write_key(e.key_);
  out_ += or_default(e.key_.decor().suffix, " ");
}

void Renderer::write_key(const Key& key) {
  if (key.raw()) {
    out_ += *key.raw();
  } else if (is_bare(key.name())) {
    out_ += key.name();
  } else {
    append_basic_string(out_, key.name());
  }
}

void Renderer::write_value(const Value& value, std::string_view default_prefix, std::string_view default_suffix) {
  out_ += value.decor().prefix ? std::string_view(*value.decor().prefix) : default_prefix;
  write_value_body(value);
  out_ += value.decor().suffix ? std::string_view(*value.decor().suffix) : default_suffix;
}

void Renderer::write_value_body(const Value& value) {
  if (value.raw()) {
    out_ += *value.raw();
  } else if (const std::string* s = value.as_string()) {
    append_basic_string(out_, *s);
  } else if (auto n = value.as_integer()) {
    out_ += std::to_string(*n);
  } else if (auto x = value.as_float()) {
    append_float(out_, *x);
  } else if (auto b = value.as_bool()) {
    out_ += *b ? "true" : "false";
  } else if (const Datetime* dt = value.as_datetime()) {
    append_datetime(out_, *dt);
  } else if (const Array* array = value.as_array()) {
    out_ += '[';
    for (std::size_t i = 0; i < array->values_.size(); ++i) {
      if (i > 0) out_ += ',';
      write_value(array->values_[i], i == 0 ? "" : " ", "");
    }
    if (array->trailing_comma_) out_ += ',';
    out_ += array->trailing_;
    out_ += ']';
  } else if (const Table* table = value.as_inline_table()) {
    write_inline_table(*table);
  }
}

void Renderer::write_inline_table(const Table& table) {
  std::vector<Leaf> leaves = leaves_of(table, true);
  out_ += '{';
  if (leaves.empty()) out_ += table.preamble_;
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    if (i > 0) out_ += ',';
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
  if (out_.size() > start_ && out_.back() != '\n') out_ += nl_;
}

bool Renderer::ends_with_blank_line() const {
  std::string_view text(out_);
  text.remove_prefix(start_);
  return text.ends_with("\n\n") || text.ends_with("\n\r\n") || text == "\n" || text == "\r\n";
}

}  // namespace quillfen::toml::detail

namespace quillfen::toml {

std::string Document::to_string() const { return detail::Renderer(*this).run(); }

}  // namespace quillfen::toml
