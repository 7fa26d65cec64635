/*
 * Assembles the settings the shell starts with: two content policies, the asset table, a window
 * icon drawn in code, and JSON texts for deep links and the updater. generate_context gathers them
 * in one pass and fails when the table lacks the entry document.
 */
#include "app_context/application_context.h"

#include <cmath>

#include "app_context/deployment.h"
#include "app_context/security_policy.h"

namespace lumivora::app_context {
namespace {

// A teal disc with a light loop mark on a transparent ground.
std::array<std::uint8_t, 1024> draw_icon() {
  std::array<std::uint8_t, 1024> px{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Distance from the pixel's centre to the middle at (8, 8): x=11, y=8 gives about 3.54, on
      // the loop, while the corner x=0, y=0 gives about 10.6 and keeps its zero alpha.
      const double r = std::hypot(x + 0.5 - 8.0, y + 0.5 - 8.0);
      std::uint8_t* p = &px[(y * 16 + x) * 4];
      if (r > 7.5) continue;
      const bool loop = r > 2.5 && r < 4.2;
      p[0] = loop ? 232 : 31;
      p[1] = loop ? 243 : 122;
      p[2] = loop ? 240 : 116;
      p[3] = 255;
    }
  }
  return px;
}

// The host and key go into the JSON text unescaped, so neither may contain a quote or a backslash.
std::string updater_config() {
  return std::string(R"({"endpoints":["https://)") + std::string(deployment::kUpdateHost) +
         R"(/v1/apps/lumivora-desktop/channels/stable/latest.json"],"pubkey":")" +
         std::string(deployment::kUpdaterPublicKey) + R"(","windows":{"installMode":"passive"}})";
}

}  // namespace

using models::fail;

Outcome<ApplicationContext> generate_context(const EmbeddedAssetTable& assets) {
  if (!lookup_asset(assets, "/index.html")) return fail("the embedded front end has no /index.html");
  ApplicationContext context;
  context.production_policy = production_policy();
  context.development_policy = development_policy();
  // Keeps only the address, so the table must outlive the context.
  context.assets = &assets;
  context.window_icon = draw_icon();
  context.deep_link_config = R"({"desktop":{"schemes":["app.lumivora.desktop"]}})";
  context.updater_config = updater_config();
  return context;
}

}  // namespace lumivora::app_context
