// The listing replies read with simdjson: apart from the listing's rules, so that the fuzz target
// of the JSON readers can hold it against jsonx::parse.
#include <simdjson.h>

#include <fmt/format.h>

#include "setup/token_listing.h"

// GCC 12 sees a possible null tape in simdjson's inlined walks; a parsed document always has one.
#pragma GCC diagnostic ignored "-Wnull-dereference"

namespace quillfen::setup {
namespace {

// The members of a token, each a bit of the set of those seen.
enum class Field : unsigned { Id, UserId, Name, Status, ExpiredTime, RemainQuota, UnlimitedQuota, Key, Other };
constexpr unsigned kRequired = (1U << static_cast<unsigned>(Field::Key)) - 1;  // all but `key`

// By length first: a page holds a dozen members per token, most of them of other names.
Field field_named(std::string_view name) {
  const auto is = [&](std::string_view n, Field f) { return name == n ? f : Field::Other; };
  switch (name.size()) {
    case 2: return is("id", Field::Id);
    case 3: return is("key", Field::Key);
    case 4: return is("name", Field::Name);
    case 6: return is("status", Field::Status);
    case 7: return is("user_id", Field::UserId);
    case 12: return name == "expired_time" ? Field::ExpiredTime : is("remain_quota", Field::RemainQuota);
    case 15: return is("unlimited_quota", Field::UnlimitedQuota);
    default: return Field::Other;
  }
}

namespace dom = simdjson::dom;

bool is_container(const dom::element& e) {
  return e.type() == dom::element_type::ARRAY || e.type() == dom::element_type::OBJECT;
}

// The reading of one reply after simdjson's parser has checked the whole text. The parser's own
// depth limit lets an innermost empty container one level deeper pass, so every container that
// is reached is counted here: `depth` is that of the container holding the value.
class ReplyReader {
 public:
  explicit ReplyReader(ListingReply& out) : out_(out) {}

  bool read(const dom::element& root) {
    out_.envelope = tree(root, 0, Role::Envelope);
    return !too_deep_;
  }

 private:
  enum class Role : unsigned char { Plain, Envelope, Data, DataObject };

  bool deeper_than_allowed(int depth) {
    if (depth > jsonx::kMaxDepth) too_deep_ = true;
    return too_deep_;
  }

  // A value outside the items, as the tree reader would give it; a member given twice counts
  // with its last value. The items array is read into tokens and left empty here.
  json tree(const dom::element& e, int depth, Role role) {
    switch (e.type()) {
      case dom::element_type::ARRAY: {
        if (deeper_than_allowed(depth + 1)) return nullptr;
        json a = json::array();
        const dom::array array = e.get_array().value_unsafe();
        if (role == Role::Data) {
          read_items(array, depth + 1);
          return a;
        }
        for (const dom::element child : array) a.push_back(tree(child, depth + 1, Role::Plain));
        return a;
      }
      case dom::element_type::OBJECT: {
        if (deeper_than_allowed(depth + 1)) return nullptr;
        json o = json::object();
        const dom::object object = e.get_object().value_unsafe();
        for (const dom::key_value_pair member : object) {
          Role next = Role::Plain;
          if (role == Role::Envelope && member.key == "data") next = Role::Data;
          if (role == Role::DataObject && member.key == "items") next = Role::Data;
          if (next == Role::Data) out_.items = {};  // only the last one counts
          if (next == Role::Data && role == Role::Envelope && member.value.type() == dom::element_type::OBJECT) {
            next = Role::DataObject;
          }
          o[std::string(member.key)] = tree(member.value, depth + 1, next);
        }
        return o;
      }
      case dom::element_type::INT64: return e.get_int64().value_unsafe();
      case dom::element_type::UINT64: return e.get_uint64().value_unsafe();
      case dom::element_type::DOUBLE: return e.get_double().value_unsafe();
      case dom::element_type::STRING: return std::string(e.get_string().value_unsafe());
      case dom::element_type::BOOL: return e.get_bool().value_unsafe();
      case dom::element_type::NULL_VALUE: return nullptr;
    }
    return nullptr;
  }

  // Counts the levels below a value that is passed over, only to hold the depth limit.
  void pass_over(const dom::element& e, int depth) {
    if (!is_container(e) || deeper_than_allowed(depth + 1)) return;
    if (e.type() == dom::element_type::ARRAY) {
      const dom::array array = e.get_array().value_unsafe();
      for (const dom::element child : array) pass_over(child, depth + 1);
    } else {
      const dom::object object = e.get_object().value_unsafe();
      for (const dom::key_value_pair member : object) pass_over(member.value, depth + 1);
    }
  }

  void read_items(const dom::array& items, int depth) {
    PageItems& out = out_.items;
    out.tokens.reserve(items.size());
    for (const dom::element item : items) {
      Token token;
      const bool is_token =
          item.type() == dom::element_type::OBJECT && read_token(item.get_object().value_unsafe(), depth + 1, token);
      if (!is_token) pass_over(item, depth);
      if (is_token && out.all_tokens()) out.tokens.push_back(std::move(token));
      ++out.count;
    }
  }

  // Each member once, of its exact type; members of other names are passed over.
  bool read_token(const dom::object& object, int depth, Token& t) {
    if (deeper_than_allowed(depth)) return false;
    unsigned seen = 0;
    bool ok = true;
    for (const dom::key_value_pair member : object) {
      const Field field = field_named(member.key);
      const dom::element& v = member.value;
      pass_over(v, depth);
      if (field == Field::Other) continue;
      const unsigned bit = 1U << static_cast<unsigned>(field);
      ok = ok && (seen & bit) == 0;
      seen |= bit;
      switch (field) {
        case Field::Name:
        case Field::Key:
          if (v.type() != dom::element_type::STRING) {
            ok = false;
          } else {
            (field == Field::Name ? t.name : t.key) = v.get_string().value_unsafe();
          }
          break;
        case Field::UnlimitedQuota:
          if (v.type() != dom::element_type::BOOL) {
            ok = false;
          } else {
            t.unlimited_quota = v.get_bool().value_unsafe();
          }
          break;
        default:
          // Within signed 64 bits: simdjson types a larger positive integer as UINT64.
          if (v.type() != dom::element_type::INT64) {
            ok = false;
            break;
          }
          std::int64_t& slot = field == Field::Id            ? t.id
                               : field == Field::UserId      ? t.user_id
                               : field == Field::Status      ? t.status
                               : field == Field::ExpiredTime ? t.expired_time
                                                             : t.remain_quota;
          slot = v.get_int64().value_unsafe();
          break;
      }
    }
    return ok && (seen & kRequired) == kRequired;
  }

  ListingReply& out_;
  bool too_deep_ = false;
};

}  // namespace

struct ListingReader::Parser {
  dom::parser parser;
  simdjson::error_code allocated = simdjson::SUCCESS;
  // One level more than allowed: the parser counts a scalar inside the innermost container as a
  // level of its own; ReplyReader holds the limit exactly. The buffers grow with the pages.
  Parser() { allocated = parser.allocate(kInitialCapacity, jsonx::kMaxDepth + 1); }
  static constexpr std::size_t kInitialCapacity = std::size_t{64} * 1024;
};

ListingReader::ListingReader() : parser_(std::make_unique<Parser>()) {}
ListingReader::~ListingReader() = default;
ListingReader::ListingReader(ListingReader&&) noexcept = default;
ListingReader& ListingReader::operator=(ListingReader&&) noexcept = default;

std::expected<ListingReply, std::string> ListingReader::read(std::string_view body) {
  // JSON sent over the wire must not carry a byte-order mark.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected("byte-order mark before the JSON value");
  if (parser_->allocated != simdjson::SUCCESS) return std::unexpected(simdjson::error_message(parser_->allocated));
  dom::element root;
  if (const auto error = parser_->parser.parse(body.data(), body.size()).get(root); error != simdjson::SUCCESS) {
    return std::unexpected(simdjson::error_message(error));
  }
  ListingReply out;
  if (!ReplyReader(out).read(root)) {
    return std::unexpected(fmt::format("nesting deeper than {} levels", jsonx::kMaxDepth));
  }
  return out;
}

std::expected<ListingReply, std::string> read_listing_reply(std::string_view body) {
  return ListingReader().read(body);
}

}  // namespace quillfen::setup
