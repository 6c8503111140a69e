#include "support/toml/toml.h"

namespace quillfen::toml {

Key::Key(std::string name) : name_(std::move(name)) {}
Key::Key(std::string_view name) : name_(name) {}
Key::Key(const char* name) : name_(name) {}

ValueKind Datetime::kind() const {
  if (date && time) return offset_minutes ? ValueKind::OffsetDateTime : ValueKind::LocalDateTime;
  return date ? ValueKind::LocalDate : ValueKind::LocalTime;
}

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
Value::Value(Datetime datetime) : data_(datetime) {}
Value::Value(Array array) : data_(std::move(array)) {}

Value Value::inline_table(Table table) {
  Value v;
  v.data_ = std::move(table);
  return v;
}

ValueKind Value::kind() const {
  switch (data_.index()) {
    case 0: return ValueKind::String;
    case 1: return ValueKind::Integer;
    case 2: return ValueKind::Float;
    case 3: return ValueKind::Boolean;
    case 4: return std::get<Datetime>(data_).kind();
    case 5: return ValueKind::Array;
    default: return ValueKind::InlineTable;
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

const Datetime* Value::as_datetime() const { return std::get_if<Datetime>(&data_); }
const Array* Value::as_array() const { return std::get_if<Array>(&data_); }
Array* Value::as_array() { return std::get_if<Array>(&data_); }
const Table* Value::as_inline_table() const { return std::get_if<Table>(&data_); }
Table* Value::as_inline_table() { return std::get_if<Table>(&data_); }

Item::Item(Value value) : data_(std::move(value)) {}
Item::Item(Table table) : data_(std::move(table)) {}
Item::Item(ArrayOfTables tables) : data_(std::move(tables)) {}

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
const Table* Item::as_table() const { return std::get_if<Table>(&data_); }
Table* Item::as_table() { return std::get_if<Table>(&data_); }
const ArrayOfTables* Item::as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }
ArrayOfTables* Item::as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }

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
  return "value";
}

}  // namespace quillfen::toml
