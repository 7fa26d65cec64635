#pragma once
// The fallback without a Secret Service: one file per key in a folder only
// this user may enter (0700), each file readable only by this user (0600).
// The files are NOT encrypted; the first use in a process says so on
// standard error.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "models/failure.h"

namespace lumivora::secrets {

// The lower-case hex SHA-256 of the key's bytes followed by ".secret".
std::filesystem::path secret_file_path(const std::filesystem::path& folder, const std::string& key);

Outcome<void> write_secret_file(const std::filesystem::path& folder, const std::string& key, const std::string& value);
// nullopt when there is no file for the key.
Outcome<std::optional<std::string>> read_secret_file(const std::filesystem::path& folder, const std::string& key);
// Success also when there was no file.
Outcome<void> remove_secret_file(const std::filesystem::path& folder, const std::string& key);

// Writes the one standard-error line saying that secrets are kept unencrypted
// (once per process).
void announce_unencrypted_fallback(const std::filesystem::path& folder, const std::string& reason);

}  // namespace lumivora::secrets
