#pragma once
// Writing an edited panorama to a file the user chose, and the pieces batch
// export shares: formats, the device limit, file names, the guard against
// overwriting the original and the cancel/publish control.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "models/edit_requests.h"
#include "models/failure.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_session.h"

namespace lumivora::photo_edit {

// "jpeg" for exactly "jpeg" or "jpg", "png" for "png".
Outcome<std::string> parse_edit_export_format(std::string_view format);
Outcome<void> check_full_resolution_limit(std::uint32_t width, std::uint32_t height);
std::string full_resolution_limit_text(std::uint32_t edge);
std::string edited_export_file_name(std::string_view suggested, std::string_view format);
// Stem cleaning shared with batch export: "/", ":", "\" and controls become
// "-", 120 characters kept, blanks, dots and hyphens trimmed.
std::string clean_export_stem(std::string_view stem);

inline constexpr std::string_view kOverwritesOriginal = "Export cannot overwrite the original photo";
inline constexpr std::string_view kDestinationNameTooLong = "That file name is too long. Choose a shorter name.";
inline constexpr std::string_view kDestinationUncheckable = "The chosen file can't be checked: ";

// Whether something stands at `destination` (following links; its status in
// `found`). One that cannot be looked at is refused, saying why: a save never
// risks what it cannot identify.
Outcome<bool> destination_exists(const std::string& destination, struct stat* found = nullptr);

// Refuses a destination that is the original or the render source: the same
// path, or an existing file with the same device and inode (links and other
// spellings included). An existing destination that cannot be identified is
// refused too.
Outcome<void> ensure_export_not_original(const std::string& original, const std::string& destination);

// Answers whether this call cancelled the export; refused once published.
Outcome<bool> cancel_edited_export(app_state::EditExportControl& control);

// Under the control's lock: a cancelled export removes `temporary` and
// answers true; otherwise `temporary` replaces `destination` in one step and
// the export counts as published (answers false).
Outcome<bool> publish_export_file(app_state::EditExportControl& control, const std::string& temporary,
                                  const std::string& destination);
// Emits the "cancelled" progress of an export once, whoever reports it first.
void emit_export_cancelled(const app_state::TaskHost& host, const std::string& photo_id, const std::string& session_id,
                           app_state::EditExportControl& control);

std::string folder_display_name(const std::string& folder);
std::string format_export_timestamp();

// The checked request of one edited export, before its destination is known.
struct EditedExportPlan {
  PhotoEditSession session;
  models::PhotoEditDocument document;
  NativeRenderRecipe recipe;
  std::string format;         // "jpeg" or "png"
  std::string photo_id;       // as the catalog has it
  std::string original;       // the photo's own file
  std::string render_source;  // what the render reads (the stitched file of INSP photos)
  std::string proposed_name;  // for the save dialog
};

// Everything that can be refused before the save dialog opens.
Outcome<EditedExportPlan> plan_edited_export(app_state::NativeState& state, const models::PhotoEditExportInput& input);
// The one running export a session may have, held from before its save
// dialog opens, so a second export is refused before it shows one; given
// back when it goes (a cancel while the dialog is open ends the export).
class ExportReservation {
 public:
  ExportReservation(app_state::NativeState& state, std::string session_id,
                    std::shared_ptr<app_state::EditExportControl> control);
  ExportReservation(ExportReservation&& other) noexcept;
  ExportReservation& operator=(ExportReservation&&) = delete;
  ~ExportReservation();
  app_state::EditExportControl& control() const { return *control_; }
  const std::string& session_id() const { return session_id_; }
  // Leaves the map now, unless a newer export of the session took the place.
  void release();

 private:
  app_state::NativeState* state_;
  std::string session_id_;
  std::shared_ptr<app_state::EditExportControl> control_;
};

// Refused with "An edited export is already running for this photo" while
// the session has one.
Outcome<ExportReservation> reserve_session_export(app_state::NativeState& state, const std::string& session_id);

// Renders the plan into a hidden file beside `destination` and publishes it
// there; answers true when the export was cancelled. Emits the export's
// progress and gives the reservation back before its last event.
Outcome<bool> write_planned_export(const app_state::TaskHost& host,
                                   const std::shared_ptr<app_state::NativeState>& state, ExportReservation& reservation,
                                   const EditedExportPlan& plan, const std::string& destination);
// The same with a reservation taken here.
Outcome<bool> write_planned_export(const app_state::TaskHost& host,
                                   const std::shared_ptr<app_state::NativeState>& state, const std::string& session_id,
                                   const EditedExportPlan& plan, const std::string& destination);
// photo_edit_cancel_export: stops the session's running export, if any.
Outcome<void> cancel_session_export(const app_state::TaskHost& host, app_state::NativeState& state,
                                    const std::string& session_id);

}  // namespace lumivora::photo_edit
