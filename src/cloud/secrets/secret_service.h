#pragma once
// The desktop's Secret Service (through libsecret): one item per key, with
// the attributes service = "app.lumivora.desktop" and key = the key.
#include <optional>
#include <string>
#include <variant>

namespace lumivora::secrets {

// No Secret Service answers on this session (no session bus, or nothing
// provides the service): the caller falls back to its files.
struct ServiceUnavailable {
  std::string reason;
};
// The service answered with a failure; the text is what the user sees.
struct ServiceFailure {
  std::string message;
};

template <class T>
using ServiceResult = std::variant<T, ServiceUnavailable, ServiceFailure>;

struct Done {};

ServiceResult<Done> service_store(const std::string& key, const std::string& value);
// The stored value, or nullopt when no item holds the key.
ServiceResult<std::optional<std::string>> service_lookup(const std::string& key);
// Done also when no item held the key.
ServiceResult<Done> service_clear(const std::string& key);

}  // namespace lumivora::secrets
