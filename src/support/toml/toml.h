// Format-preserving TOML 1.0 documents.
//
// Every node keeps the text it was read from: scalars keep their raw source,
// keys keep their raw spelling, and each node carries a "decor" (the
// whitespace and comments before and after it). Rendering a parsed document
// without edits gives back the input byte for byte, including CRLF line ends,
// a leading byte-order mark, comments, blank lines and odd spacing.
//
// What is not preserved:
//  - Edited nodes lose their raw text: a replaced value is written in a
//    normal form (basic string, decimal integer, ...), though it keeps the
//    decor of the value it replaced.
//  - Keys appended to a parsed inline table follow the spacing of their
//    neighbours only roughly (`{ a = 1 , b = 2 }`).
//  - Decoded multi-line strings have CRLF line ends normalised to LF (the raw
//    text, and so the rendered document, keeps them).
//  - A table that is empty and implicit renders nothing, so an empty table
//    inserted and then marked implicit vanishes from the output.
//  - Comments above a key belong to it: replace_contents drops them with the
//    old keys. A value that replaces a table (or the reverse) is written
//    where new items go, not where the old one was.
//
// Where new things go: a new key follows the last key/value line of its
// table (before the comments that lead into the next header); a new table
// follows the last parsed table, after a blank line; new root keys in a file
// that had none go below its opening comment block (up to its last blank
// line) and before the first table. New lines use the document's line end.
//
// Values, and dotted keys plus values, nest at most 128 deep; a document has
// fewer than 2^32 header and key/value lines.
//
// Large tables find keys through an index, so reading and editing take time in
// proportion to the document. A parsed node keeps no copy of text it can
// rebuild exactly (a bare or plainly quoted key, a string without escapes, a
// number or date in its normal form, a header spelt like the keys it names).
//
// Nothing here throws across the API: parsing returns std::expected, and
// edits that can be refused return std::expected as well.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace quillfen::toml {

namespace detail {
class Parser;
class Renderer;

// Sequence numbers the parser hands out in source order; rendering sorts
// table headers and key/value lines by them.
using Position = std::uint32_t;
inline constexpr Position kNoPosition = UINT32_MAX;

// A piece of source text a node keeps (spacing, comments, a spelling): 8
// bytes, held in place up to 7 bytes. Unset differs from empty.
class Text {
 public:
  Text() noexcept { bytes_[0] = kUnset; }
  explicit Text(std::string_view text) {
    bytes_[0] = kUnset;
    set(text);
  }
  Text(const Text& other);
  Text(Text&& other) noexcept;
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text() { release(); }

  [[nodiscard]] bool has_value() const { return bytes_[0] != kUnset; }
  [[nodiscard]] std::string_view view() const;
  [[nodiscard]] std::optional<std::string_view> get() const {
    return has_value() ? std::optional<std::string_view>(view()) : std::nullopt;
  }
  void set(std::string_view text);
  void reset() {
    release();
    bytes_[0] = kUnset;
  }

 private:
  // The first byte tells: odd is held in place, its length times two plus
  // one, the text in the bytes after it; kUnset is unset; even is the low
  // byte of a pointer (heap blocks are aligned) to a std::size_t length and
  // then the text. Little-endian only, as everything we build for.
  static constexpr unsigned char kUnset = 0xFF;
  static constexpr std::size_t kInline = 7;
  [[nodiscard]] bool on_heap() const { return (bytes_[0] & 1U) == 0; }
  [[nodiscard]] unsigned char* heap() const;
  void release();

  alignas(void*) unsigned char bytes_[8];
};

// How a parsed key or scalar was written, so that the common spellings need
// no copy of their text: the bare name, the name in plain quotes, or the
// value's normal form. Anything else keeps its text as written.
enum class Spelling : std::uint8_t { Code, Bare, Basic, Literal, Normal, Verbatim };

// Line end after a header or key/value line: the document's, none (the last
// line), or the one read.
enum class LineEnd : std::uint8_t { Document, None, Lf, CrLf };

// An owned value with value semantics, for the rarer and larger parts of a
// node, so that the common ones stay small.
template <typename T>
class Box {
 public:
  Box() = default;
  explicit Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  explicit operator bool() const { return p_ != nullptr; }
  T* get() { return p_.get(); }
  [[nodiscard]] const T* get() const { return p_.get(); }
  T& operator*() { return *p_; }
  const T& operator*() const { return *p_; }
  T* operator->() { return p_.get(); }
  const T* operator->() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};
}  // namespace detail

class Value;
class Table;
class Item;
class Entry;
class ArrayOfTables;

struct ParseError {
  std::string message;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, counted in characters
};

// Whitespace and comments around a node. An unset part means "use the usual
// spacing for where the node is written".
class Decor {
 public:
  [[nodiscard]] std::optional<std::string_view> prefix() const { return prefix_.get(); }
  [[nodiscard]] std::optional<std::string_view> suffix() const { return suffix_.get(); }
  void set_prefix(std::optional<std::string_view> text) { text ? prefix_.set(*text) : prefix_.reset(); }
  void set_suffix(std::optional<std::string_view> text) { text ? suffix_.set(*text) : suffix_.reset(); }

 private:
  friend class Table;
  friend class detail::Parser;
  friend class detail::Renderer;
  detail::Text prefix_;
  detail::Text suffix_;
};

// A key's name cannot change once made, so that tables can index their
// entries by name: a Key is built, copied or moved, never assigned.
class Key {
 public:
  Key(std::string name);  // NOLINT(google-explicit-constructor): keys read best as plain strings
  Key(std::string_view name);
  Key(const char* name);
  Key(const Key&) = default;
  Key(Key&&) noexcept = default;
  Key& operator=(const Key&) = delete;
  Key& operator=(Key&&) = delete;
  ~Key() = default;

  [[nodiscard]] const std::string& name() const { return name_; }
  // The key as written in the source (bare, "basic" or 'literal'); unset for
  // keys made in code, which render bare when they can and quoted otherwise.
  [[nodiscard]] std::optional<std::string> raw() const;
  Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Renderer;
  std::string name_;
  detail::Text raw_;  // set for Spelling::Verbatim only
  Decor decor_;
  detail::Spelling spelling_ = detail::Spelling::Code;
};

enum class ValueKind : std::uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDateTime,
  LocalDateTime,
  LocalDate,
  LocalTime,
  Array,
  InlineTable,
};

enum class ItemKind : std::uint8_t { None, Value, Table, ArrayOfTables };

struct Date {
  int year = 0;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  bool operator==(const Time&) const = default;
};

// The four TOML date/time kinds share one type: which parts are set tells
// them apart (date+time+offset, date+time, date, time).
struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<int> offset_minutes;  // east of UTC; 0 for "Z"
  [[nodiscard]] ValueKind kind() const;
  bool operator==(const Datetime&) const = default;
};

class Array {
 public:
  Array();
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] const Value& operator[](std::size_t i) const;
  Value& operator[](std::size_t i);
  [[nodiscard]] std::span<const Value> values() const;
  std::span<Value> values();
  void push_back(Value value);

 private:
  friend class detail::Parser;
  friend class detail::Renderer;
  std::vector<Value> values_;
  detail::Text trailing_;  // whitespace and comments before the closing bracket
  bool trailing_comma_ = false;
};

struct EditError {
  std::string message;
  ItemKind found = ItemKind::None;
  std::optional<ValueKind> found_value;  // set when found == ItemKind::Value
};

// A table: the document root, a [standard] table, an element of an
// [[array of tables]], a table made by dotted keys, or the contents of an
// inline table. Items keep insertion order.
class Table {
 public:
  Table();
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;
  ~Table();

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  [[nodiscard]] std::span<const Entry> entries() const;
  std::span<Entry> entries();
  [[nodiscard]] bool contains(std::string_view key) const;
  [[nodiscard]] const Item* get(std::string_view key) const;
  Item* get(std::string_view key);
  // Follows a key path through standard and inline tables alike.
  [[nodiscard]] const Item* find(std::span<const std::string_view> path) const;
  [[nodiscard]] const Item* find(std::initializer_list<std::string_view> path) const;
  // The decoded text of the string at `path`, if there is one.
  [[nodiscard]] const std::string* find_string(std::initializer_list<std::string_view> path) const;

  // Replaces the item under `key` in place (same position, same key text) or
  // appends it after the existing items.
  Item& insert(Key key, Item item);
  // Like insert, for values: a replaced value also keeps its surrounding
  // whitespace and trailing comment unless `value` brings decor of its own.
  Value& set(Key key, Value value);
  // The standard table under `key`, made (as a table with its own header)
  // when missing. Refused when the key holds anything else, inline tables
  // and arrays included.
  std::expected<Table*, EditError> get_or_insert_table(std::string_view key);
  // Drops every item and takes those of `contents`, in their order. The
  // table keeps its header, its place and its flags.
  void replace_contents(Table contents);

  // An implicit table writes no header line while it holds no key/value
  // pairs, only sub-tables (toml_edit's set_implicit). A table that has its
  // own header line in the parsed source keeps it.
  [[nodiscard]] bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  // Made by dotted keys (`a.b = 1` makes table `a`); written as dotted keys.
  [[nodiscard]] bool is_dotted() const { return dotted_; }
  // Decor of the header line: prefix holds the lines above it.
  Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Renderer;
  Entry* find_entry(std::string_view key);
  [[nodiscard]] const Entry* find_entry(std::string_view key) const;
  // Every new entry comes in here, so that the index stays whole.
  Entry& append(Key key, Item item);
  void index_entry(std::uint32_t i);
  void rebuild_index();
  static void forget_header_positions(Item& item);

  std::vector<Entry> entries_;
  // Open addressing over entries_ by key name (entry number + 1 and half the
  // key's hash, 0 when free); left empty while the table is small enough to
  // scan.
  std::vector<std::uint64_t> index_;
  Decor decor_;
  // The header's key path as written, when its spelling or spacing differs
  // from the keys the table is filed under.
  detail::Box<std::vector<Key>> header_;
  detail::Text preamble_;                            // spacing inside an empty inline table
  detail::Position position_ = detail::kNoPosition;  // place of the header in the source
  detail::LineEnd header_line_end_ = detail::LineEnd::Document;
  bool implicit_ = false;
  bool dotted_ = false;
};

class ArrayOfTables {
 public:
  [[nodiscard]] std::size_t size() const { return tables_.size(); }
  [[nodiscard]] bool empty() const { return tables_.empty(); }
  [[nodiscard]] const Table& operator[](std::size_t i) const { return tables_[i]; }
  Table& operator[](std::size_t i) { return tables_[i]; }
  [[nodiscard]] std::span<const Table> tables() const { return tables_; }
  std::span<Table> tables() { return tables_; }
  void push_back(Table table) { tables_.push_back(std::move(table)); }

 private:
  friend class detail::Parser;
  std::vector<Table> tables_;
};

class Value {
 public:
  Value(std::string text);  // NOLINT(google-explicit-constructor): values read best as literals
  Value(std::string_view text);
  Value(const char* text);
  Value(bool b);
  // Integers must fit TOML's 64-bit signed range, so 64-bit unsigned types
  // are left out rather than wrapped.
  template <std::integral T>
  requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t))) Value(T n)
      : data_(static_cast<std::int64_t>(n)) {}
  template <std::floating_point T>
  Value(T x) : data_(static_cast<double>(x)) {}
  Value(Datetime datetime);
  Value(Array array);
  static Value inline_table(Table table);

  [[nodiscard]] ValueKind kind() const;
  [[nodiscard]] bool is_string() const { return kind() == ValueKind::String; }
  [[nodiscard]] bool is_integer() const { return kind() == ValueKind::Integer; }
  [[nodiscard]] bool is_float() const { return kind() == ValueKind::Float; }
  [[nodiscard]] bool is_bool() const { return kind() == ValueKind::Boolean; }
  [[nodiscard]] bool is_datetime() const { return std::holds_alternative<detail::Box<Datetime>>(data_); }
  [[nodiscard]] bool is_array() const { return kind() == ValueKind::Array; }
  [[nodiscard]] bool is_inline_table() const { return kind() == ValueKind::InlineTable; }

  [[nodiscard]] const std::string* as_string() const;
  [[nodiscard]] std::optional<std::int64_t> as_integer() const;
  [[nodiscard]] std::optional<double> as_float() const;
  [[nodiscard]] std::optional<bool> as_bool() const;
  [[nodiscard]] const Datetime* as_datetime() const;
  [[nodiscard]] const Array* as_array() const;
  Array* as_array();
  [[nodiscard]] const Table* as_inline_table() const;
  Table* as_inline_table();

  // The value as written in the source; unset for values made in code and
  // for arrays and inline tables, which are written from their parts.
  [[nodiscard]] std::optional<std::string> raw() const;
  Decor& decor() { return decor_; }
  [[nodiscard]] const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Renderer;
  friend class Table;
  Value() = default;
  std::variant<std::string, std::int64_t, double, bool, detail::Box<Datetime>, detail::Box<Array>, detail::Box<Table>>
      data_;
  detail::Text raw_;  // set for Spelling::Verbatim only
  Decor decor_;
  detail::Spelling spelling_ = detail::Spelling::Code;
};

class Item {
 public:
  Item() = default;
  Item(Value value);  // NOLINT(google-explicit-constructor)
  Item(Table table);
  Item(ArrayOfTables tables);

  [[nodiscard]] ItemKind kind() const;
  [[nodiscard]] bool is_none() const { return kind() == ItemKind::None; }
  [[nodiscard]] bool is_value() const { return kind() == ItemKind::Value; }
  [[nodiscard]] bool is_table() const { return kind() == ItemKind::Table; }
  [[nodiscard]] bool is_array_of_tables() const { return kind() == ItemKind::ArrayOfTables; }
  // A standard table or an inline table: both read the same way.
  [[nodiscard]] bool is_table_like() const { return as_table_like() != nullptr; }

  [[nodiscard]] const Value* as_value() const;
  Value* as_value();
  [[nodiscard]] const Table* as_table() const;
  Table* as_table();
  [[nodiscard]] const ArrayOfTables* as_array_of_tables() const;
  ArrayOfTables* as_array_of_tables();
  [[nodiscard]] const Table* as_table_like() const;
  Table* as_table_like();

  // "string", "integer", ..., "inline table", "table", "array of tables".
  [[nodiscard]] std::string_view type_name() const;

 private:
  std::variant<std::monostate, Value, detail::Box<Table>, detail::Box<ArrayOfTables>> data_;
};

// An entry stays where it is in its table: entries are not assigned or
// swapped, which would reorder the table behind its index.
class Entry {
 public:
  Entry(Key key, Item item) : key_(std::move(key)), item_(std::move(item)) {}
  Entry(const Entry&) = default;
  Entry(Entry&&) noexcept = default;
  Entry& operator=(const Entry&) = delete;
  Entry& operator=(Entry&&) = delete;
  ~Entry() = default;

  [[nodiscard]] const Key& key() const { return key_; }
  Key& key() { return key_; }
  [[nodiscard]] const Item& item() const { return item_; }
  Item& item() { return item_; }

 private:
  friend class Table;
  friend class detail::Parser;
  friend class detail::Renderer;

  Key key_;
  Item item_;
  // Leading segments of a dotted key line as written, when their spelling or
  // spacing differs from the keys of the tables they name.
  detail::Box<std::vector<Key>> dotted_;
  detail::Position position_ = detail::kNoPosition;  // place of the key/value line in the source
  detail::LineEnd line_end_ = detail::LineEnd::Document;
};

class Document {
 public:
  Document() = default;

  Table& root() { return root_; }
  [[nodiscard]] const Table& root() const { return root_; }
  // The line end new lines get: the document's first one, LF when it has none.
  [[nodiscard]] const std::string& newline() const { return newline_; }
  [[nodiscard]] std::string to_string() const;

 private:
  friend class detail::Parser;
  friend class detail::Renderer;
  Table root_;
  std::string trailing_;  // comments and blank lines after the last item
  std::string newline_ = "\n";
  std::size_t source_size_ = 0;  // what rendering reserves
  bool bom_ = false;
};

std::expected<Document, ParseError> parse(std::string_view text);

[[nodiscard]] std::string_view kind_name(ValueKind kind);

}  // namespace quillfen::toml
