/*
 * Keeps a table's entries in a vector in insertion order and answers lookups by name. Up to 15
 * entries are searched by a plain scan. From the 16th entry on, an open-addressing hash index runs
 * beside the vector. Each index slot packs the high half of the key's hash with the entry number
 * plus one. The index is rebuilt whenever it would become more than half full. Insert and set
 * replace an existing entry where it stands and append only new keys. Items arriving through
 * insert or replace_contents have their header positions cleared first.
 */
#include "support/toml/parser.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <utility>

namespace quillfen::toml {

namespace {

// Tables up to this size are scanned; larger ones are looked up by index.
constexpr std::size_t kIndexFrom = 16;

// The same hash function serves both building the index and probing it, so slots agree.
std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

// Tables brought in from elsewhere have no place in this document's source:
// they render after the parsed tables.
void Table::forget_header_positions(Item& item) {
  // Recurses through nested tables and arrays of tables; plain values have no header position and
  // are left as they are.
  if (Table* table = item.as_table()) {
    table->position_ = detail::kNoPosition;
    for (Entry& e : table->entries_) forget_header_positions(e.item_);
  } else if (ArrayOfTables* tables = item.as_array_of_tables()) {
    for (Table& t : tables->tables()) {
      t.position_ = detail::kNoPosition;
      for (Entry& e : t.entries_) forget_header_positions(e.item_);
    }
  }
}

Table::Table() = default;
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

// Entries are not assignable, so the copy is built apart and moved in.
Table& Table::operator=(const Table& other) {
  // The self-check avoids building a copy of the table it is about to overwrite.
  if (this != &other) *this = Table(other);
  return *this;
}

std::size_t Table::size() const { return entries_.size(); }
bool Table::empty() const { return entries_.empty(); }
std::span<const Entry> Table::entries() const { return entries_; }
std::span<Entry> Table::entries() { return entries_; }

Entry* Table::find_entry(std::string_view key) { return const_cast<Entry*>(std::as_const(*this).find_entry(key)); }

const Entry* Table::find_entry(std::string_view key) const {
  // Without an index, the entries are scanned in insertion order.
  if (index_.empty()) {
    auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.key_.name() == key; });
    return it == entries_.end() ? nullptr : &*it;
  }
  // The index size is a power of two, so the mask wraps the linear probe; because it is at most
  // half full, an empty slot always ends a miss.
  std::size_t mask = index_.size() - 1;
  std::size_t hash = hash_of(key);
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    std::uint64_t s = index_[slot];
    if (s == 0) return nullptr;
    // The hash's high half is kept beside the entry number, so that most
    // other keys are told apart without reading their entries.
    const Entry& e = entries_[(s & UINT32_MAX) - 1];
    // The low 32 bits hold the entry number plus one, so that 0 can mark an empty slot.
    if ((s >> 32) == (hash >> 32 & UINT32_MAX) && e.key_.name() == key) return &e;
  }
}

void Table::index_entry(std::uint32_t i) {
  std::size_t mask = index_.size() - 1;
  std::size_t hash = hash_of(entries_[i].key_.name());
  std::size_t slot = hash & mask;
  while (index_[slot] != 0) slot = (slot + 1) & mask;
  // A new entry takes the first free slot along its probe path, the same path find_entry follows.
  index_[slot] = (static_cast<std::uint64_t>(hash >> 32 & UINT32_MAX) << 32) | (i + 1);
}

void Table::rebuild_index() {
  // At most half full, so that probes stay short.
  index_.assign(std::bit_ceil(entries_.size() * 2), 0);
  // 16 entries get 32 slots, and bit_ceil rounds up to a power of two for the mask.
  for (std::uint32_t i = 0; i < entries_.size(); ++i) index_entry(i);
}

Entry& Table::append(Key key, Item item) {
  // The index stores entry numbers, not addresses, so the vector reallocating does not disturb it.
  Entry& entry = entries_.emplace_back(std::move(key), std::move(item));
  if (index_.empty()) {
    // The 16th append builds 32 slots; the 17th makes 34 > 32, so the index is rebuilt with 64.
    if (entries_.size() >= kIndexFrom) rebuild_index();
  } else if (entries_.size() * 2 > index_.size()) {
    rebuild_index();
  } else {
    index_entry(static_cast<std::uint32_t>(entries_.size() - 1));
  }
  return entry;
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
  // An empty path returns nullptr, and every step but the last must reach something as_table_like
  // returns.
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
  // An existing entry keeps its position and key spelling, and the key passed in is then dropped.
  forget_header_positions(item);
  if (Entry* e = find_entry(key.name())) {
    e->item_ = std::move(item);
    return e->item_;
  }
  return append(std::move(key), std::move(item)).item_;
}

Value& Table::set(Key key, Value value) {
  if (Entry* e = find_entry(key.name())) {
    // The old value's prefix and suffix decor carry over unless the new value brings its own.
    if (Value* old = e->item_.as_value()) {
      if (!value.decor_.prefix_.has_value()) value.decor_.prefix_ = std::move(old->decor_.prefix_);
      if (!value.decor_.suffix_.has_value()) value.decor_.suffix_ = std::move(old->decor_.suffix_);
      *old = std::move(value);
      return *old;
    }
  }
  // A missing key, or one holding a non-value item, goes through insert, which replaces or
  // appends.
  return *insert(std::move(key), Item(std::move(value))).as_value();
}

std::expected<Table*, EditError> Table::get_or_insert_table(std::string_view key) {
  Entry* e = find_entry(key);
  // A missing key gets a new empty table appended under a key built from the name.
  if (e == nullptr) return append(Key(key), Item(Table())).item_.as_table();
  if (Table* t = e->item_.as_table()) return t;
  EditError error;
  error.found = e->item_.kind();
  // The error names what the entry holds, including the value kind when it is a value.
  if (const Value* v = e->item_.as_value()) error.found_value = v->kind();
  error.message =
      "'" + std::string(key) + "' holds " + detail::with_article(e->item_.type_name()) + ", not a standard table";
  return std::unexpected(std::move(error));
}

void Table::replace_contents(Table contents) {
  // Entries taken from contents lose their header positions, just as insert's items do.
  for (Entry& e : contents.entries_) forget_header_positions(e.item_);
  entries_ = std::move(contents.entries_);
  index_ = std::move(contents.index_);  // it indexes those very entries
}

}  // namespace quillfen::toml
