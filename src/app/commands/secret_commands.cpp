/*
 * Stores, reads and deletes one secret by its key, and checks the key before secure storage is
 * touched. The two calls that change storage take a work permit first and hold it until they
 * return; the read goes ahead without one.
 */
#include "commands/secret_commands.h"
#include "platform/try.h"

namespace lumivora::commands {

Outcome<void> store_secret(const StatePtr& state, const secrets::SecureStorageLocation& where, const std::string& key,
                           const std::string& value) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  LUMIVORA_TRY(secrets::check_secure_storage_key(key));
  LUMIVORA_TRY(secrets::secure_storage_set(where, key, value));
  return {};
}

Answer<std::optional<std::string>> read_secret(const secrets::SecureStorageLocation& where, const std::string& key) {
  LUMIVORA_TRY(secrets::check_secure_storage_key(key));
  auto value = secrets::secure_storage_get(where, key);
  if (!value) return std::unexpected(std::move(value).error());
  // A lookup that worked but found nothing becomes null, kept apart from a failed lookup, whose
  // error has already been returned.
  if (!*value) return null_answer();
  return json_answer(**value);
}

Outcome<void> delete_secret(const StatePtr& state, const secrets::SecureStorageLocation& where,
                            const std::string& key) {
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  LUMIVORA_TRY(secrets::check_secure_storage_key(key));
  LUMIVORA_TRY(secrets::secure_storage_delete(where, key));
  return {};
}

}  // namespace lumivora::commands
