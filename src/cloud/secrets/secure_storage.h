#pragma once
// Small secrets of the front end (its sign-in tokens) under short text keys.
// They live in the desktop's Secret Service; where none runs, in files only
// this user can read, which the program says plainly are not encrypted.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "models/failure.h"

namespace lumivora::secrets {

inline constexpr std::size_t kMaxSecretBytes = 32768;
inline constexpr std::size_t kMaxKeyBytes = 120;
inline constexpr std::string_view kServiceName = "app.lumivora.desktop";

// 1 to 120 bytes of ASCII letters, digits, '.', '_' and '-'; otherwise
// "Invalid secure-storage key".
Outcome<void> check_secure_storage_key(std::string_view key);

// Where the file fallback keeps its files: the "secure-storage" folder of the
// application's data folder.
struct SecureStorageLocation {
  std::filesystem::path file_folder;
};

// The location under the application's data folder ($XDG_DATA_HOME).
Outcome<SecureStorageLocation> default_secure_storage_location();

// The three operations; one process-wide lock orders them. The key must have
// passed check_secure_storage_key.
Outcome<void> secure_storage_set(const SecureStorageLocation& where, const std::string& key, const std::string& value);
Outcome<std::optional<std::string>> secure_storage_get(const SecureStorageLocation& where, const std::string& key);
Outcome<void> secure_storage_delete(const SecureStorageLocation& where, const std::string& key);

// Whether a Secret Service answers now, so that secrets stored now are encrypted; false when
// they would go to the unencrypted files.
bool secure_storage_encrypted();

}  // namespace lumivora::secrets
