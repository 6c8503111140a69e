// The credential store on the Secret Service (libsecret), default collection. One item per
// credential: its target name and type are the item's attributes, and its secret is a record of
// the other CREDENTIALW fields followed by the blob. With nothing else among the attributes, a
// write replaces the item of the same target and type in one step (the service replaces an item
// with the same attributes), so a failed write never loses the credential it was to replace.
#include <libsecret/secret.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "platform/credentials_linux.h"
#include "support/text.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace quillfen::platform {
namespace {

constexpr std::uint32_t kErrorGenFailure = 31;  // ERROR_GEN_FAILURE
constexpr std::uint32_t kCredTypeMaximum = 7;   // CRED_TYPE_MAXIMUM
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;
// The first bytes of the record, which tell it from any other secret (gnome-keyring does not keep
// a secret's content type).
constexpr const char* kRecordType = "application/octet-stream";
constexpr std::string_view kRecordMagic = "QFC1";

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "io.quillfen.Credential";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = SecretSchemaAttribute{"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = SecretSchemaAttribute{"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    return x;
  }();
  return &s;
}

// The record in the secret: "QFC1", persist (u32), last written (i64), user name, comment and
// target alias (each a u32 length and UTF-8), then the blob to the end. Integers little-endian.
struct Record {
  std::uint32_t persist = 0;
  std::int64_t written = 0;
  std::string user, comment, alias;
};

void put_le(std::uint8_t*& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
}

SecretBytes encode_record(const Record& r, const SecretBytes& blob) {
  SecretBytes out(kRecordMagic.size() + 4 + 8 + std::size_t{3} * 4 + r.user.size() + r.comment.size() + r.alias.size() +
                  blob.size());
  std::uint8_t* p = out.data();
  std::memcpy(p, kRecordMagic.data(), kRecordMagic.size());
  p += kRecordMagic.size();
  put_le(p, r.persist, 4);
  put_le(p, static_cast<std::uint64_t>(r.written), 8);
  for (const std::string* text : {&r.user, &r.comment, &r.alias}) {
    put_le(p, text->size(), 4);
    // Counted bytes of a binary record, not a C string.
    std::memcpy(p, text->data(), text->size());  // NOLINT(bugprone-not-null-terminated-result)
    p += text->size();
  }
  if (!blob.empty()) std::memcpy(p, blob.data(), blob.size());
  return out;
}

// nullopt when the bytes are no record of ours.
std::optional<Record> decode_record(const std::uint8_t* data, std::size_t size, SecretBytes& blob) {
  std::size_t at = 0;
  const auto take = [&](std::size_t n) -> const std::uint8_t* {
    if (size - at < n) return nullptr;
    const std::uint8_t* p = data + at;
    at += n;
    return p;
  };
  const auto le = [](const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    return v;
  };
  const std::uint8_t* magic = take(kRecordMagic.size());
  if (magic == nullptr || std::memcmp(magic, kRecordMagic.data(), kRecordMagic.size()) != 0) return std::nullopt;
  Record r;
  const std::uint8_t* fixed = take(12);
  if (fixed == nullptr) return std::nullopt;
  r.persist = static_cast<std::uint32_t>(le(fixed, 4));
  r.written = static_cast<std::int64_t>(le(fixed + 4, 8));
  for (std::string* text : {&r.user, &r.comment, &r.alias}) {
    const std::uint8_t* length = take(4);
    if (length == nullptr) return std::nullopt;
    const auto n = static_cast<std::size_t>(le(length, 4));
    const std::uint8_t* chars = take(n);
    if (chars == nullptr) return std::nullopt;
    text->assign(reinterpret_cast<const char*>(chars), n);
  }
  blob = SecretBytes(data + at, size - at);
  return r;
}

// libsecret loses a few bytes inside GIO on every call, which no caller can free. Under
// LeakSanitizer, what this thread allocates during a call is not reported, so leaks of our own
// still are.
template <class F>
auto library_call(F&& f) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_disable();
  struct Enable {
    ~Enable() { __lsan_enable(); }
  } enable;
#endif
  return f();
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct TableFree {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueFree {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using Table = std::unique_ptr<GHashTable, TableFree>;

std::unexpected<CredentialError> failure(std::uint32_t code, std::string text) {
  return std::unexpected(CredentialError{code, std::move(text)});
}

// The bus or the service is missing: the store cannot be reached. Everything else the service
// answers is a failure of the store itself.
std::unexpected<CredentialError> failure(GError* raw) {
  std::unique_ptr<GError, ErrorFree> e(raw);
  std::string text = e->message != nullptr ? e->message : "secret service failure";
  if (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR) return failure(kErrorNoSuchLogonSession, text);
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return failure(kErrorNoSuchLogonSession, text);
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT) return failure(kErrorNotFound, text);
  return failure(kErrorGenFailure, text);
}

std::optional<std::string> utf8(std::u16string_view s) { return text::utf16_to_utf8(s); }

Table new_table() { return Table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)); }

void put(GHashTable* t, const char* key, const std::string& value) {
  g_hash_table_insert(t, g_strdup(key), g_strdup(value.c_str()));
}

// The attributes that pick a credential: its target name and type.
std::expected<Table, CredentialError> lookup_attributes(std::u16string_view target, std::uint32_t type,
                                                        std::uint32_t flags) {
  if (flags != 0) return failure(kErrorInvalidFlags, "unsupported flags");
  if (type == 0 || type > kCredTypeMaximum) return failure(kErrorInvalidParameter, "invalid credential type");
  const auto name = utf8(target);
  if (!name || name->empty()) return failure(kErrorInvalidParameter, "invalid target name");
  Table t = new_table();
  put(t.get(), "target", *name);
  put(t.get(), "type", std::to_string(type));
  return t;
}

std::int64_t file_time_now() {
  const auto since_unix =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return since_unix.count() / 100 + kFileTimeUnixEpoch;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string collection) : collection_(std::move(collection)) {}

  std::expected<void, CredentialError> write(const Credential& c, std::uint32_t flags) override {
    // What CredWriteW refuses before it touches the store.
    if (flags != 0) return failure(kErrorInvalidFlags, "unsupported flags");
    if (c.flags != 0 || c.type == 0 || c.type > kCredTypeMaximum || c.persist < kCredPersistSession ||
        c.persist > kCredPersistEnterprise || c.target_name.empty() ||
        c.target_name.size() > kCredMaxGenericTargetNameLength || c.user_name.size() > kCredMaxUserNameLength ||
        c.comment.size() > kCredMaxStringLength || c.target_alias.size() > kCredMaxStringLength ||
        c.blob.size() > kCredMaxCredentialBlobSize) {
      return failure(kErrorInvalidParameter, "credential fields out of range");
    }
    const auto target = utf8(c.target_name);
    const auto user = utf8(c.user_name);
    const auto comment = utf8(c.comment);
    const auto alias = utf8(c.target_alias);
    if (!target || !user || !comment || !alias) return failure(kErrorInvalidParameter, "text is not valid UTF-16");

    auto key = lookup_attributes(c.target_name, c.type, 0);
    if (!key) return std::unexpected(key.error());
    const SecretBytes record = encode_record({c.persist, file_time_now(), *user, *comment, *alias}, c.blob);
    // secret_value_new copies into the service's secure memory, which it wipes on release.
    std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(reinterpret_cast<const gchar*>(record.data()),
                                                                   static_cast<gssize>(record.size()), kRecordType));
    GError* error = nullptr;
    library_call([&] {
      return secret_password_storev_binary_sync(schema(), key->get(), collection_.c_str(), target->c_str(), value.get(),
                                                nullptr, &error);
    });
    if (error != nullptr) return failure(error);
    return {};
  }

  std::expected<Credential, CredentialError> read(std::u16string_view target, std::uint32_t type,
                                                  std::uint32_t flags) override {
    auto key = lookup_attributes(target, type, flags);
    if (!key) return std::unexpected(key.error());
    GError* error = nullptr;
    std::unique_ptr<GList, ListFree> found(library_call([&] {
      return secret_password_searchv_sync(
          schema(), key->get(), static_cast<SecretSearchFlags>(SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK),
          nullptr, &error);
    }));
    if (error != nullptr) return failure(error);
    if (!found) return failure(kErrorNotFound, "no such credential");

    // An item without a secret, or with one of another format, holds no credential: reading it as
    // an empty password would sign in with the wrong one.
    Credential c;
    std::optional<Record> record;
    for (GList* l = found.get(); l != nullptr && !record; l = l->next) {
      auto* item = static_cast<SecretRetrievable*>(l->data);
      std::unique_ptr<SecretValue, ValueFree> value(
          library_call([&] { return secret_retrievable_retrieve_secret_sync(item, nullptr, &error); }));
      if (error != nullptr) return failure(error);
      if (!value) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      record = decode_record(reinterpret_cast<const std::uint8_t*>(bytes), length, c.blob);
    }
    if (!record) return failure(kErrorNotFound, "no credential in the item");
    c.type = type;
    c.target_name = std::u16string(target);
    auto text16 = [](const std::string& s) { return text::utf8_to_utf16(s).value_or(u""); };
    c.user_name = text16(record->user);
    c.comment = text16(record->comment);
    c.target_alias = text16(record->alias);
    c.persist = record->persist;
    c.last_written = record->written;
    return c;
  }

  std::expected<void, CredentialError> remove(std::u16string_view target, std::uint32_t type,
                                              std::uint32_t flags) override {
    auto key = lookup_attributes(target, type, flags);
    if (!key) return std::unexpected(key.error());
    GError* error = nullptr;
    const gboolean removed =
        library_call([&] { return secret_password_clearv_sync(schema(), key->get(), nullptr, &error); });
    if (error != nullptr) return failure(error);
    if (removed == FALSE) return failure(kErrorNotFound, "no such credential");
    return {};
  }

 private:
  std::string collection_;  // where writes go; reads and removals search every collection
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>(SECRET_COLLECTION_DEFAULT);
  return store;
}

std::shared_ptr<CredentialStore> secret_service_store(std::string collection) {
  return std::make_shared<SecretServiceStore>(std::move(collection));
}

}  // namespace quillfen::platform
