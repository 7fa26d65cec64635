// The GIO side of the system opener, built into "lumivora-opener.so".
#include <gio/gio.h>

#include "shell/opener_module.h"

namespace lumivora::shell {

std::expected<void, std::string> gio_launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // Copies the text, because g_error_free below releases the original.
  std::string message = error ? error->message : "The system could not open it";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

// A missing session bus, a D-Bus error and a time-out all answer false, which lets the caller fall
// back to another way.
bool gio_show_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // The "^as" format reads strings up to the null, so the array must end with one.
  const gchar* uris[] = {uri.c_str(), nullptr};
  // Blocks the calling thread until the file manager replies, for at most 5000 ms.
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Gives back only the reference taken above; the session connection is shared within the
  // process.
  g_object_unref(bus);
  if (error) g_error_free(error);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

std::expected<void, std::string> launch_failed(std::string_view what) { return std::unexpected(std::string(what)); }

}  // namespace lumivora::shell

extern "C" __attribute__((visibility("default"))) const void* lumivora_opener_module() {
  using namespace lumivora::shell;
  using namespace lumivora::program_module;
  // Static storage keeps the returned pointer valid after the call.
  static constexpr OpenerModule table{table_version<OpenerModule>(), edge<&gio_launch_uri, &launch_failed>,
                                      edge<&gio_show_in_file_manager, &answers<false>>};
  return &table;
}
