/*
 * Answers two commands: one lays a patch over the stored settings and answers what was stored, the
 * other fills a capability record from compile-time facts and from probes of the engine, updater,
 * tour and secrets code. The first needs a work permit and a catalog; the second takes no state
 * and needs neither.
 */
#include "commands/app_settings.h"

#include <opencv2/core/version.hpp>

#include "catalog/settings_store.h"
#include "library/derivative_cache.h"
#include "photo_engine/engine.h"
#include "secrets/secure_storage.h"
#include "tour/tour_find.h"
#include "updater/updater_environment.h"
#include "platform/try.h"

namespace lumivora::commands {
namespace {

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

Answer<models::AppSettings> settings_update(const StatePtr& state, const models::AppSettingsPatch& patch) {
  // Held until the function returns, so the load, the merge and the save all run under one permit;
  // a refusal ends the command before the catalog is touched.
  auto permit = LUMIVORA_TRY(app_state::acquire_work_permit(*state));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  auto current = LUMIVORA_TRY(catalog::load_app_settings_for_update(*catalog));
  auto stored = LUMIVORA_TRY(catalog::catalog_save_app_settings(*catalog, patch.applied_to(current)));
  return json_answer(stored);
}

Answer<AppCapabilities> app_capabilities() {
  AppCapabilities capabilities;
  capabilities.architecture = build_architecture();
  capabilities.photo_edit_engine_version = std::string(library::kEngineIdentifier);
  // The two literals join at compile time, so this names the OpenCV headers the program was built
  // with, not a library asked at run time.
  capabilities.quick_remove_backend = "OpenCV Telea " CV_VERSION;
  capabilities.update_delivery_mode = updater::update_delivery_mode();
  // A failed probe does not fail the command: the HEIC flags keep their false defaults.
  if (auto probe = photo_engine::photo_engine_probe()) {
    capabilities.heic = {probe->heicAvailable, probe->heifContainerAvailable, probe->hevcDecoderAvailable};
  }
  capabilities.tour_from_video = tour::tour_from_video_available();
  capabilities.secrets_encrypted = secrets::secure_storage_encrypted();
  return json_answer(capabilities);
}

}  // namespace lumivora::commands
