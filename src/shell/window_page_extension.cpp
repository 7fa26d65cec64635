#include "shell/window_page_extension.h"

#include <filesystem>
#include <string>

namespace lumivora::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "page-extension";

// As the program's own libraries: beside the program, or in <prefix>/lib/lumivora for an
// installed one; never the working folder or a search path.
std::string extension_folder() {
  std::error_code ec;
  const fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec) return {};
  for (const fs::path& place : {dir / kFolder, dir.parent_path() / "lib" / "lumivora" / kFolder})
    if (fs::is_directory(place, ec)) return place.string();
  return {};
}

// (address, port, host, token) of the page's server; null when the address is not one of ours.
GVariant* front_door_of(const std::string& page_url) {
  GUri* uri = g_uri_parse(page_url.c_str(), G_URI_FLAGS_ENCODED_QUERY, nullptr);
  if (!uri) return nullptr;
  GVariant* out = nullptr;
  const char* host = g_uri_get_host(uri);
  const int port = g_uri_get_port(uri);
  GHashTable* query =
      g_uri_get_query(uri) ? g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "t")) : nullptr;
  if (host && port > 0 && port <= 65535 && token && *token) {
    const std::string authority = std::string(host) + ":" + std::to_string(port);
    // The front door listens on the loopback addresses only.
    out = g_variant_new("(sqss)", "127.0.0.1", static_cast<guint16>(port), authority.c_str(), token);
  }
  if (query) g_hash_table_unref(query);
  g_uri_unref(uri);
  return out;
}

struct Offer {
  std::string folder;
  GVariant* door;
};

void on_initialize(WebKitWebContext* context, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  webkit_web_context_set_web_extensions_directory(context, offer->folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, offer->door);
}

}  // namespace

void offer_page_extension(WebKitWebContext* context, const std::string& page_url) {
  std::string folder = extension_folder();
  GVariant* door = folder.empty() ? nullptr : front_door_of(page_url);
  if (!door) return;
  // Kept for every web process the context starts.
  auto* offer = new Offer{std::move(folder), g_variant_ref_sink(door)};
  g_signal_connect_data(
      context, "initialize-web-extensions", G_CALLBACK(&on_initialize), offer,
      +[](gpointer data, GClosure*) {
        auto* o = static_cast<Offer*>(data);
        g_variant_unref(o->door);
        delete o;
      },
      G_CONNECT_DEFAULT);
}

}  // namespace lumivora::shell
