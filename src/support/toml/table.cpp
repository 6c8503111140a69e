#include "support/toml/parser.h"

#include <algorithm>

namespace quillfen::toml {

// Tables brought in from elsewhere have no place in this document's source:
// they render after the parsed tables.
void Table::forget_header_positions(Item& item) {
  if (Table* table = item.as_table()) {
    table->position_.reset();
    for (Entry& e : table->entries_) forget_header_positions(e.item_);
  } else if (ArrayOfTables* tables = item.as_array_of_tables()) {
    for (Table& t : tables->tables()) {
      t.position_.reset();
      for (Entry& e : t.entries_) forget_header_positions(e.item_);
    }
  }
}

Table::Table() = default;
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

std::size_t Table::size() const { return entries_.size(); }
bool Table::empty() const { return entries_.empty(); }
std::span<const Entry> Table::entries() const { return entries_; }
std::span<Entry> Table::entries() { return entries_; }

Entry* Table::find_entry(std::string_view key) {
  auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.key_.name() == key; });
  return it == entries_.end() ? nullptr : &*it;
}

const Entry* Table::find_entry(std::string_view key) const {
  auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.key_.name() == key; });
  return it == entries_.end() ? nullptr : &*it;
}

bool Table::contains(std::string_view key) const { return find_entry(key) != nullptr; }

const Item* Table::get(std::string_view key) const {
  const Entry* e = find_entry(key);
  return e ? &e->item_ : nullptr;
}

Item* Table::get(std::string_view key) {
  Entry* e = find_entry(key);
  return e ? &e->item_ : nullptr;
}

const Item* Table::find(std::span<const std::string_view> path) const {
  const Table* table = this;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const Item* item = table->get(path[i]);
    if (item == nullptr || i + 1 == path.size()) return item;
    table = item->as_table_like();
    if (table == nullptr) return nullptr;
  }
  return nullptr;
}

const Item* Table::find(std::initializer_list<std::string_view> path) const {
  return find(std::span<const std::string_view>(path.begin(), path.size()));
}

const std::string* Table::find_string(std::initializer_list<std::string_view> path) const {
  const Item* item = find(path);
  const Value* value = item ? item->as_value() : nullptr;
  return value ? value->as_string() : nullptr;
}

Item& Table::insert(Key key, Item item) {
  forget_header_positions(item);
  if (Entry* e = find_entry(key.name())) {
    e->item_ = std::move(item);
    return e->item_;
  }
  entries_.emplace_back(std::move(key), std::move(item));
  return entries_.back().item_;
}

Value& Table::set(Key key, Value value) {
  if (Entry* e = find_entry(key.name())) {
    if (Value* old = e->item_.as_value()) {
      if (!value.decor_.prefix) value.decor_.prefix = std::move(old->decor_.prefix);
      if (!value.decor_.suffix) value.decor_.suffix = std::move(old->decor_.suffix);
      *old = std::move(value);
      return *old;
    }
  }
  return *insert(std::move(key), Item(std::move(value))).as_value();
}

std::expected<Table*, EditError> Table::get_or_insert_table(std::string_view key) {
  Entry* e = find_entry(key);
  if (e == nullptr) {
    entries_.emplace_back(Key(key), Item(Table()));
    return entries_.back().item_.as_table();
  }
  if (Table* t = e->item_.as_table()) return t;
  EditError error;
  error.found = e->item_.kind();
  if (const Value* v = e->item_.as_value()) error.found_value = v->kind();
  error.message =
      "'" + std::string(key) + "' holds " + detail::with_article(e->item_.type_name()) + ", not a standard table";
  return std::unexpected(std::move(error));
}

void Table::replace_contents(Table contents) {
  for (Entry& e : contents.entries_) forget_header_positions(e.item_);
  entries_ = std::move(contents.entries_);
}

}  // namespace quillfen::toml
