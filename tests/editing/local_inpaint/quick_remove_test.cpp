// One Quick Remove run on an open edit session over a real panorama: the
// removal it records, its assets and preview, its refusals and its clean-up.
#include "local_inpaint/quick_remove_pipeline.h"

#include <gtest/gtest.h>

#include "catalog/edit_state.h"
#include "catalog/lookups.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit_assets/asset_files.h"
#include "photo_engine/engine.h"
#include "quick_remove_fixture.h"

namespace lumivora::local_inpaint::quick_remove_cases {
namespace {

using namespace quick_remove_test;

struct Report {
  std::string stage;
  double fraction;
};

// Calls the pipeline directly and does by hand the registration that run control would do. The
// cancel flag is shared with the registry entry and is not reset between runs, so once a test sets
// it, every later run in that test is cancelled.
class QuickRemovePipeline : public QuickRemoveTest {
 protected:
  // Reports pile up over several runs; a test that looks at a later run must clear them first.
  std::vector<Report> reports;
  app_state::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  // Called from inside the run, right after a report is stored, so a test can act at an exact
  // point of the pipeline.
  std::function<void(std::string_view, double)> on_report;

  // As the run control does: registered while it runs, so its preview may be published.
  auto run(const PhotoQuickRemoveRequest& request) {
    (void)state->quick_remove_runs.with([&](auto& runs) { runs[session_id] = {request.generation, cancel}; });
    auto result =
        quick_remove_run(*state, session_id, request, cancel, [this](std::string_view stage, double f, std::uint64_t) {
          reports.push_back({std::string(stage), f});
          if (on_report) on_report(stage, f);
        });
    (void)state->quick_remove_runs.with([&](auto& runs) { runs.erase(session_id); });
    // Failures come back as values, so the entry has been removed by now whether the run succeeded
    // or not.
    return result;
  }
};

TEST_F(QuickRemovePipeline, BrushedObjectIsRemovedAndRecordedAsAnOperation) {
  const auto request = brush_request();
  auto result = run(request);
  ASSERT_TRUE(result) << result.error();

  // Each of the six stages reports once at its start and once at its end. The fractions are
  // compared exactly, so moving a progress step means changing this table.
  const std::vector<std::pair<std::string, double>> expected = {
      {"validation", 0.02},        {"validation", 0.12},        {"source-crop", 0.14}, {"source-crop", 0.34},
      {"parent-operations", 0.35}, {"parent-operations", 0.45}, {"inpainting", 0.46},  {"inpainting", 0.68},
      {"asset-staging", 0.69},     {"asset-staging", 0.8},      {"preview", 0.81},     {"preview", 0.98}};
  ASSERT_EQ(reports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(reports[i].stage, expected[i].first) << i;
    EXPECT_EQ(reports[i].fraction, expected[i].second) << i;
  }

  const models::PhotoSpatialOperation& op = result->operation;
  EXPECT_TRUE(platform::is_uuid(op.id));
  EXPECT_EQ(op.kind, "quick-remove");
  EXPECT_EQ(op.engine_version, "opencv-telea-4.14.0-windows-x64-pc1");
  EXPECT_EQ(op.projection_version, "tangent-gnomonic-v1");
  EXPECT_EQ(op.parent_operation_hash, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
  EXPECT_EQ(op.model_checksum, kQuickRemoveModelChecksum);
  // The three brush points lie evenly around the object, so the view must be centred on it. The
  // pitch is compared with a minus sign because placements, like strokes, count it downward.
  EXPECT_NEAR(op.placement.center_ath, kObjectLon, 0.01);
  EXPECT_NEAR(op.placement.center_atv, -kObjectLat, 0.01);
  EXPECT_GE(op.placement.horizontal_fov, 8);
  EXPECT_EQ(op.placement.output_size, (models::PhotoPixelSize{512, 512}));
  EXPECT_EQ(op.placement.roll, 0);

  // The patch comes first and the mask second, and the operation refers to them by ID. Both stay
  // uncommitted after the run, which is why the staged count below is two.
  ASSERT_EQ(result->assets.size(), 2u);
  EXPECT_EQ(result->assets[0].id, op.asset_id);
  EXPECT_EQ(result->assets[0].kind, "generated");
  EXPECT_EQ(result->assets[0].file_name, "Quick Remove patch.png");
  EXPECT_EQ(result->assets[1].id, op.mask_asset_id);
  EXPECT_EQ(result->assets[1].kind, "mask");
  EXPECT_EQ(result->assets[1].file_name, "Quick Remove mask.png");
  EXPECT_EQ(result->assets[0].url, "http://lumivora-photo.localhost/edit-asset/" + op.asset_id);
  EXPECT_EQ(staged_rows(), 2u);
  EXPECT_EQ(session().state.assets, result->assets);

  EXPECT_EQ(result->preview.generation, request.generation);
  EXPECT_EQ(result->preview.tier, "initial");
  EXPECT_EQ(session().state.preview_asset, result->preview);
  // The preview is looked up by session and generation, so the request's own generation has to
  // find the file.
  auto preview_file = photo_edit::resolve_edit_preview_file(*state, session_id, request.generation);
  ASSERT_TRUE(preview_file) << preview_file.error();
  auto preview = photo_engine::photo_engine_decode_proxy(*preview_file, 2048);
  ASSERT_TRUE(preview) << preview.error();
  std::size_t checked = 0;
  for (std::uint32_t y = 0; y < preview->height; ++y) {
    for (std::uint32_t x = 0; x < preview->width; ++x) {
      const double lon = (x + 0.5) * 360.0 / preview->width - 180, lat = 90 - (y + 0.5) * 180.0 / preview->height;
      // Only directions within 2.5 degrees are judged, which keeps the blended rim of the 3 degree
      // object out of the check.
      if (angle_between(lon, lat, kObjectLon, kObjectLat) > 2.5) continue;
      const std::uint8_t* p = preview->pixels.data() + (std::size_t{y} * preview->width + x) * 4;
      const auto bg = background(lon, lat);
      // The tolerance of 30 leaves room for inpainting but not for the object. At its centre the
      // background is about 97 red and 146 green, while the object has 235 and 25.
      for (int c = 0; c < 3; ++c) ASSERT_NEAR(p[c], bg[c], 30) << "preview pixel " << x << "," << y;
      ++checked;
    }
  }
  // Without this lower bound the loop above would also pass if it had skipped every pixel.
  EXPECT_GT(checked, 100u);

  // Renditions and exports replay the removal from the source file rather
  // than from the cached spatial base: the same document gives the same pixels.
  auto document = request.document;
  // The operation is added to a copy of the request's document. The run returns the operation, and
  // it is up to the caller to put it into the document.
  document.spatial_operations.push_back(op);
  const std::string full = (folder() / "full.png").string();
  auto rendered = photo_edit::render_edited_image(catalog(), {(folder() / "pano.png").string(), full, "png", 0}, {},
                                                  document, {photo_id, session().fingerprint(), session_id}, true);
  ASSERT_TRUE(rendered) << rendered.error();
  auto whole = photo_engine::photo_engine_decode_proxy(full, 2048);
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ(whole->width, preview->width);
  ASSERT_EQ(whole->height, preview->height);
  double worst_mean = 0;
  // The inner loops read full 32 x 32 blocks, so width and height must be multiples of 32, as they
  // are for 2048 x 1024.
  for (std::uint32_t y0 = 0; y0 < whole->height; y0 += 32) {
    for (std::uint32_t x0 = 0; x0 < whole->width; x0 += 32) {
      double sum = 0;  // per 32 x 32 block, so a misplaced patch cannot hide in the average
      for (std::uint32_t y = y0; y < y0 + 32; ++y)
        for (std::uint32_t x = x0; x < x0 + 32; ++x)
          for (int c = 0; c < 3; ++c) {
            const std::size_t i = (std::size_t{y} * whole->width + x) * 4 + c;
            sum += std::abs(int(whole->pixels[i]) - int(preview->pixels[i]));
          }
      // Each block averages 32 * 32 * 3 = 3072 colour samples, alpha left out, and the worst block
      // decides. With the limit of 4.0, the differences in a block must add up to less than 12288.
      worst_mean = std::max(worst_mean, sum / (32 * 32 * 3));
    }
  }
  EXPECT_LT(worst_mean, 4.0) << "the preview and the full render differ somewhere";

  // A second removal on top names the first one as its parent and replays it.
  auto next = brush_request();
  next.generation = platform::new_uuid();
  // The document must list the first operation, because the parent hash is taken over this list
  // and the earlier patch is replayed from it.
  next.document.spatial_operations = {op};
  // Shifted by only 2 degrees, so the new selection overlaps the area that was already repaired.
  next.strokes = {stroke("brush", kObjectLon + 2, kObjectLat)};
  reports.clear();
  auto second = run(next);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->operation.parent_operation_hash,
            photo_edit_assets::json_sha256_hex(next.document.spatial_operations));
  // The first run's two assets are still staged, and the second run adds two of its own.
  EXPECT_EQ(staged_rows(), 4u);
}

TEST_F(QuickRemovePipeline, RefusalsLeaveNothingStaged) {
  // Starts from a request that would pass and changes one thing, so each refusal can be traced to
  // that change.
  auto with = [this](auto change) {
    auto request = brush_request();
    change(request);
    return request;
  };
  models::PhotoSpatialOperation filler;
  filler.kind = "quick-remove";
  filler.placement = {0, 0, 20, 0, {512, 512}};
  filler.engine_version = filler.projection_version = filler.parent_operation_hash = filler.model_checksum = "x";
  const std::pair<PhotoQuickRemoveRequest, std::string> cases[] = {
      {with([](auto& r) { r.generation = "run-1"; }), "Quick Remove generation must be a UUID"},
      {with([](auto& r) { r.strokes.clear(); }), "Quick Remove needs between 1 and 1,000 brush strokes"},
      {with([](auto& r) { r.strokes.assign(1001, r.strokes[0]); }),
       "Quick Remove needs between 1 and 1,000 brush strokes"},
      {with([](auto& r) {
         r.output_size = {512, 511};
       }),
       "Quick Remove requires a 512 \u00d7 512 tangent output"},
      {with([&](auto& r) {
         // One hundred operations already fill the limit, so the run is refused before it could
         // add another. Every copy gets fresh IDs.
         for (int i = 0; i < 100; ++i) {
           filler.id = platform::new_uuid();
           filler.asset_id = platform::new_uuid();
           filler.mask_asset_id = platform::new_uuid();
           r.document.spatial_operations.push_back(filler);
         }
       }),
       "This photo already has the maximum number of removal operations"},
      {with([](auto& r) { r.strokes = {stroke("erase", kObjectLon, kObjectLat)}; }),
       "Brush over an object before running Quick Remove"},
      {with([](auto& r) { r.strokes[0].tool = "smudge"; }), "Unknown removal brush tool"},
      {with([](auto& r) { r.strokes.push_back(stroke("erase", kObjectLon, kObjectLat)); }),
       "The removal mask is empty"},
      {with([](auto& r) { r.strokes.push_back(stroke("erase", kObjectLon + 60, kObjectLat)); }),
       "This selection is wider than the 90\u00b0 removal limit. Split it into two smaller removals."},
      // Far past 90 degrees the view-size formula turns over; such a selection is refused too.
      {with([](auto& r) { r.strokes.push_back(stroke("erase", kObjectLon + 150, -kObjectLat)); }),
       "This selection is wider than the 90\u00b0 removal limit. Split it into two smaller removals."},
  };
  for (const auto& [request, text] : cases) {
    auto result = run(request);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
  }
  // A run whose strokes pass but whose flag is set at the first check point.
  cancel->store(true);
  // The request itself is valid, so only the flag can stop this run. This case has to come last,
  // because the flag stays set.
  EXPECT_EQ(run(brush_request()).error(), "Quick Remove was cancelled");
  // Checked once after all the runs, so assets left behind by any of the cases would show up here.
  EXPECT_EQ(staged_rows(), 0u);
  EXPECT_TRUE(session().state.assets.empty());
}

TEST_F(QuickRemovePipeline, ACancelAfterStagingTakesBothAssetsBack) {
  // A baseline is needed because the count covers the whole assets folder, not just this run's
  // files.
  const std::size_t files_before = files_in(assets_folder());
  on_report = [this](std::string_view stage, double f) {
    // This is the closing report of the staging stage, when both assets exist and the preview has
    // not started. An earlier cancel would leave little to take back.
    if (stage == "asset-staging" && f == 0.8) cancel->store(true);
  };
  auto result = run(brush_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Quick Remove was cancelled");
  EXPECT_TRUE(result.error().is(FailureKind::Cancelled));
  // The clean-up has to reach three places: the catalog rows, the session's asset list and the
  // files on disk. Checking only one would miss an asset that was half removed.
  EXPECT_EQ(staged_rows(), 0u);
  EXPECT_TRUE(session().state.assets.empty());
  EXPECT_EQ(files_in(assets_folder()), files_before);
  EXPECT_FALSE(session().state.preview_asset);
}

TEST_F(QuickRemovePipeline, PhotosThatAreNotFullPanoramasAndClosedSessionsAreRefused) {
  // A vertically cropped panorama the user marked as a full sphere: editable, not removable.
  const std::string cropped_xmp =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description xmlns:GPano=\"http://ns.google.com/photos/1.0/panorama/\" "
      "GPano:ProjectionType=\"equirectangular\" GPano:FullPanoWidthPixels=\"2048\" "
      "GPano:FullPanoHeightPixels=\"1024\" GPano:CroppedAreaImageWidthPixels=\"2048\" "
      "GPano:CroppedAreaImageHeightPixels=\"512\" GPano:CroppedAreaLeftPixels=\"0\" "
      "GPano:CroppedAreaTopPixels=\"256\"/></rdf:RDF></x:xmpmeta>";
  // The image holds 512 of 1024 rows starting at row 256, so it covers latitudes from 45 down to
  // -45 degrees.
  photo_engine_test::write_jpeg(folder() / "cropped.jpg", photo_engine_test::solid(2048, 512, 50, 60, 70),
                                {photo_engine_test::xmp_segment(cropped_xmp)});
  const std::string cropped = import("cropped.jpg");
  ASSERT_TRUE(catalog::set_photo_override(catalog(), {cropped, models::PhotoKind::sphere360, std::nullopt}));
  // Replaces the fixture's session, so brush_request() and run() now work on the cropped photo.
  session_id = open_session(cropped);
  auto request = brush_request();
  // The stroke lies on the horizon, well inside the rows that exist, so the refusal is about the
  // photo's shape and not about the brushed spot.
  request.strokes = {stroke("brush", 0, 0, 2)};
  EXPECT_EQ(run(request).error(),
            "Remove Object currently requires a full-height equirectangular panorama. Vertically cropped GPano photos "
            "remain viewable, but local removal is not available for them yet.");

  // The request was built while the session was open, since building one reads the session's
  // document. It is reused below against the closed session.
  ASSERT_TRUE(photo_edit::cancel_edit_session(*state, session_id));
  reports.clear();
  const auto expired = run(request);
  EXPECT_EQ(expired.error(), "The edit session has expired");
  EXPECT_TRUE(expired.error().is(FailureKind::SessionExpired));
  // The validation report is sent before the session is looked up, so even a run without a session
  // leaves exactly one report.
  ASSERT_EQ(reports.size(), 1u) << "the first report comes before any check";
  EXPECT_EQ(reports[0].stage, "validation");
  // A malformed ID gets its own message, different from the one for a well-formed ID whose session
  // is gone.
  session_id = "not-a-session";
  EXPECT_EQ(run(request).error(), "Edit session ID must be a UUID");
}

}  // namespace
}  // namespace lumivora::local_inpaint::quick_remove_cases
