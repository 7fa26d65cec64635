/*
 * Turns launch arguments and incoming URLs into sign-in callbacks and media files for the page.
 * queue_open_files makes URLs of the arguments, classify_incoming_urls sorts them and drops the
 * rest, and dispatch_incoming_urls puts them on the pending lists in NativeState and emits events
 * for the new ones. A second launch goes through the same path and also brings the window forward.
 */
#include "app/opened_files.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "platform/uri.h"
#include "video_sessions/openable_videos.h"
#include "shell/app.h"
#include "shell/command_request.h"

namespace lumivora::app {
namespace {

constexpr std::string_view kDeepLinkScheme = "app.lumivora.desktop";
constexpr std::string_view kCallbackPath = "/oauth/callback";
// Lower case and without the dot, because is_supported_media_path compares them with a lowered
// extension.
constexpr std::array<std::string_view, 12> kExtensions = {"jpg",  "jpeg", "png", "webp", "heic", "heif",
                                                          "insp", "mp4",  "m4v", "mov",  "insv", "osv"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool non_empty(const std::optional<std::string>& s) { return s && !s->empty(); }

// A callback: our scheme, no host, path exactly "/oauth/callback", no user,
// password or fragment; answers its text as the parser writes it.
std::optional<std::string> sign_in_callback(const std::optional<platform::UriParts>& uri) {
  if (!uri || uri->scheme != kDeepLinkScheme) return std::nullopt;
  if (uri->host || uri->path != kCallbackPath) return std::nullopt;
  // An empty user counts as none, but a password or fragment is refused even when empty.
  if (non_empty(uri->user) || uri->password || uri->fragment) return std::nullopt;
  return uri->text();
}

// A file URL of this computer (no host, or "localhost"; POSIX has no network
// shares in file URLs), no query or fragment, an absolute media path in UTF-8.
std::optional<std::string> local_media_path(const std::string& text, const std::optional<platform::UriParts>& uri) {
  if (!uri || uri->scheme != "file") return std::nullopt;
  if (uri->query || uri->fragment) return std::nullopt;
  if (non_empty(uri->host) && lower(*uri->host) != "localhost") return std::nullopt;
  auto path = platform::path_from_file_url(text);
  // The path is tested after decoding, since percent escapes in the URL can stand for bytes that
  // are not UTF-8 or for a NUL.
  if (!path || !path->starts_with('/') || !platform::is_nul_free_utf8(*path)) return std::nullopt;
  if (!is_supported_media_path(*path)) return std::nullopt;
  return path;
}

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // The size is 1 while only the bracket is there, so the first item gets no comma: a and b give
  // ["a","b"], an empty list gives [].
  for (const auto& s : items) out += (out.size() > 1 ? "," : "") + shell::json_quote(s);
  return out + "]";
}

void bring_forward(shell::App& app) {
  if (auto* w = app.window()) {
    w->show();
    w->unminimize();
    w->set_focus();
  }
}

}  // namespace

bool is_supported_media_path(std::string_view path) {
  const auto name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension: ".mp4" is refused, "a.b.MP4" is accepted
  // as "mp4". A name ending in a dot has an empty extension and fails the search.
  if (dot == std::string::npos || dot == 0) return false;
  const auto ext = lower(std::string_view(name).substr(dot + 1));
  return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

std::vector<std::string> queue_open_files(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg.starts_with('-')) continue;
    // Kept as they came; classify_incoming_urls judges them later. Text with another scheme goes
    // on as a path, since a file name may contain a colon.
    if (const auto uri = platform::parse_uri(arg); uri && (uri->scheme == "file" || uri->scheme == kDeepLinkScheme)) {
      urls.push_back(arg);
      continue;
    }
    std::filesystem::path path(arg);
    // Relative to the directory of the launch that passed the argument, which for a second
    // instance is not this process's own.
    if (path.is_relative()) path = std::filesystem::path(cwd) / path;
    if (!is_supported_media_path(path.string())) continue;
    // Normalised as text only, without touching the disk: "../a.jpg" against "/home/u" becomes
    // "/home/a.jpg", and links are not resolved.
    auto url = platform::file_url_from_path(path.lexically_normal().string());
    if (!url) continue;  // not expressible as a file URL
    urls.push_back(std::move(*url));
  }
  return urls;
}

IncomingItems classify_incoming_urls(const std::vector<std::string>& urls) {
  IncomingItems items;
  for (const auto& url : urls) {
    const auto uri = platform::parse_uri(url);
    if (auto callback = sign_in_callback(uri)) {
      // Compared in the parser's spelling, so one callback written in two ways is listed once. The
      // first occurrence sets the order.
      if (std::find(items.callbacks.begin(), items.callbacks.end(), *callback) == items.callbacks.end())
        items.callbacks.push_back(*callback);
    } else if (auto path = local_media_path(url, uri)) {
      if (std::find(items.files.begin(), items.files.end(), *path) == items.files.end()) items.files.push_back(*path);
    }
  }
  return items;
}

void dispatch_incoming_urls(shell::App& app, app_state::NativeState& state, const std::vector<std::string>& urls) {
  const IncomingItems items = classify_incoming_urls(urls);
  // With nothing usable the window is left alone.
  if (items.callbacks.empty() && items.files.empty()) return;
  if (!items.callbacks.empty()) {
    // Queued before the event goes out, so the state already holds the items when the page reacts.
    // Only those newly added are announced.
    const auto added = app_state::add_pending_items(state.pending_deep_links, items.callbacks);
    if (!added.empty()) app.emit("auth-deep-link", json_list(added));
  }
  if (!items.files.empty()) {
    // Every file is remembered here, also one that was already pending and is not announced again.
    video_sessions::remember_handed_files(state, items.files);
    const auto added = app_state::add_pending_items(state.pending_open_files, items.files);
    if (!added.empty()) app.emit("app:open-files", "{\"paths\":" + json_list(added) + "}");
  }
  bring_forward(app);
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
  app.deliver_deep_link_args(args);
  const auto urls = queue_open_files(args, cwd);
  if (auto state = app.state<app_state::NativeState>()) dispatch_incoming_urls(app, *state, urls);
  // Needed although dispatch_incoming_urls does it too: a second launch without usable files, or
  // before the state exists, must still show the window.
  bring_forward(app);
}

}  // namespace lumivora::app
