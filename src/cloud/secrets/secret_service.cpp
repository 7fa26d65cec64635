/*
 * Stores, looks up and clears one secret per key through libsecret's blocking calls and turns each
 * outcome into a ServiceResult. The three operations name an item by the same schema and the same
 * two attributes, so a later lookup or clear finds what a store wrote. A GLib error goes through
 * failed(), which chooses between ServiceUnavailable, on which the caller turns to its files, and
 * ServiceFailure, which it reports.
 */
#include "secrets/secret_service.h"

#include <libsecret/secret.h>

#include <string_view>

#include "secrets/secure_storage.h"

namespace lumivora::secrets {
namespace {

const SecretSchema* schema() {
  // The attribute list ends at the entry with a null name. With SECRET_SCHEMA_NONE the schema's
  // name takes part in matching too, so changing it or an attribute's name would leave stored
  // items unfound.
  static const SecretSchema s = {"app.lumivora.desktop.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

const char* const kService = kServiceName.data();  // a literal: NUL-terminated

// Without a session bus, or with nobody on it offering the service, there is
// no Secret Service; any other failure is the service's own answer.
bool means_no_service(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

// Takes ownership of the error: its text is copied and its domain and code are judged before
// g_error_free, since nothing of it may be read afterwards.
template <class T>
ServiceResult<T> failed(GError* error) {
  std::string text = error->message ? error->message : "unknown failure";
  const bool absent = means_no_service(error);
  g_error_free(error);
  if (absent) return ServiceUnavailable{std::move(text)};
  return ServiceFailure{"Platform secure storage failure: " + text};
}

}  // namespace

ServiceResult<Done> service_store(const std::string& key, const std::string& value) {
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  const std::string label = "Lumivora: " + key;
  GError* error = nullptr;
  // An item that already has these attributes is updated, not doubled. The closing nullptr ends
  // the attribute list.
  const gboolean stored =
      secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                        "service", kService, "key", key.c_str(), nullptr);
  secret_value_unref(secret);
  if (!stored) {
    // failed() reads through its pointer, so a refusal that came without an error is answered
    // here.
    if (!error) return ServiceFailure{"Platform secure storage failure: the secret was not stored"};
    return failed<Done>(error);
  }
  return Done{};
}

ServiceResult<std::optional<std::string>> service_lookup(const std::string& key) {
  GError* error = nullptr;
  SecretValue* secret =
      secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", kService, "key", key.c_str(), nullptr);
  if (error) {
    if (secret) secret_value_unref(secret);
    return failed<std::optional<std::string>>(error);
  }
  // No error and no secret means that no item matched; an item with an empty value gives an empty
  // string instead.
  if (!secret) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = secret_value_get(secret, &length);
  std::string text(bytes ? bytes : "", bytes ? length : 0);
  secret_value_unref(secret);
  return std::optional<std::string>(std::move(text));
}

ServiceResult<Done> service_clear(const std::string& key) {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", kService, "key", key.c_str(), nullptr);
  // The call's own result is false also when nothing matched, so only the error tells a failure.
  if (error) return failed<Done>(error);
  return Done{};
}

}  // namespace lumivora::secrets
