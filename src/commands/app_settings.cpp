/*
 * Answers two requests of the page: changing settings and reporting what this installation
 * supports. settings_update merges a patch into the stored settings and returns what the catalog
 * saved. app_capabilities fills a record whose fixed texts come from the build and whose flags
 * come from probing the photo engine, the tour decoders and the secret storage at the time of the
 * call.
 */
#include "commands/app_settings.h"

#include <opencv2/core/version.hpp>

#include "catalog/settings_store.h"
#include "library/derivative_cache.h"
#include "photo_engine/engine.h"
#include "secrets/secure_storage.h"
#include "tour/tour_find.h"
#include "updater/updater_environment.h"

namespace lumivora::commands {
namespace {

struct HeicCapabilities {
  bool available = false;
  bool heif_container_available = false;
  bool hevc_decoder_available = false;
  static constexpr auto json_record() {
    using H = HeicCapabilities;
    // The quoted names are what the page reads, so a member can be renamed freely but its JSON
    // name cannot.
    return json::record<H>("HeicCapabilities", json::field("available", &H::available),
                           json::field("heifContainerAvailable", &H::heif_container_available),
                           json::field("hevcDecoderAvailable", &H::hevc_decoder_available));
  }
};

// The defaults hold for every run of this build. Flags that depend on the computer start as false
// and are filled in by app_capabilities.
struct AppCapabilities {
  std::string platform = "linux";
  std::string architecture;
  std::string minimum_os = "Debian 12 or later";
  std::string photo_edit_engine = "CPU engine (libjpeg-turbo, libheif, Little CMS)";
  std::string photo_edit_engine_version = std::string(library::kEngineIdentifier);
  HeicCapabilities heic;
  // CV_VERSION is a string literal from the OpenCV headers, joined to the text at compile time; it
  // names the version built against.
  std::string quick_remove_backend = "OpenCV Telea " CV_VERSION;
  std::string update_channel = models::kUpdateChannel;
  std::string update_delivery_mode = updater::update_delivery_mode();
  std::string file_manager_label = "Show in File Manager";
  std::string primary_modifier_label = "Ctrl";
  bool uses_native_window_chrome = true;
  // Tours from walk-through videos: the decoders start and the tour-print folder is there.
  bool tour_from_video = false;
  // Sign-in secrets go to the Secret Service (else to files only this user can read).
  bool secrets_encrypted = false;

  static constexpr auto json_record() {
    using C = AppCapabilities;
    return json::record<C>(
        "AppCapabilities", json::field("platform", &C::platform), json::field("architecture", &C::architecture),
        json::field("minimumOs", &C::minimum_os), json::field("photoEditEngine", &C::photo_edit_engine),
        json::field("photoEditEngineVersion", &C::photo_edit_engine_version), json::field("heic", &C::heic),
        json::field("quickRemoveBackend", &C::quick_remove_backend), json::field("updateChannel", &C::update_channel),
        json::field("updateDeliveryMode", &C::update_delivery_mode),
        json::field("fileManagerLabel", &C::file_manager_label),
        json::field("primaryModifierLabel", &C::primary_modifier_label),
        json::field("usesNativeWindowChrome", &C::uses_native_window_chrome),
        json::field("tourFromVideo", &C::tour_from_video), json::field("secretsEncrypted", &C::secrets_encrypted));
  }
};

// Tells what the program was compiled for, not which processor it finds at run time.
constexpr const char* build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

}  // namespace

Answer settings_update(const StatePtr& state, const models::AppSettingsPatch& patch) {
  // The permit is a local, held until the function returns, so it covers both the read and the
  // save.
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return std::unexpected(permit.error());
  auto catalog = app_state::catalog_handle(*state);
  if (!catalog) return std::unexpected(catalog.error());
  auto current = catalog::load_app_settings_for_update(**catalog);
  if (!current) return std::unexpected(current.error());
  // The patch is applied to the settings just loaded, not to defaults, so what it does not mention
  // is taken from the stored values.
  auto stored = catalog::catalog_save_app_settings(**catalog, patch.applied_to(*current));
  if (!stored) return std::unexpected(stored.error());
  return json_answer(*stored);
}

Answer app_capabilities() {
  AppCapabilities capabilities;
  capabilities.architecture = build_architecture();
  // A failed probe is not an error for the page: all three HEIC flags simply stay false.
  if (auto probe = photo_engine::photo_engine_probe()) {
    // Filled by position, so the order must follow the members of HeicCapabilities.
    capabilities.heic = {probe->heicAvailable, probe->heifContainerAvailable, probe->hevcDecoderAvailable};
  }
  capabilities.tour_from_video = tour::tour_from_video_available();
  capabilities.secrets_encrypted = secrets::secure_storage_encrypted();
  return json_answer(capabilities);
}

}  // namespace lumivora::commands
