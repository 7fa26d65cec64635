/*
 * Carries an edited panorama from a checked request to a finished file. plan_edited_export gathers
 * what the render needs, a reservation in edit_exports holds a session to one running export, and
 * write_planned_export renders into a temporary sibling that then replaces the destination. The
 * worker and a cancel request share one EditExportControl: its cancelled flag is read between
 * steps, and its published lock settles which side wins at the end. The session and the stored
 * revision are checked again after the render, since both can change while it runs. In the
 * Outcome<bool> results true means cancelled and false means published.
 */
#include "photo_edit/edited_export.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "library/derivative_generation.h"
#include "models/failure.h"
#include "platform/try.h"
#include "platform/uuid_text.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_validation.h"
#include "photo_edit/lock_order.h"
#include "photo_edit/session_files.h"
#include "platform/atomic_replace.h"

namespace lumivora::photo_edit {
namespace {

using Finished = Outcome<bool>;  // true: cancelled
using models::fail;
constexpr std::string_view kEditedElsewhere = "This edit was changed by another session. Reopen the editor.";

// The result of emit is dropped, so an event that cannot be delivered does not stop the export.
void emit_progress(const app_state::TaskHost& host, const EditedExportPlan& plan, const std::string& session_id,
                   std::string_view stage, double progress) {
  json::Value payload = json::Value::object();
  payload["phase"] = std::string("exporting");
  payload["photoId"] = plan.photo_id;
  payload["progress"] = progress;
  payload["sessionId"] = session_id;
  payload["stage"] = std::string(stage);
  (void)host.emit("photo:edit-progress", json::write_json(payload));
}

// A listener tells a failure by the error key, which stands in place of stage; progress goes back
// to 0.
void emit_failed(const app_state::TaskHost& host, const EditedExportPlan& plan, const std::string& session_id,
                 const std::string& error) {
  json::Value payload = json::Value::object();
  payload["error"] = error;
  payload["phase"] = std::string("exporting");
  payload["photoId"] = plan.photo_id;
  payload["progress"] = 0.0;
  payload["sessionId"] = session_id;
  (void)host.emit("photo:edit-progress", json::write_json(payload));
}

// ".<name>.<32 hex digits>.exporting" beside the destination.
std::string export_temporary(const std::string& destination) {
  namespace fs = std::filesystem;
  const fs::path path(destination);
  const auto name = path.filename().string();
  // A destination without a file name, such as one ending in a slash, or with a name that is not
  // UTF-8 gets a stock name here. Only the temporary is affected: the destination keeps its own
  // spelling.
  const auto shown = name.empty() || !is_valid_utf8(name) ? std::string("panorama-edited") : name;
  // The same folder means the same filesystem, which an atomic rename needs. The random part keeps
  // two exports to one destination from writing into each other's temporary.
  return (path.parent_path() / ("." + shown + "." + platform::compact_uuid() + ".exporting")).string();
}

// Compares the catalog's revision with the one in the plan's session snapshot. It runs before the
// render to spare useless work, and again after it to catch an edit saved in the meantime.
Outcome<void> check_revision(const catalog::Catalog& catalog, const EditedExportPlan& plan) {
  auto revision = LUMIVORA_TRY(catalog::get_photo_edit_revision(catalog, plan.photo_id, plan.session.fingerprint()));
  if (revision != plan.session.state.revision) return fail(std::string(kEditedElsewhere));
  return {};
}

// The blocking step: render, check the edit is still the session's, publish.
Finished render_and_publish(const app_state::TaskHost& host, app_state::NativeState& state,
                            const std::string& session_id, const EditedExportPlan& plan, const std::string& temporary,
                            const std::string& destination, app_state::EditExportControl& control) {
  // Nothing has been written yet, so there is no temporary to remove.
  if (control.cancelled.load()) return true;
  // This hold lasts until the function returns, so it covers the publication as well as the
  // render.
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  // Photo p1 at revision 7 gives "p1:7", so another revision of the same photo has a different
  // key.
  const auto key = plan.photo_id + ":" + std::to_string(plan.session.state.revision);
  auto lock = LUMIVORA_TRY(work_lock(state, key));
  // Declared after the pointer to the mutex and so destroyed before it: the mutex is unlocked
  // while it surely still exists.
  std::lock_guard hold(*lock);
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  LUMIVORA_TRY(check_revision(*catalog, plan));
  // The plan's stitched file may have been cleared while the save dialog was
  // open: resolved again under this hold, which keeps it until the render ends.
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, plan.photo_id));
  // write_planned_export compared the destination with the plan's source path. Rendering from
  // another path would leave that guard covering the wrong file.
  if (source != plan.render_source) return fail(std::string(kPhotoChanged));
  // An error returns from here without cleaning up; write_planned_export removes the temporary for
  // every failed outcome.
  LUMIVORA_TRY(render_edited_image(*catalog, {source, temporary, plan.format, 0},
                                   {plan.recipe.auto_recipe, plan.recipe.adjustments}, plan.document,
                                   {plan.photo_id, plan.session.fingerprint(), session_id}, true));
  // The render call is not given the control, so a cancel made while it runs takes effect only
  // here.
  if (control.cancelled.load()) {
    remove_quietly(temporary);
    return true;
  }
  emit_progress(host, plan, session_id, "rendered", 0.9);
  // Only the session's existence matters here, as the checks below use the plan's snapshot. An
  // expired session is answered as a failure of kind Cancelled, not as true; other errors pass
  // through unchanged.
  if (auto live = get_edit_session(state, session_id); !live) {
    if (live.error().is(FailureKind::SessionExpired))
      return fail(FailureKind::Cancelled, "The photo export was cancelled");
    return std::unexpected(std::move(live).error());
  }
  LUMIVORA_TRY(check_photo_unchanged(state, plan.session));
  LUMIVORA_TRY(check_revision(*catalog, plan));
  return publish_export_file(control, temporary, destination);
}

}  // namespace

// Holds the published lock across the cancel check, the replacement and the flag.
// cancel_edited_export takes the same lock, so a cancel either comes first and the destination
// stays untouched, or comes later and is refused.
Outcome<bool> publish_export_file(app_state::EditExportControl& control, const std::string& temporary,
                                  const std::string& destination) {
  auto published = LUMIVORA_TRY(control.published.lock());
  if (control.cancelled.load()) {
    remove_quietly(temporary);
    return true;
  }
  if (auto replaced = platform::replace_file_atomically(temporary, destination); !replaced) {
    remove_quietly(temporary);
    return std::unexpected(replaced.error().prefixed("Could not finish the edited export: "));
  }
  *published = true;
  return false;
}

void emit_export_cancelled(const app_state::TaskHost& host, const std::string& photo_id, const std::string& session_id,
                           app_state::EditExportControl& control) {
  // The exchange tests and sets in one step. The cancelling call and the worker can both arrive
  // here, and only the one that finds false goes on to emit.
  if (control.cancellation_reported.exchange(true)) return;
  json::Value payload = json::Value::object();
  payload["cancelled"] = true;
  payload["phase"] = std::string("exporting");
  payload["photoId"] = photo_id;
  payload["sessionId"] = session_id;
  payload["stage"] = std::string("cancelled");
  (void)host.emit("photo:edit-progress", json::write_json(payload));
}

// Checks the request's own text and values first, then the session, then the photo. It takes no
// reservation, so a refused request leaves no entry in edit_exports.
Outcome<EditedExportPlan> plan_edited_export(app_state::NativeState& state, const models::PhotoEditExportInput& input) {
  if (!platform::is_uuid(input.session_id)) return fail(std::string(kSessionIdNotUuid));
  LUMIVORA_TRY(validate_edit_document(input.document));
  LUMIVORA_TRY(validate_adjustments(input.document.tone));
  auto format = LUMIVORA_TRY(parse_edit_export_format(input.format));
  auto session = LUMIVORA_TRY(get_edit_session(state, input.session_id));
  // Needs the session, because the interaction state is judged by whether a foreign draft exists.
  LUMIVORA_TRY(validate_interaction_state(input.interaction, session.foreign_draft.has_value()));
  LUMIVORA_TRY(check_photo_unchanged(state, session));
  auto recipe = LUMIVORA_TRY(require_native_auto_recipe(session, input.document.tone, input.interaction));
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto photo = LUMIVORA_TRY(catalog::get_photo(*catalog, session.photo_id()));
  LUMIVORA_TRY(check_full_resolution_limit(photo.width, photo.height));
  auto original = LUMIVORA_TRY(catalog::resolve_photo_file(*catalog, photo.id));
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, photo.id));
  // Braced initialisers run from left to right, so the session is already moved from when the
  // later ones are evaluated. That is why the id comes from photo and not from session.
  EditedExportPlan plan{std::move(session), input.document,
                        std::move(recipe),  format,
                        photo.id,           std::move(original),
                        std::move(source),  edited_export_file_name(input.suggested_file_name, format)};
  return plan;
}

ExportReservation::ExportReservation(app_state::NativeState& state, std::string session_id,
                                     std::shared_ptr<app_state::EditExportControl> control)
    : state_(&state), session_id_(std::move(session_id)), control_(std::move(control)) {}

// The null state marks the moved-from reservation as empty, so its destructor leaves the map entry
// to the new owner.
ExportReservation::ExportReservation(ExportReservation&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      session_id_(std::move(other.session_id_)),
      control_(std::move(other.control_)) {}

ExportReservation::~ExportReservation() { release(); }

void ExportReservation::release() {
  // Null after a move or an earlier release, which makes a second call harmless, such as the
  // destructor's after an explicit release. The id and control are kept, because
  // write_planned_export still uses both afterwards.
  if (!state_) return;
  // Only this export's own entry: a newer export of the session keeps its place.
  (void)std::exchange(state_, nullptr)->edit_exports.with([&](auto& exports) {
    auto it = exports.find(session_id_);
    if (it != exports.end() && it->second == control_) exports.erase(it);
  });
}

// The lookup and the insert are one emplace under the map's access, so two simultaneous requests
// cannot both succeed. An existing entry is left as it is.
Outcome<ExportReservation> reserve_session_export(app_state::NativeState& state, const std::string& session_id) {
  auto control = std::make_shared<app_state::EditExportControl>();
  auto inserted = state.edit_exports.with([&](auto& exports) { return exports.emplace(session_id, control).second; });
  // Two layers of result: the outer error means the map could not be used, the inner false that
  // the session already has an export.
  if (!inserted) return std::unexpected(std::move(inserted).error());
  if (!*inserted) return fail("An edited export is already running for this photo");
  return ExportReservation(state, session_id, std::move(control));
}

Outcome<bool> write_planned_export(const app_state::TaskHost& host,
                                   const std::shared_ptr<app_state::NativeState>& state, ExportReservation& reservation,
                                   const EditedExportPlan& plan, const std::string& destination) {
  const std::string& session_id = reservation.session_id();
  app_state::EditExportControl& control = reservation.control();
  // Cancelled while its save dialog was open: it never started.
  if (control.cancelled.load()) {
    reservation.release();
    emit_export_cancelled(host, plan.photo_id, session_id, control);
    return true;
  }
  // A refusal here comes before the "started" event, so it is only returned and no failed event
  // follows. The reservation then stays with the caller.
  LUMIVORA_TRY(ensure_export_not_original(plan.original, destination));
  LUMIVORA_TRY(ensure_export_not_original(plan.render_source, destination));
  const auto temporary = export_temporary(destination);
  emit_progress(host, plan, session_id, "started", 0.1);
  auto outcome = render_and_publish(host, *state, session_id, plan, temporary, destination, control);
  // Covers the early error returns of the render step. After a publication the temporary has
  // become the destination and must not be touched.
  if (!outcome || *outcome) remove_quietly(temporary);
  // Given back before the last event, so whoever hears it may start anew.
  reservation.release();
  if (!outcome) emit_failed(host, plan, session_id, outcome.error().message());
  else if (*outcome) emit_export_cancelled(host, plan.photo_id, session_id, control);
  else emit_progress(host, plan, session_id, "published", 1.0);
  return outcome;
}

Outcome<bool> write_planned_export(const app_state::TaskHost& host,
                                   const std::shared_ptr<app_state::NativeState>& state, const std::string& session_id,
                                   const EditedExportPlan& plan, const std::string& destination) {
  // Being a local, the reservation is given back on every way out of this function.
  auto reservation = LUMIVORA_TRY(reserve_session_export(*state, session_id));
  return write_planned_export(host, state, reservation, plan, destination);
}

Outcome<void> cancel_session_export(const app_state::TaskHost& host, app_state::NativeState& state,
                                    const std::string& session_id) {
  if (!platform::is_uuid(session_id)) return fail(std::string(kSessionIdNotUuid));
  auto session = LUMIVORA_TRY(get_edit_session(state, session_id));
  // Copies the shared pointer out of the map, so the control stays valid even if the export ends
  // and erases its entry meanwhile.
  auto control = state.edit_exports.with([&](auto& exports) -> std::shared_ptr<app_state::EditExportControl> {
    auto it = exports.find(session_id);
    return it == exports.end() ? nullptr : it->second;
  });
  if (!control) return std::unexpected(std::move(control).error());
  if (!*control) return {};
  // False means an earlier call had already cancelled it, so nothing is emitted again. An export
  // already published comes back as an error.
  auto cancelled = LUMIVORA_TRY(cancel_edited_export(**control));
  if (cancelled) emit_export_cancelled(host, session.photo_id(), session_id, **control);
  return {};
}

}  // namespace lumivora::photo_edit
