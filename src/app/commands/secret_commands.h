#pragma once
// store_secret, read_secret and delete_secret: the front end's sign-in
// secrets in secure storage.
#include <string>

#include "commands/command_frame.h"
#include "secrets/secure_storage.h"

namespace lumivora::commands {

// Takes a work permit; answers null.
Outcome<void> store_secret(const StatePtr& state, const secrets::SecureStorageLocation& where, const std::string& key,
                           const std::string& value);
// No permit, so tokens can be read while an update prepares; answers the
// text or null.
Answer<std::optional<std::string>> read_secret(const secrets::SecureStorageLocation& where, const std::string& key);
// Takes a work permit; answers null.
Outcome<void> delete_secret(const StatePtr& state, const secrets::SecureStorageLocation& where, const std::string& key);

}  // namespace lumivora::commands
