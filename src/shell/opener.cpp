#include "shell/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace lumivora::shell {
namespace {

std::expected<void, std::string> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "The system could not open it";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

class SystemOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override { return launch_uri(url); }

  std::expected<void, std::string> open_path(const std::string& path) override {
    const auto uri = file_uri(path);
    if (uri.empty()) return std::unexpected("The path cannot be opened");
    return launch_uri(uri);
  }

  std::expected<void, std::string> reveal(const std::string& path) override {
    const auto uri = file_uri(path);
    if (uri.empty()) return std::unexpected("The path cannot be shown");
    if (show_in_file_manager(uri)) return {};
    return open_path(std::filesystem::path(path).parent_path().string());
  }

 private:
  static bool show_in_file_manager(const std::string& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      if (error) g_error_free(error);
      return false;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (error) g_error_free(error);
    if (!result) return false;
    g_variant_unref(result);
    return true;
  }
};

class LoggingOpener final : public Opener {
 public:
  explicit LoggingOpener(std::string file) : file_(std::move(file)) {}
  std::expected<void, std::string> open_url(const std::string& url) override { return log("open-url", url); }
  std::expected<void, std::string> open_path(const std::string& path) override { return log("open-path", path); }
  std::expected<void, std::string> reveal(const std::string& path) override { return log("reveal", path); }

 private:
  std::expected<void, std::string> log(const char* what, const std::string& target) {
    std::lock_guard lock(mutex_);
    std::ofstream out(file_, std::ios::app);
    out << what << '\t' << target << '\n';
    if (!out) return std::unexpected("cannot write " + file_);
    return {};
  }
  std::string file_;
  std::mutex mutex_;
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<SystemOpener>(); }
std::unique_ptr<Opener> make_logging_opener(std::string log_file) {
  return std::make_unique<LoggingOpener>(std::move(log_file));
}

}  // namespace lumivora::shell
