#include "secrets/secure_storage.h"

#include <variant>

#include "app_state/guarded.h"
#include "models/failure.h"
#include "platform/known_folders.h"
#include "platform/try.h"
#include "secrets/secret_files.h"
#include "secrets/secret_service.h"

namespace lumivora::secrets {

using models::fail;

namespace {

// Orders the operations of the whole process; it guards no data.
app_state::Guarded<app_state::Unit>& storage_lock() {
  static app_state::Guarded<app_state::Unit> lock;
  return lock;
}

bool key_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

Outcome<void> check_secure_storage_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return fail("Invalid secure-storage key");
  for (char c : key)
    if (!key_character(c)) return fail("Invalid secure-storage key");
  return {};
}

Outcome<SecureStorageLocation> default_secure_storage_location() {
  auto folders = LUMIVORA_TRY(platform::known_folders());
  return SecureStorageLocation{std::filesystem::path(folders.app_data) / "secure-storage"};
}

// With a Secret Service the value goes there and any file of the key goes;
// without one the value goes to the key's file.
Outcome<void> secure_storage_set(const SecureStorageLocation& where, const std::string& key, const std::string& value) {
  auto held = LUMIVORA_TRY(storage_lock().lock());
  if (value.size() > kMaxSecretBytes) return fail("Secret is too large for secure storage");
  auto stored = service_store(key, value);
  if (auto* failure = std::get_if<ServiceFailure>(&stored)) return fail(failure->message);
  if (auto* absent = std::get_if<ServiceUnavailable>(&stored)) {
    announce_unencrypted_fallback(where.file_folder, absent->reason);
    return write_secret_file(where.file_folder, key, value);
  }
  return remove_secret_file(where.file_folder, key);
}

// A key the service does not hold may still have a file from a time without
// a service.
Outcome<std::optional<std::string>> secure_storage_get(const SecureStorageLocation& where, const std::string& key) {
  auto held = LUMIVORA_TRY(storage_lock().lock());
  auto found = service_lookup(key);
  if (auto* failure = std::get_if<ServiceFailure>(&found)) return fail(failure->message);
  if (auto* value = std::get_if<std::optional<std::string>>(&found); value && *value) return std::move(*value);
  return read_secret_file(where.file_folder, key);
}

Outcome<void> secure_storage_delete(const SecureStorageLocation& where, const std::string& key) {
  auto held = LUMIVORA_TRY(storage_lock().lock());
  auto cleared = service_clear(key);
  if (auto* failure = std::get_if<ServiceFailure>(&cleared)) return fail(failure->message);
  return remove_secret_file(where.file_folder, key);
}

bool secure_storage_encrypted() {
  // A key no one stores: the lookup only asks whether the service answers.
  return !std::holds_alternative<ServiceUnavailable>(service_lookup("storage-probe"));
}

}  // namespace lumivora::secrets
