#include "commands/secret_commands.h"

namespace lumivora::commands {

Answer store_secret(const StatePtr& state, const secrets::SecureStorageLocation& where, const std::string& key,
                    const std::string& value) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  if (auto valid = secrets::check_secure_storage_key(key); !valid) return std::unexpected(valid.error());
  if (auto stored = secrets::secure_storage_set(where, key, value); !stored) return std::unexpected(stored.error());
  return null_answer();
}

Answer read_secret(const secrets::SecureStorageLocation& where, const std::string& key) {
  if (auto valid = secrets::check_secure_storage_key(key); !valid) return std::unexpected(valid.error());
  auto value = secrets::secure_storage_get(where, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return null_answer();
  return json::write_json(json::Value(**value));
}

Answer delete_secret(const StatePtr& state, const secrets::SecureStorageLocation& where, const std::string& key) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  if (auto valid = secrets::check_secure_storage_key(key); !valid) return std::unexpected(valid.error());
  if (auto removed = secrets::secure_storage_delete(where, key); !removed) return std::unexpected(removed.error());
  return null_answer();
}

}  // namespace lumivora::commands
