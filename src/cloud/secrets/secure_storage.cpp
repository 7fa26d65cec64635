#include "secrets/secure_storage.h"

#include <variant>

#include "app_state/guarded.h"
#include "platform/known_folders.h"
#include "secrets/secret_files.h"
#include "secrets/secret_service.h"

namespace lumivora::secrets {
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

std::expected<void, std::string> check_secure_storage_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return std::unexpected(std::string("Invalid secure-storage key"));
  for (char c : key)
    if (!key_character(c)) return std::unexpected(std::string("Invalid secure-storage key"));
  return {};
}

std::expected<SecureStorageLocation, std::string> default_secure_storage_location() {
  auto folders = platform::known_folders();
  if (!folders) return std::unexpected(folders.error());
  return SecureStorageLocation{std::filesystem::path(folders->app_data) / "secure-storage"};
}

// With a Secret Service the value goes there and any file of the key goes;
// without one the value goes to the key's file.
std::expected<void, std::string> secure_storage_set(const SecureStorageLocation& where, const std::string& key,
                                                    const std::string& value) {
  auto held = storage_lock().lock();
  if (!held) return std::unexpected(held.error());
  if (value.size() > kMaxSecretBytes) return std::unexpected(std::string("Secret is too large for secure storage"));
  auto stored = service_store(key, value);
  if (auto* failure = std::get_if<ServiceFailure>(&stored)) return std::unexpected(failure->message);
  if (auto* absent = std::get_if<ServiceUnavailable>(&stored)) {
    announce_unencrypted_fallback(where.file_folder, absent->reason);
    return write_secret_file(where.file_folder, key, value);
  }
  return remove_secret_file(where.file_folder, key);
}

// A key the service does not hold may still have a file from a time without
// a service.
std::expected<std::optional<std::string>, std::string> secure_storage_get(const SecureStorageLocation& where,
                                                                          const std::string& key) {
  auto held = storage_lock().lock();
  if (!held) return std::unexpected(held.error());
  auto found = service_lookup(key);
  if (auto* failure = std::get_if<ServiceFailure>(&found)) return std::unexpected(failure->message);
  if (auto* value = std::get_if<std::optional<std::string>>(&found); value && *value) return std::move(*value);
  return read_secret_file(where.file_folder, key);
}

std::expected<void, std::string> secure_storage_delete(const SecureStorageLocation& where, const std::string& key) {
  auto held = storage_lock().lock();
  if (!held) return std::unexpected(held.error());
  auto cleared = service_clear(key);
  if (auto* failure = std::get_if<ServiceFailure>(&cleared)) return std::unexpected(failure->message);
  return remove_secret_file(where.file_folder, key);
}

bool secure_storage_encrypted() {
  // A key no one stores: the lookup only asks whether the service answers.
  return !std::holds_alternative<ServiceUnavailable>(service_lookup("storage-probe"));
}

}  // namespace lumivora::secrets
