// A real cache clear run exactly between the step that makes an INSP photo's
// stitched file (or an edited rendition) and the step that reads it: at the
// save dialog, between two blocking jobs, at a progress report. Every export
// and render must still read the whole picture, never fail for a missing file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "catalog/edit_commit.h"
#include "catalog/lookups.h"
#include "commands/panorama_export_commands.h"
#include "commands/photo_commands.h"
#include "commands_fixture.h"
#include "insp_fixture.h"
#include "json/json.h"
#include "library/derivative_cache.h"
#include "local_inpaint/quick_remove_pipeline.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_session.h"
#include "photo_edit/edited_export.h"
#include "photo_edit/session_opening.h"

namespace commands_stitched_source_clear {

namespace {

using namespace lumivora;
namespace fs = std::filesystem;

// Answers each save or folder dialog with the next path, after running
// `while_open` (the user's clear, while the dialog waits).
struct ClearingDialogs final : shell::Dialogs {
  std::optional<std::vector<std::string>> pick(const shell::DialogRequest&) override {
    if (while_open) while_open();
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.erase(answers.begin());
    return std::vector<std::string>{next};
  }
  std::function<void()> while_open;
  std::vector<std::string> answers;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class StitchedSourceClear : public commands_test::CommandsTest {
 protected:
  std::string add_insp(const std::string& name) {
    insp_fixture::write_insp(folder() / name, {.lenses = {.tile = 48}});
    return import(name);
  }
  void save_edit(const std::string& photo_id) {
    auto photo = catalog::get_photo(catalog(), photo_id);
    ASSERT_TRUE(photo) << photo.error();
    catalog::EditCommitInput input;
    input.photo_id = photo_id;
    input.fingerprint = photo->fingerprint;
    input.expected_revision = catalog::get_photo_edit_revision(catalog(), photo_id, photo->fingerprint).value();
    input.engine_version = std::string(photo_edit::kNativeEngine);
    input.auto_baseline_json = photo_edit::empty_auto_recipe_json();
    input.adjustments.exposure = 0.5;
    auto committed = catalog::commit_photo_edit(catalog(), input);
    ASSERT_TRUE(committed) << committed.error();
  }
  std::string open_session(const std::string& photo_id) {
    auto opened = photo_edit::begin_edit_session(host(), state, photo_id);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? opened->id : std::string();
  }
  // The real command: takes the cache lock for writing, deletes every
  // derivative file and row, and starts a rescan.
  void clear_cache() {
    auto cleared = commands::cache_clear(host(), state);
    ASSERT_TRUE(cleared) << cleared.error();
  }
  bool stitched_file_exists(const std::string& photo_id) {
    auto photo = catalog::get_photo(catalog(), photo_id).value();
    return fs::exists(fs::path(catalog().cache_dir) /
                      library::derivative_cache_key(photo.id, photo.fingerprint, "stitched-1"));
  }
  fs::path out(const std::string& name) {
    fs::create_directories(dir.file(name));
    return dir.file(name);
  }
};

TEST_F(StitchedSourceClear, PanoramaExportsSaveTheWholePictureWhenTheCacheIsClearedBeforeTheCopy) {
  const std::string plain = add_insp("IMG_0001.insp"), edited = add_insp("IMG_0002.insp");
  save_edit(edited);
  const fs::path calm = out("calm"), single = out("single"), batch = out("batch");
  for (const auto& id : {plain, edited}) {
    ClearingDialogs dialogs;
    dialogs.answers = {(calm / (id + ".jpg")).string()};
    auto reference = commands::photo_export_panorama(dialogs, host(), state, id);
    ASSERT_TRUE(reference) << reference.error();

    // The file is made before the dialog opens and cleared while it is open.
    dialogs.answers = {(single / (id + ".jpg")).string()};
    dialogs.while_open = [&] { clear_cache(); };
    auto saved = commands::photo_export_panorama(dialogs, host(), state, id);
    ASSERT_TRUE(saved) << (id == plain ? "unedited: " : "edited: ") << saved.error();
    EXPECT_TRUE(contents(single / (id + ".jpg")) == contents(calm / (id + ".jpg"))) << id;
  }

  // Several photos into a folder: a clear before every blocking job falls
  // between each photo's preparation and its copy unless both share a hold.
  app_state::TaskHost clearing = host();
  clearing.spawn_blocking = [&, plain_host = host()](std::function<void()> job) {
    clear_cache();
    plain_host.spawn_blocking(std::move(job));
  };
  ClearingDialogs folder_dialog;
  folder_dialog.answers = {batch.string()};
  auto saved = commands::photo_export_panoramas(folder_dialog, clearing, state, {plain, edited});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(contents(batch / "IMG_0001.jpg") == contents(calm / (plain + ".jpg")));
  EXPECT_TRUE(contents(batch / "IMG_0002-edited.jpg") == contents(calm / (edited + ".jpg")));
}

TEST_F(StitchedSourceClear, AnEditedExportRendersWhenTheCacheIsClearedWhileItsSaveDialogIsOpen) {
  const std::string photo = add_insp("IMG_0001.insp");
  const std::string session = open_session(photo);
  models::PhotoEditExportInput input;
  input.session_id = session;
  input.format = "jpeg";
  input.suggested_file_name = "IMG_0001-edited.jpg";
  input.document.tone.adjustments.exposure = 0.5;
  auto plan = photo_edit::plan_edited_export(*state, input);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_TRUE(stitched_file_exists(photo));
  clear_cache();
  ASSERT_FALSE(stitched_file_exists(photo));
  const auto destination = out("exports") / "IMG_0001-edited.jpg";
  auto written = photo_edit::write_planned_export(host(), state, session, *plan, destination.string());
  ASSERT_TRUE(written) << written.error();
  EXPECT_FALSE(*written) << "not cancelled";
  EXPECT_GT(fs::file_size(destination), 0u);
}

TEST_F(StitchedSourceClear, RendersStartedBeforeAClearReadTheirSourceAfterIt) {
  const std::string photo = add_insp("IMG_0001.insp");
  const std::string session = open_session(photo);

  // A preview: the clear runs at its first progress report, after the plan.
  bool cleared = false;
  app_state::TaskHost reporting = host();
  reporting.emit = [&, record = host().emit](std::string_view name, std::string_view payload) {
    auto value = json::parse_json(std::string(payload));
    if (!cleared && name == "photo:edit-progress" && value && value->find("phase") &&
        value->find("phase")->as_string() == "preparing-preview") {
      cleared = true;
      clear_cache();
    }
    return record(name, payload);
  };
  models::PhotoEditPreviewRequest preview;
  preview.generation = platform::new_uuid();
  preview.target_edge = 2048;
  preview.renderer_maximum_texture_edge = 8192;
  preview.draft.adjustments.exposure = 0.3;
  auto asset = photo_edit::run_preview_request(reporting, state, session, preview);
  EXPECT_TRUE(cleared);
  ASSERT_TRUE(asset) << "preview: " << asset.error();

  // Quick Remove: the clear runs when validation reports its end.
  models::PhotoQuickRemoveRequest remove;
  remove.generation = platform::new_uuid();
  remove.document = photo_edit::get_edit_session(*state, session).value().state.document;
  models::SphericalBrushStroke stroke{platform::new_uuid(), "brush", {}};
  for (double offset : {-1.0, 0.0, 1.0}) stroke.points.push_back({30 + offset, -10, 4.5, 1});
  remove.strokes = {stroke};
  cleared = false;
  const local_inpaint::QuickRemoveProgress progress = [&](std::string_view stage, double fraction, std::uint64_t) {
    if (!cleared && stage == "validation" && fraction > 0.1) {
      cleared = true;
      clear_cache();
    }
  };
  const app_state::CancelFlag never = std::make_shared<std::atomic<bool>>(false);
  // Registered as the run control does, so its preview may be published.
  (void)state->quick_remove_runs.with([&](auto& runs) { runs[session] = {remove.generation, never}; });
  auto removed = local_inpaint::quick_remove_run(*state, session, remove, never, progress);
  EXPECT_TRUE(cleared);
  ASSERT_TRUE(removed) << "Quick Remove: " << removed.error();
}

}  // namespace

}  // namespace commands_stitched_source_clear
