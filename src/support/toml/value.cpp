/*
 * Implements the small value types behind the TOML tree: the packed Text store, key and scalar
 * spellings, the Value and Item variants and their typed accessors. Parsed keys and scalars carry
 * a Spelling, and raw() rebuilds their source text from it, keeping stored text only for Verbatim
 * ones. Value and Item hold tables, arrays and datetimes in Box so that common nodes stay small;
 * each accessor returns null or nullopt when the variant holds something else.
 */
#include <bit>
#include <cstring>
#include <new>

#include "support/toml/parser.h"

namespace quillfen::toml {

namespace detail {

// Text reads a pointer's low byte from bytes_[0], which is only right on a little-endian layout.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(Text) == sizeof(void*));

unsigned char* Text::heap() const {
  unsigned char* p = nullptr;
  std::memcpy(&p, bytes_, sizeof p);
  return p;
}

// Only a heap block needs freeing; inline and unset Text own nothing.
void Text::release() {
  if (on_heap()) ::operator delete(heap());
}

std::string_view Text::view() const {
  if (!has_value()) return {};
  // For inline text the length is the first byte shifted right once; for example, 0x07 gives 3
  // bytes.
  if (!on_heap()) return {reinterpret_cast<const char*>(bytes_ + 1), static_cast<std::size_t>(bytes_[0] >> 1U)};
  const unsigned char* p = heap();
  std::size_t size = 0;
  std::memcpy(&size, p, sizeof size);
  return {reinterpret_cast<const char*>(p + sizeof size), size};
}

// The heap layout is a std::size_t length followed by the bytes, with no terminator.
void Text::set(std::string_view text) {
  // `text` may lie inside this very Text.
  if (text.size() <= kInline) {
    // The text is copied out before release(), because it may point into this Text's own bytes.
    unsigned char copy[kInline];
    std::memcpy(copy, text.data(), text.size());
    release();
    // For example, a length of 3 gives (3 << 1) | 1 = 0x07; the low bit set marks it inline.
    bytes_[0] = static_cast<unsigned char>(text.size() << 1U | 1U);
    std::memcpy(bytes_ + 1, copy, text.size());
    return;
  }
  // The new block is filled before the old one is released, so a view into the old heap text stays
  // readable while it is copied.
  std::size_t size = text.size();
  // At least 16 bytes from operator new: aligned, so the pointer is even.
  auto* p = static_cast<unsigned char*>(::operator new(sizeof size + size));
  std::memcpy(p, &size, sizeof size);
  std::memcpy(p + sizeof size, text.data(), size);
  release();
  // Storing the whole pointer makes bytes_[0] its low byte, which is even, so on_heap() sees it.
  std::memcpy(bytes_, &p, sizeof p);
}

Text::Text(const Text& other) {
  // Marking the Text unset first keeps set() from releasing uninitialised bytes.
  bytes_[0] = kUnset;
  if (other.has_value()) set(other.view());
}

Text::Text(Text&& other) noexcept {
  // A move takes over the block; marking the source unset keeps its destructor from freeing it a
  // second time.
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  other.bytes_[0] = kUnset;
}

Text& Text::operator=(const Text& other) {
  if (this == &other) return *this;
  if (other.has_value()) {
    set(other.view());
  } else {
    reset();
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this == &other) return *this;
  // Any block this Text owns is freed before it takes over the source's.
  release();
  std::memcpy(bytes_, other.bytes_, sizeof bytes_);
  other.bytes_[0] = kUnset;
  return *this;
}

}  // namespace detail

Key::Key(std::string name) : name_(std::move(name)) {}
Key::Key(std::string_view name) : name_(name) {}
Key::Key(const char* name) : name_(name) {}

// Only Verbatim keys store their text; the other spellings rebuild it from the name, for example
// name a b with Basic gives "a b". Bare and Normal give the name itself.
std::optional<std::string> Key::raw() const {
  switch (spelling_) {
    case detail::Spelling::Code: return std::nullopt;
    case detail::Spelling::Basic: return '"' + name_ + '"';
    case detail::Spelling::Literal: return '\'' + name_ + '\'';
    case detail::Spelling::Verbatim: return std::string(raw_.view());
    default: return name_;
  }
}

ValueKind Datetime::kind() const {
  // Date and time with an offset is an offset date-time; without one it is a local date-time. A
  // date alone is a local date, and anything else, including neither part set, counts as a local
  // time.
  if (date && time) return offset_minutes ? ValueKind::OffsetDateTime : ValueKind::LocalDateTime;
  return date ? ValueKind::LocalDate : ValueKind::LocalTime;
}

// Defined here, where Value is complete, because Array's vector holds Values.
Array::Array() = default;
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

std::size_t Array::size() const { return values_.size(); }
bool Array::empty() const { return values_.empty(); }
const Value& Array::operator[](std::size_t i) const { return values_[i]; }
Value& Array::operator[](std::size_t i) { return values_[i]; }
std::span<const Value> Array::values() const { return values_; }
std::span<Value> Array::values() { return values_; }
void Array::push_back(Value value) { values_.push_back(std::move(value)); }

Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(std::string_view text) : data_(std::string(text)) {}
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(bool b) : data_(b) {}
Value::Value(Datetime datetime) : data_(detail::Box<Datetime>(datetime)) {}
Value::Value(Array array) : data_(detail::Box<Array>(std::move(array))) {}

Value Value::inline_table(Table table) {
  Value v;
  v.data_ = detail::Box<Table>(std::move(table));
  return v;
}

ValueKind Value::kind() const {
  // The cases follow the order of data_'s alternatives. A Datetime box asks its own parts which of
  // the four kinds it is, which is why is_datetime tests the alternative instead of kind().
  switch (data_.index()) {
    case 0: return ValueKind::String;
    case 1: return ValueKind::Integer;
    case 2: return ValueKind::Float;
    case 3: return ValueKind::Boolean;
    case 4: return std::get<4>(data_)->kind();
    case 5: return ValueKind::Array;
    default: return ValueKind::InlineTable;
  }
}

// Spellings other than Code and Verbatim store no text; it is written again from the decoded value
// through append_scalar.
std::optional<std::string> Value::raw() const {
  switch (spelling_) {
    case detail::Spelling::Code: return std::nullopt;
    case detail::Spelling::Verbatim: return std::string(raw_.view());
    default: {
      std::string out;
      detail::append_scalar(out, *this);
      return out;
    }
  }
}

const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }

std::optional<std::int64_t> Value::as_integer() const {
  if (const auto* n = std::get_if<std::int64_t>(&data_)) return *n;
  return std::nullopt;
}

std::optional<double> Value::as_float() const {
  if (const auto* x = std::get_if<double>(&data_)) return *x;
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

namespace {

// The boxed T of a variant, const when the variant is.
template <typename T, typename Variant>
auto* boxed(Variant& data) {
  // The result is null when the variant holds another alternative or when the Box is empty. A
  // const variant yields a const pointer.
  auto* box = std::get_if<detail::Box<T>>(&data);
  return box != nullptr ? box->get() : nullptr;
}

}  // namespace

const Datetime* Value::as_datetime() const { return boxed<Datetime>(data_); }
const Array* Value::as_array() const { return boxed<Array>(data_); }
Array* Value::as_array() { return boxed<Array>(data_); }
const Table* Value::as_inline_table() const { return boxed<Table>(data_); }
Table* Value::as_inline_table() { return boxed<Table>(data_); }

Item::Item(Value value) : data_(std::move(value)) {}
Item::Item(Table table) : data_(detail::Box<Table>(std::move(table))) {}
Item::Item(ArrayOfTables tables) : data_(detail::Box<ArrayOfTables>(std::move(tables))) {}

ItemKind Item::kind() const {
  switch (data_.index()) {
    case 0: return ItemKind::None;
    case 1: return ItemKind::Value;
    case 2: return ItemKind::Table;
    default: return ItemKind::ArrayOfTables;
  }
}

const Value* Item::as_value() const { return std::get_if<Value>(&data_); }
Value* Item::as_value() { return std::get_if<Value>(&data_); }
const Table* Item::as_table() const { return boxed<Table>(data_); }
Table* Item::as_table() { return boxed<Table>(data_); }
const ArrayOfTables* Item::as_array_of_tables() const { return boxed<ArrayOfTables>(data_); }
ArrayOfTables* Item::as_array_of_tables() { return boxed<ArrayOfTables>(data_); }

// A standard table is tried first, then an inline table held as a value.
const Table* Item::as_table_like() const {
  if (const Table* t = as_table()) return t;
  const Value* v = as_value();
  return v ? v->as_inline_table() : nullptr;
}

Table* Item::as_table_like() {
  if (Table* t = as_table()) return t;
  Value* v = as_value();
  return v ? v->as_inline_table() : nullptr;
}

std::string_view Item::type_name() const {
  switch (kind()) {
    case ItemKind::None: return "nothing";
    case ItemKind::Value: return kind_name(as_value()->kind());
    case ItemKind::Table: return "table";
    case ItemKind::ArrayOfTables: return "array of tables";
  }
  // Reached only for an ItemKind outside the listed enumerators.
  return "nothing";
}

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::String: return "string";
    case ValueKind::Integer: return "integer";
    case ValueKind::Float: return "float";
    case ValueKind::Boolean: return "boolean";
    case ValueKind::OffsetDateTime: return "offset date-time";
    case ValueKind::LocalDateTime: return "local date-time";
    case ValueKind::LocalDate: return "local date";
    case ValueKind::LocalTime: return "local time";
    case ValueKind::Array: return "array";
    case ValueKind::InlineTable: return "inline table";
  }
  // Reached only for a ValueKind outside the listed enumerators.
  return "value";
}

}  // namespace quillfen::toml
