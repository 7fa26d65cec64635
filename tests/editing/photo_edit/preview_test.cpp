// Previews by generation, Auto, filmstrips and committed renditions over a
// real catalog: what is published, served, dropped and announced.
#include "edit_fixture.h"

#include <future>

#include "catalog/derivatives.h"
#include "photo_edit/auto_task.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/filmstrips.h"
#include "photo_edit/session_files.h"

namespace edit_test::preview_cases {
namespace {

// The draft keeps its defaults; a fresh generation keeps the filmstrips of one request apart from
// those of another.
models::PhotoEditAutoRequest auto_request() {
  models::PhotoEditAutoRequest request;
  request.filmstrip_generation = new_id();
  return request;
}

// The exposure lets a test send the same generation with a different draft. The edge of 2048 falls
// in the smallest bucket, which is reported as tier "initial".
models::PhotoEditPreviewRequest preview_request(std::string generation, double exposure = 0.3) {
  models::PhotoEditPreviewRequest r;
  r.generation = std::move(generation);
  r.target_edge = 2048;
  r.renderer_maximum_texture_edge = 8192;
  r.draft.adjustments.exposure = exposure;
  return r;
}

// Exercises the size choice as a plain function: requested edge, renderer limit, source quality or
// not, picture size and the device's probed limit.
TEST(PreviewTier, BucketsAndLimits) {
  using photo_edit::choose_preview_tier;
  // The edge is the first of 2048, 4096 and 8192 that covers the target: 2048 stays, 2049 goes to
  // 4096, and 16384 stops at 8192. In the last row a renderer limit of 2048 pulls the same target
  // down, and the tier follows the resulting edge, not the request. The 8000-pixel picture does
  // not lower the edge.
  const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, const char*> buckets[] = {
      {1, 65536, 2048, "initial"},     {2048, 65536, 2048, "initial"},   {2049, 65536, 4096, "adaptive"},
      {4097, 65536, 8192, "adaptive"}, {16384, 65536, 8192, "adaptive"}, {16384, 2048, 2048, "initial"}};
  for (auto [target, renderer, edge, tier] : buckets) {
    auto chosen = choose_preview_tier(target, renderer, false, 8000, 4000, 16384);
    ASSERT_TRUE(chosen) << target;
    EXPECT_EQ(chosen->edge, edge) << target;
    EXPECT_EQ(chosen->tier, tier) << target;
  }
  // Zero and 2047 lie just outside the accepted ranges, so these two calls pin the lower bounds.
  EXPECT_EQ(choose_preview_tier(0, 8192, false, 1, 1, 16384).error(),
            "Preview edge must be between 1 and 16384 pixels");
  EXPECT_EQ(choose_preview_tier(2048, 2047, false, 1, 1, 16384).error(),
            "Renderer texture limit must be between 2048 and 65536 pixels");
  EXPECT_EQ(choose_preview_tier(4096, 65536, false, 1, 1, 1024)->edge, 2048u);  // probe of 1024 counts as 2048
  // Source quality is refused, not scaled down, when the 12000-pixel side exceeds what the device
  // or the renderer can hold. The two causes have different messages.
  EXPECT_EQ(choose_preview_tier(1, 65536, true, 12000, 6000, 8192).error(),
            "Full-resolution export is limited to 8192 \u00d7 8192 pixels on this device");
  EXPECT_EQ(choose_preview_tier(1, 8192, true, 12000, 6000, 16384).error(),
            "Source-quality preview requires a renderer texture limit of at least 12000 pixels");
  // Both sides fit the limits of 16384 and 65536, so the edges alone do not decide. One row does:
  // 16384 x 9409 (154,157,056 pixels) passes and 9410 rows are refused.
  EXPECT_FALSE(choose_preview_tier(1, 65536, true, 16384, 9410, 16384));
  auto source = choose_preview_tier(1, 65536, true, 16384, 9409, 16384);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->tier, "source");
  // The target of 1 plays no part in source quality; the edge is the longer side of the picture.
  EXPECT_EQ(source->edge, 16384u);
}

// Follows one generation from request to file, then asks again with the same draft, another draft,
// an unknown id and a malformed id.
TEST_F(EditTest, PreviewIsPublishedServedAndAnsweredAgainWithoutRendering) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  // Leaving out the generation asks for the session's current preview, and none has been rendered
  // yet.
  EXPECT_EQ(photo_edit::resolve_edit_preview_file(*state, s.id, std::nullopt).error(), "The edit preview is not ready");
  const auto generation = new_id();
  auto asset = photo_edit::run_preview_request(host(), state, s.id, preview_request(generation));
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(asset->tier, "initial");
  EXPECT_EQ(asset->width, 1024u);  // never enlarged
  // The generation is in both the path and the query, so a new preview gets a new URL and a web
  // view cannot show an older cached picture for it.
  EXPECT_EQ(asset->url, "http://lumivora-photo.localhost/edit-preview/" + s.id + "/" + generation + "?v=" + generation);
  auto served = photo_edit::resolve_edit_preview_file(*state, s.id, generation);
  ASSERT_TRUE(served) << served.error();
  EXPECT_EQ(photo_engine_test::read_jpeg(*served).width, 1024u);
  ASSERT_EQ(events_named("photo:edit-preview-rendered").size(), 1u);
  const auto event = json::parse_json(events_named("photo:edit-preview-rendered")[0].payload).value();
  EXPECT_EQ(event.find("sourceFingerprint")->as_string(), s.source_fingerprint);

  // The same generation and draft are answered from the session: the asset is equal and the event
  // count stays at one. The draft with exposure 0.4 below is refused, because one generation
  // stands for one picture.
  auto again = photo_edit::run_preview_request(host(), state, s.id, preview_request(generation));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *asset);
  EXPECT_EQ(events_named("photo:edit-preview-rendered").size(), 1u);
  EXPECT_EQ(photo_edit::run_preview_request(host(), state, s.id, preview_request(generation, 0.4)).error(),
            "This preview generation belongs to a different draft");
  EXPECT_EQ(photo_edit::resolve_edit_preview_file(*state, s.id, new_id()).error(),
            "The requested edit preview is unavailable");
  EXPECT_EQ(photo_edit::resolve_edit_preview_file(*state, s.id, std::string("x")).error(),
            "Preview generation must be a UUID");
  // The session still lists the preview, so this shows that serving checks the file on disk and
  // not just the record.
  fs::remove(*served);
  EXPECT_EQ(photo_edit::resolve_edit_preview_file(*state, s.id, std::nullopt).error(),
            "The edit preview is no longer cached; run Auto again");
}

// Holds a render of generation A at the cache lock while the session moves
// on, then lets it finish: the late result is dropped and leaves no file.
TEST_F(EditTest, LateOrCancelledPreviewsAreDropped) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  // Opening starts filmstrip work on the recorder's threads. Waiting for it first keeps it from
  // competing for the cache lock taken below.
  recorder.join();
  const std::pair<const char*, bool> outcomes[] = {{"The preview render was superseded", false},
                                                   {"The preview render was cancelled", true}};
  for (auto [message, cancel] : outcomes) {
    const auto a = new_id();
    // Declared outside the block on purpose: a future from std::async waits in its destructor, and
    // inside the block it would do so before the lock is released.
    std::future<Outcome<models::PhotoEditPreviewAsset>> late;
    {
      auto exclusive = state->cache_maintenance.write();
      late = std::async(std::launch::async,
                        [&] { return photo_edit::run_preview_request(host(), state, s.id, preview_request(a)); });
      // The generation is registered before the render gets the cache, so the test can see it
      // while the lock is held. Cancelling before that point would find no such render.
      ASSERT_TRUE(eventually(
          [&] { return photo_edit::get_edit_session(*state, s.id)->rendering_preview_generations.contains(a); }));
      if (cancel) {
        ASSERT_TRUE(photo_edit::cancel_preview(*state, s.id, a));
      } else {
        // Writes the state that a newer request would leave, without starting a second render.
        ASSERT_TRUE(photo_edit::update_edit_session(*state, s.id,
                                                    [](auto& live) { live.pending_preview_generation = "newer"; }));
      }
    }
    auto result = late.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), message);
    // Just the explicit cancel has kind Cancelled; a superseded render is an ordinary failure.
    EXPECT_EQ(result.error().kind(), cancel ? FailureKind::Cancelled : FailureKind::Other);
    // The late render must leave nothing in the cache, and the generation must leave both session
    // lists, or it would look ready or still running.
    EXPECT_FALSE(fs::exists(catalog().cache_dir + "/" + photo_edit::edit_session_file_name(s.id, "preview", a, "jpg")));
    const auto after = photo_edit::get_edit_session(*state, s.id).value();
    EXPECT_FALSE(after.previews_by_generation.contains(a));
    EXPECT_FALSE(after.rendering_preview_generations.contains(a));
  }
}

// A registered render waiting for its turn (a full-size one behind others)
// starts nothing once it was cancelled or a newer generation came.
TEST_F(EditTest, ARegisteredPreviewCancelledOrSupersededBeforeItsTurnRendersNothing) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  recorder.join();
  // Registers the request and returns the render as a callable that has not run yet. std::get
  // would throw if the request had been answered without needing a render.
  auto start = [&](const std::string& generation) {
    auto started = photo_edit::start_preview_request(host(), state, s.id, preview_request(generation));
    EXPECT_TRUE(started) << started.error();
    return std::get<photo_edit::PreviewRender>(std::move(*started));
  };
  const auto cancelled = new_id(), superseded = new_id(), newest = new_id();
  auto first = start(cancelled);
  // Cancelled before the second request arrives. When it finally runs, two newer generations exist
  // as well, yet it answers as cancelled and not as superseded.
  ASSERT_TRUE(photo_edit::cancel_preview(*state, s.id, cancelled));
  auto second = start(superseded);
  auto third = start(newest);
  // Drops the events so far, so that progress seen below could come only from the two stopped
  // renders.
  recorder.clear();
  const auto stopped = first();
  EXPECT_EQ(stopped.error(), "The preview render was cancelled");
  EXPECT_TRUE(stopped.error().is(FailureKind::Cancelled));
  EXPECT_EQ(second().error(), "The preview render was superseded");
  EXPECT_TRUE(events_named("photo:edit-progress").empty()) << "neither began to render";
  auto shown = third();
  ASSERT_TRUE(shown) << shown.error();
  const auto after = photo_edit::get_edit_session(*state, s.id).value();
  EXPECT_TRUE(after.rendering_preview_generations.empty());
  // The stopped renders must not disturb the newest one, which becomes the session's preview.
  EXPECT_EQ(after.state.preview_asset->generation, newest);
}

TEST_F(EditTest, AutoAnalysesOnceAndIsReusedAfterwards) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  // Lets the opening's filmstrip work finish and forgets its events, so the progress counted below
  // belongs to Auto.
  recorder.join();
  recorder.clear();
  models::PhotoEditAutoRequest request;
  request.filmstrip_generation = new_id();
  auto first = photo_edit::run_apply_auto(host(), state, s.id, request);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->auto_applied);
  ASSERT_TRUE(first->preview_asset);
  EXPECT_EQ(first->preview_asset->tier, "initial");
  EXPECT_EQ(first->filmstrip_generation, request.filmstrip_generation);
  // With Auto applied to an untouched draft, the draft holds exactly the adjustments that Auto
  // found.
  EXPECT_EQ(first->draft.adjustments, first->auto_adjustments);
  auto progress = events_named("photo:edit-progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_NE(progress[0].payload.find("\"phase\":\"analyzing\""), std::string::npos);
  EXPECT_NE(progress[1].payload.find("\"progress\":1"), std::string::npos);

  recorder.join();
  recorder.clear();
  // The second request carries the draft the first one returned, and a new filmstrip generation.
  // Only the filmstrips are new, so the preview asset is kept and no analysis is announced.
  request.draft = first->draft;
  request.filmstrip_generation = new_id();
  auto second = photo_edit::run_apply_auto(host(), state, s.id, request);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->preview_asset, first->preview_asset);
  EXPECT_TRUE(events_named("photo:edit-progress").empty());
}

// The session closes while Auto waits for the cache: its answer is a cancel, of kind Cancelled.
TEST_F(EditTest, AutoWhoseSessionClosesWhileItWaitsAnswersACancel) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  recorder.join();
  recorder.clear();
  const auto request = auto_request();
  std::future<Outcome<photo_edit::PhotoEditSessionState>> running;
  {
    auto exclusive = state->cache_maintenance.write();
    running = std::async(std::launch::async, [&] { return photo_edit::run_apply_auto(host(), state, s.id, request); });
    // Auto announces its progress before it waits for the cache, so the first event tells that it
    // is running. The session is then closed while the lock still holds it back.
    ASSERT_TRUE(eventually([&] { return !events_named("photo:edit-progress").empty(); }));
    photo_edit::close_edit_session(*state, s.id);
  }
  auto answer = running.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The Auto adjustment was cancelled");
  EXPECT_TRUE(answer.error().is(FailureKind::Cancelled));
}

// Opening a session already renders one set of strips, so the first half needs no request of its
// own.
TEST_F(EditTest, FilmstripsArePublishedAndSupersededByAGeneration) {
  const auto photo = add_panorama("hall.jpg");
  const auto s = open(photo);
  recorder.join();
  const auto rendered = events_named("photo:edit-filmstrips-rendered");
  ASSERT_EQ(rendered.size(), 1u);
  // The event names the generation that the session was opened with; the same id is needed to
  // fetch the files.
  EXPECT_NE(rendered[0].payload.find("\"generation\":\"" + s.filmstrip_generation + "\""), std::string::npos);
  for (const char* section : {"light", "color"}) {
    auto file = photo_edit::resolve_edit_filmstrip_file(*state, s.id, s.filmstrip_generation, section);
    ASSERT_TRUE(file) << file.error();
    const auto strip = photo_engine_test::read_jpeg(*file);
    EXPECT_EQ(strip.width, 400u);
    EXPECT_EQ(strip.height, 80u);
  }
  // Section names are matched exactly: "light" is served and "Light" is unknown.
  EXPECT_EQ(photo_edit::resolve_edit_filmstrip_file(*state, s.id, std::nullopt, "Light").error(),
            "Unknown edit filmstrip section");

  // A new generation makes the old URL unservable at once, before its render.
  const auto next = new_id();
  // The temporary from write() lives until the whole expression ends, so the restart happens with
  // the cache held, and the lock is released right after it.
  ASSERT_TRUE(state->cache_maintenance.write().has_value() &&
              photo_edit::restart_filmstrips(host(), state, s.id, next, s.draft, std::nullopt));
  EXPECT_EQ(photo_edit::resolve_edit_filmstrip_file(*state, s.id, s.filmstrip_generation, "light").error(),
            "The requested edit filmstrip was superseded");
  // The new strips are rendered in the background, so they can be fetched once the recorder's
  // threads have finished.
  recorder.join();
  EXPECT_TRUE(photo_edit::resolve_edit_filmstrip_file(*state, s.id, next, "color"));
}

TEST_F(EditTest, CommittedRenditionRendersOncePerRevision) {
  const auto photo = add_panorama("hall.jpg");
  models::PhotoEditAdjustments saved;
  saved.saturation = 40;
  // This is the photo's first saved edit, so its derivatives are stored under revision 1, the
  // number used in the lookups below.
  const auto edit = save_edit(photo, saved);
  photo_edit::spawn_edit_rendition_render(host(), state, edit);
  // The second call for the same revision must find the first one's work, whether finished or
  // still running, and announce nothing.
  photo_edit::spawn_edit_rendition_render(host(), state, edit);
  recorder.join();
  EXPECT_EQ(events_named("photo:edit-rendered").size(), 1u);
  for (const char* variant : {"thumbnail", "display"}) {
    auto row = catalog::catalog_get_derivative(catalog(), photo, 1, variant);
    ASSERT_TRUE(row && *row) << variant;
    EXPECT_TRUE(fs::is_regular_file(*catalog::derivative_cache_path(catalog(), (*row)->cache_key)));
  }
  const auto display = *catalog::catalog_get_derivative(catalog(), photo, 1, "display");
  // The panorama is 1024 pixels wide, and the display variant is not enlarged beyond that.
  EXPECT_EQ(display->width, 1024u);

  // A row whose file is gone renders again under the same key.
  const auto path = *catalog::derivative_cache_path(catalog(), display->cache_key);
  fs::remove(path);
  // The row alone does not count as a finished rendition. With its file missing, the picture is
  // rendered again to the same path, so the stored key stays valid.
  auto again = photo_edit::ensure_edit_rendition(*state, edit, "display", "jpeg", 16384);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->rendered);
  EXPECT_EQ(again->path, path);

  // A stale record is refused once the edit moved on.
  save_edit(photo, {});
  EXPECT_EQ(photo_edit::ensure_edit_rendition(*state, edit, "share", "jpeg", 0).error(),
            "The photo edit changed before derivative rendering started");
}

}  // namespace
}  // namespace edit_test::preview_cases
