/*
 * Plain value types that describe the application: its package data, its one window, its policies
 * and its embedded front end. Fixed values are member defaults here; generate_context fills in the
 * rest, and App then holds the finished context for the code that reads it.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/asset_table.h"
#include "models/failure.h"

namespace lumivora::app_context {

// Filled by position, so the channel order matters: {242, 245, 241, 255} is a pale, fully opaque
// colour.
struct Rgba {
  std::uint8_t r, g, b, a;
};

// The one window "main".
struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Lumivora";
  int width = 1320, height = 840;
  int min_width = 800, min_height = 480;
  bool center = true;
  Rgba background{242, 245, 241, 255};
  std::optional<std::string> theme;  // none: follow the system
  bool resizable = true, decorations = true, fullscreen = false, maximized = false;
  bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, devtools = false;
};

struct PackageInfo {
  std::string product_name = "Lumivora";
  std::string version = "0.6.0";
  std::string authors = "Lumivora";
  std::string description = "Desktop app for panoramic photography";
  std::string package_name = "lumivora-desktop";
};

struct ApplicationContext {
  std::string identifier = "app.lumivora.desktop";
  PackageInfo package;
  WindowConfig window;
  std::string production_policy;
  std::string development_policy;
  std::string development_url = "http://localhost:1420/";
  // Borrowed, not owned; null until generate_context sets it.
  const EmbeddedAssetTable* assets = nullptr;
  // 16 * 16 pixels of 4 bytes make 1024, the size draw_icon returns, so the two must change
  // together.
  std::array<std::uint8_t, 16 * 16 * 4> window_icon{};  // RGBA rows from the top
  std::string deep_link_config;                         // JSON text
  std::string updater_config;                           // JSON text
};

// The same scheme is spelled out in the deep_link_config text of generate_context; keep both
// equal.
inline constexpr std::string_view kDeepLinkScheme = "app.lumivora.desktop";

// Builds the whole context from built-in values and the embedded assets.
Outcome<ApplicationContext> generate_context(const EmbeddedAssetTable& assets);

}  // namespace lumivora::app_context
