/*
 * Keeps two shared slots, the status shown to the front end and the checked update with its
 * installer, and changes them so that files and records stay in step. Each access goes through the
 * slot's with() callback; readers get copies, and writers carry the path of a dropped installer
 * out and delete the file afterwards. Status changes are made on a copy and then published, which
 * stores first and emits second.
 */
#include "updater/update_state.h"

#include <array>

#include "json/json.h"
#include "models/failure.h"
#include "platform/try.h"

namespace lumivora::updater {

using models::fail;

namespace {

// The eight values that say two checked updates announce the same installer.
std::array<std::string, 8> identity(const CheckedUpdate& c) {
  // The size is turned into text so that all eight fit one array, and two updates compare with a
  // single ==.
  return {c.update.current_version, c.update.version,     c.update.target,   c.update.download_url.text,
          c.update.signature,       c.artifact.file_name, c.artifact.sha256, std::to_string(c.artifact.size)};
}

// A file that is already gone, or cannot be removed, is no error for the callers: the record has
// let go of it by then.
void delete_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

UpdateStatus initial_update_status(const UpdaterContext& context) {
  UpdateStatus status = UpdateStatus::initial(context.source.installed_version);
  status.delivery_mode = context.delivery_mode;
  return status;
}

// An empty slot yields the initial status without storing it, so reading changes nothing.
Outcome<UpdateStatus> get_update_status(const UpdaterContext& context) {
  return context.state->status.with([&](app_state::Held<UpdateStatus>& slot) {
    if (const auto* status = slot.get()) return *status;
    return initial_update_status(context);
  });
}

Outcome<void> publish_update_status(const UpdaterContext& context, const UpdateStatus& status) {
  // When storing fails nothing is emitted, so the front end is not told of a status that a later
  // read would not return.
  if (auto stored = context.state->status.with([&](app_state::Held<UpdateStatus>& slot) { slot = status; }); !stored)
    return stored;
  // The host may have no emitter. A failed emit is ignored because the stored status can still be
  // read.
  if (context.host.emit) (void)context.host.emit(kUpdaterChanged, json::write_json(status));
  return {};
}

// Changes a copy and leaves the other fields as they were. Without `checked_at` the time of the
// last check stays too, as for a failed download.
UpdateStatus update_status_with_error(UpdateStatus status, const std::string& text,
                                      const std::optional<std::string>& checked_at) {
  status.state = "error";
  status.error_message = text;
  if (checked_at) status.last_checked_at = *checked_at;
  return status;
}

// Fills in the installer's fields but leaves `state` alone; a caller sets "downloading" or
// "downloaded" itself.
UpdateStatus apply_verified_installer(UpdateStatus status, const VerifiedInstaller& installer) {
  status.installer_file_name = installer.file_name;
  status.installer_size = installer.size;
  status.installer_sha256 = installer.sha256;
  status.manual_installer_available = true;
  return status;
}

// An empty result means that no update is checked or that its installer is not downloaded yet; an
// error means the state itself could not be reached.
Outcome<std::optional<VerifiedInstaller>> peek_verified_installer(app_state::UpdaterState& state) {
  return state.checked_update.with([](app_state::Held<CheckedUpdate>& slot) -> std::optional<VerifiedInstaller> {
    const auto* checked = slot.get();
    return checked ? checked->installer : std::nullopt;
  });
}

Outcome<VerifiedInstaller> get_verified_installer(app_state::UpdaterState& state) {
  auto installer = LUMIVORA_TRY(peek_verified_installer(state));
  if (!installer) return fail("Download the verified installer before continuing");
  return *installer;
}

Outcome<std::optional<CheckedUpdate>> copy_checked_update(app_state::UpdaterState& state) {
  return state.checked_update.with([](app_state::Held<CheckedUpdate>& slot) -> std::optional<CheckedUpdate> {
    const auto* checked = slot.get();
    return checked ? std::optional<CheckedUpdate>(*checked) : std::nullopt;
  });
}

// An empty `checked` clears the slot. The old installer's file goes even when the new record is
// for the same release; store_checked_update_keeping_installer is the one that carries it over.
Outcome<void> store_checked_update(app_state::UpdaterState& state, std::optional<CheckedUpdate> checked) {
  std::optional<std::filesystem::path> replaced;
  auto stored = state.checked_update.with([&](app_state::Held<CheckedUpdate>& slot) {
    if (const auto* old = slot.get(); old && old->installer) replaced = old->installer->path;
    if (checked) slot = std::move(*checked);
    else slot.reset();
  });
  if (!stored) return stored;
  // Deleted after the slot has changed, so the record does not name a missing file in between.
  if (replaced) delete_file(*replaced);
  return {};
}

Outcome<std::optional<VerifiedInstaller>> store_checked_update_keeping_installer(app_state::UpdaterState& state,
                                                                                 CheckedUpdate checked) {
  // Taken before `checked` is moved into the slot.
  const auto wanted = identity(checked);
  std::optional<std::filesystem::path> stale;
  auto carried = LUMIVORA_TRY(
      state.checked_update.with([&](app_state::Held<CheckedUpdate>& slot) -> std::optional<VerifiedInstaller> {
        std::optional<VerifiedInstaller> keep;
        if (auto* old = slot.get(); old && old->installer) {
          // One differing value is enough: the same version with another SHA-256 makes the old
          // file stale.
          if (identity(*old) == wanted) keep = old->installer;
          else stale = old->installer->path;
        }
        // Replaces any installer the caller put in `checked`; only one carried over from the slot
        // counts.
        checked.installer = keep;
        slot = std::move(checked);
        return keep;
      }));
  if (stale) delete_file(*stale);
  return carried;
}

Outcome<void> fail_update_and_discard_installer(const UpdaterContext& context, const std::filesystem::path& path,
                                                const std::string& text) {
  std::optional<std::filesystem::path> taken;
  auto dropped = context.state->checked_update.with([&](app_state::Held<CheckedUpdate>& slot) {
    // The path must match, so a failure of an older installer does not discard a newer one
    // recorded since.
    if (auto* checked = slot.get(); checked && checked->installer && checked->installer->path == path) {
      taken = checked->installer->path;
      checked->installer.reset();
    }
  });
  if (!dropped) return dropped;
  if (taken) delete_file(*taken);
  auto status = LUMIVORA_TRY(get_update_status(context));
  auto failed = update_status_with_error(std::move(status), text, std::nullopt);
  // The status must stop offering the installer, so each field that describes it is cleared along
  // with the downloaded amount.
  failed.downloaded_bytes.reset();
  failed.installer_file_name.reset();
  failed.installer_size.reset();
  failed.installer_sha256.reset();
  failed.manual_installer_available = false;
  return publish_update_status(context, failed);
}

// Splits the time into whole seconds and the rest in nanoseconds: 12.5 s after the epoch gives 12
// and 500000000.
std::string now_rfc3339() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds);
  return json::rfc3339_from_unix(seconds.count(), static_cast<std::uint32_t>(nanos.count()));
}

}  // namespace lumivora::updater
