// The credential store on the Secret Service (libsecret), default collection. One item per
// credential: the CREDENTIALW fields are its attributes, the blob is its secret.
#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/credentials.h"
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

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "io.quillfen.Credential";
    x.flags = SECRET_SCHEMA_NONE;
    const char* strings[] = {"target", "user", "comment", "alias", "written"};
    const char* integers[] = {"type", "persist", "flags"};
    int i = 0;
    for (const char* name : strings) x.attributes[i++] = SecretSchemaAttribute{name, SECRET_SCHEMA_ATTRIBUTE_STRING};
    for (const char* name : integers) x.attributes[i++] = SecretSchemaAttribute{name, SECRET_SCHEMA_ATTRIBUTE_INTEGER};
    return x;
  }();
  return &s;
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

std::string get(GHashTable* t, const char* key) {
  const auto* v = static_cast<const char*>(g_hash_table_lookup(t, key));
  return v != nullptr ? v : "";
}

std::int64_t get_i64(GHashTable* t, const char* key) {
  try {
    return std::stoll(get(t, key));
  } catch (const std::exception&) {
    return 0;
  }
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
    // Replacing means: no other item of this target and type survives, whatever its user name.
    GError* error = nullptr;
    library_call([&] { return secret_password_clearv_sync(schema(), key->get(), nullptr, &error); });
    if (error != nullptr) return failure(error);

    Table all = new_table();
    put(all.get(), "target", *target);
    put(all.get(), "type", std::to_string(c.type));
    put(all.get(), "user", *user);
    put(all.get(), "comment", *comment);
    put(all.get(), "alias", *alias);
    put(all.get(), "persist", std::to_string(c.persist));
    put(all.get(), "flags", "0");
    put(all.get(), "written", std::to_string(file_time_now()));
    // secret_value_new copies into the service's secure memory, which it wipes on release.
    std::unique_ptr<SecretValue, ValueFree> value(secret_value_new(
        reinterpret_cast<const gchar*>(c.blob.data()), static_cast<gssize>(c.blob.size()), "application/octet-stream"));
    library_call([&] {
      return secret_password_storev_binary_sync(schema(), all.get(), SECRET_COLLECTION_DEFAULT, target->c_str(),
                                                value.get(), nullptr, &error);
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

    auto* item = static_cast<SecretRetrievable*>(found->data);
    Table attributes(secret_retrievable_get_attributes(item));
    std::unique_ptr<SecretValue, ValueFree> value(
        library_call([&] { return secret_retrievable_retrieve_secret_sync(item, nullptr, &error); }));
    if (error != nullptr) return failure(error);

    Credential c;
    c.type = type;
    c.target_name = std::u16string(target);
    auto text16 = [&](const char* name) { return text::utf8_to_utf16(get(attributes.get(), name)).value_or(u""); };
    c.user_name = text16("user");
    c.comment = text16("comment");
    c.target_alias = text16("alias");
    c.persist = static_cast<std::uint32_t>(get_i64(attributes.get(), "persist"));
    c.last_written = get_i64(attributes.get(), "written");
    if (value) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value.get(), &length);
      c.blob = SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes), length);
    }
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
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace quillfen::platform
