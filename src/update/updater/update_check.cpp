/*
 * Runs one update check from the "checking" status to its final status. It sets up the plugin's
 * request, fetches the manifest under an overall deadline, validates a found release and records
 * it in the shared state before publishing the outcome. A repair check looks for the installed
 * version itself, a normal one for another stable release. An installer that was verified earlier
 * is kept in view as "downloaded" when the state still holds it.
 */
#include "updater/update_check.h"

#include <atomic>
#include <cstdio>
#include <ctime>

#include "models/failure.h"
#include "platform/try.h"
#include "updater_plugin/plugin_config.h"

namespace lumivora::updater {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "The update check timed out after 30 seconds";

// Publishes the failure's text on top of the current status and answers the failure.
Outcome<UpdateStatus> fail_check(const UpdaterContext& context, Failure failure) {
  // If the status cannot be read or published, that failure is returned in place of the given one.
  auto status = LUMIVORA_TRY(get_update_status(context));
  LUMIVORA_TRY(publish_update_status(context, update_status_with_error(status, failure.message(), std::nullopt)));
  return std::unexpected(std::move(failure));
}

UpdateStatus available_status(const UpdaterContext& context, const updater_plugin::Update& update,
                              const ValidatedArtifact& artifact, const std::string& end) {
  // Starting from the initial status drops errors and progress left by an earlier check.
  UpdateStatus s = initial_update_status(context);
  s.current_version = update.current_version;
  s.state = "available";
  s.available_version = update.version;
  s.release_notes = update.body;
  if (update.date_ms) s.published_at = display_publication_date(*update.date_ms);
  s.download_bytes = artifact.size;
  s.installer_file_name = artifact.file_name;
  s.installer_size = artifact.size;
  s.installer_sha256 = artifact.sha256;
  s.last_checked_at = end;
  return s;
}

}  // namespace

std::string display_publication_date(std::int64_t unix_ms) {
  // Rounds down for dates before 1970 too: -1 ms gives (-1 - 999) / 1000 = -1 second, which leaves
  // 999 ms, so the fraction is never negative.
  const std::time_t seconds = static_cast<std::time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  const int millis = static_cast<int>(unix_ms - static_cast<std::int64_t>(seconds) * 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", and the loop trims it to
  // "05". Zero milliseconds end as "0".
  std::string fraction = std::to_string(1000 + millis).substr(1);  // three digits
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s +00:00:00", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction.c_str());
  return text;
}

// Sets the limits of a single transfer; the deadline for the whole check is added by the hook in
// check_for_update.
void configure_update_client(const UpdaterContext& context, updater_plugin::GetSettings& settings) {
  settings.connect = std::chrono::seconds(15);
  settings.idle = std::chrono::seconds(60);
  settings.floor_rate = kUpdateFloorRate;
  settings.ca_file = context.ca_file;
}

Outcome<UpdateStatus> check_for_update(const UpdaterContext& context, bool repair) {
  auto current = LUMIVORA_TRY(get_update_status(context));
  current.state = "checking";
  current.error_message.reset();
  LUMIVORA_TRY(publish_update_status(context, current));

  auto plugin = updater_plugin::setup_updater_plugin(context.source.config_json);
  if (!plugin) return fail_check(context, plugin.error());
  auto installed = models::parse_semver(context.source.installed_version);
  if (!installed) return fail_check(context, installed.error().prefixed("The installed version is not valid SemVer: "));
  auto builder = updater_plugin::make_update_request_builder(*plugin, "Lumivora", *installed);
  // A steady clock, so that changing the system time neither shortens nor extends the check.
  const auto deadline = Clock::now() + context.check_limit;
  // Shared, because the nested callback keeps its own copy while this function reads the flag
  // after the fetch. It tells a timeout from a stop asked for by context.abandon.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // The context is captured by reference and must outlive the updater built from this builder.
  builder.client_hook = [&context, deadline, timed_out](updater_plugin::GetSettings& settings) {
    configure_update_client(context, settings);
    settings.abandon = [&context, deadline, timed_out] {
      if (Clock::now() >= deadline) timed_out->store(true);
      return timed_out->load() || (context.abandon && context.abandon());
    };
  };
  builder.target = kUpdateTarget;
  if (repair) {
    auto url = repair_manifest_url(context.source);
    // A failed check never leaves "checking" behind: it ends as "error".
    if (!url) return fail_check(context, url.error());
    auto set = updater_plugin::set_updater_endpoints(std::move(builder), {*url});
    if (!set) return fail_check(context, updater_plugin::updater_error_message(set.error()));
    builder = std::move(*set);
    // Accepts the installed version, which a normal check turns away; validation later demands the
    // same equality.
    builder.comparator = [](const models::SemVer& c, const models::RemoteRelease& r) { return r.version == c; };
  } else {
    // The stable channel offers releases only: a pre-release announced on it is a
    // publishing slip, not something to install.
    builder.comparator = [](const models::SemVer& c, const models::RemoteRelease& r) {
      // An older stable release passes here as well. validate_update_manifest then refuses it, so
      // it ends as an error and not as "up-to-date".
      return r.version.pre.empty() && !(r.version == c);
    };
  }
  auto updater = updater_plugin::build_configured_updater(std::move(builder));
  if (!updater) return fail_check(context, updater_plugin::updater_error_message(updater.error()));
  auto found = updater_plugin::fetch_release_manifest(*updater);
  // Tested before the result, so an abandoned fetch is reported as a timeout and not as a general
  // transfer error.
  if (timed_out->load()) return fail_check(context, Failure(kTimedOut));
  if (!found) return fail_check(context, updater_plugin::updater_error_message(found.error()));
  const std::string end = now_rfc3339();

  UpdateStatus status;
  if (!*found) {
    auto installer = LUMIVORA_TRY(peek_verified_installer(*context.state));
    // Nothing new was found, but an installer already verified stays on offer, and the stored
    // update is left as it is.
    if (installer) {
      auto now = LUMIVORA_TRY(get_update_status(context));
      status = now;
      status.state = "downloaded";
      status.error_message.reset();
      status.last_checked_at = end;
      // Setting both counts to the installer's size shows the download as complete.
      status.download_bytes = status.downloaded_bytes = installer->size;
      status = apply_verified_installer(std::move(status), *installer);
    } else {
      status = initial_update_status(context);
      status.state = "up-to-date";
      status.last_checked_at = end;
      // Clears the stored update, so stage_plugin_installer has no release to match afterwards.
      LUMIVORA_TRY(store_checked_update(*context.state, std::nullopt));
    }
  } else {
    const auto& update = **found;
    auto artifact = validate_update_manifest(context.source, update, repair);
    if (!artifact) {
      auto now = get_update_status(context);
      // Falls back to the initial status and ignores a failed publish, so the caller gets the
      // validation error whatever happens to the status.
      UpdateStatus failed = update_status_with_error(now ? *now : initial_update_status(context),
                                                     artifact.error().message(), std::nullopt);
      (void)publish_update_status(context, failed);
      return std::unexpected(std::move(artifact).error());
    }
    status = available_status(context, update, *artifact, end);
    auto carried = LUMIVORA_TRY(
        store_checked_update_keeping_installer(*context.state, CheckedUpdate{update, *artifact, std::nullopt}));
    // The state handed back an installer it kept for this release, so no new download is
    // announced.
    if (carried) {
      status.state = "downloaded";
      status.download_bytes = status.downloaded_bytes = carried->size;
      status = apply_verified_installer(std::move(status), *carried);
    }
  }
  // Published after the state is stored, so whoever sees "available" finds the matching update
  // there.
  LUMIVORA_TRY(publish_update_status(context, status));
  return status;
}

}  // namespace lumivora::updater
