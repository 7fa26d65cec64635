// A cache clear racing previews, committed renditions and photo-scheme
// requests: every thread finishes (a lock-order fault hangs the case until its
// time-out) and every file the scheme serves decodes completely.
#include "edit_fixture.h"

#include <turbojpeg.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "commands/photo_commands.h"
#include "library/derivative_generation.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_renditions.h"
#include "photo_scheme/asset_server.h"

namespace edit_test::cache_clear_race_cases {
namespace {

using photo_scheme::ResolvedAsset;
using photo_scheme::Route;
using photo_scheme::RouteKind;

// Strict: libjpeg's warnings (a truncated or padded file) count as failures.
std::optional<std::string> jpeg_fault(const std::string& bytes) {
  tjhandle tj = tjInitDecompress();
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int width = 0, height = 0, subsampling = 0, colours = 0;
  std::optional<std::string> fault;
  // The header comes first because the pixel buffer is sized from it; when it can't be read, its
  // error is the answer and no pixels are decoded.
  if (tjDecompressHeader3(tj, data, bytes.size(), &width, &height, &subsampling, &colours) != 0) {
    // The message lives inside the handle, so it has to be copied into the string before tjDestroy
    // releases it.
    fault = tjGetErrorStr2(tj);
  } else {
    // TJPF_RGBA takes four bytes a pixel and a pitch of 0 means rows without padding, so a 2048 x
    // 1024 picture needs exactly 8,388,608 bytes.
    std::vector<unsigned char> pixels(std::size_t(width) * height * 4);
    if (tjDecompress2(tj, data, bytes.size(), pixels.data(), width, 0, height, TJPF_RGBA, TJFLAG_STOPONWARNING) != 0)
      fault = tjGetErrorStr2(tj);
  }
  tjDestroy(tj);
  return fault;
}

// The program's own routing of the three kinds of files raced here.
photo_scheme::AssetServer scheme_server(const app_state::TaskHost& host,
                                        const std::shared_ptr<app_state::NativeState>& state) {
  photo_scheme::AssetServer server;
  // Host and state are captured by value, so the server keeps its own share of the state and may
  // outlive this function's arguments.
  server.resolve = [host, state](const Route& route) -> Outcome<ResolvedAsset> {
    if (route.kind == RouteKind::EditPreview) {
      auto path = photo_edit::resolve_edit_preview_file(*state, route.id, route.generation);
      if (!path) return std::unexpected(path.error());
      return ResolvedAsset{*path, std::nullopt};
    }
    const char* variant = route.kind == RouteKind::Thumbnail ? "thumbnail" : "display";
    // There are three outcomes: an error ends the request, a file is served as the edited
    // rendition, and an empty optional means there is no edited file, so the library's own variant
    // is looked up below.
    auto edited = photo_edit::resolve_edited_variant_file(host, state, route.id, variant,
                                                          photo_edit::CacheReadHeld::taken_by_caller());
    if (!edited) return std::unexpected(edited.error());
    if (*edited) return ResolvedAsset{(*edited)->path, (*edited)->keep_key};
    auto file = library::resolve_photo_variant_file(*state, route.id, variant);
    if (!file) return std::unexpected(file.error());
    return ResolvedAsset{file->path, file->keep_key};
  };
  server.prune_after_generation = [state](const std::string& keep) {
    library::prune_cache_after_generation(*state, keep);
  };
  return server;
}

// What the racing threads saw, checked once they are all done.
struct Served {
  // Guards both fields while the threads run. The test reads them without it, which is sound only
  // after every racer has been joined.
  std::mutex mutex;
  std::vector<std::string> faults;
  std::size_t decoded = 0;

  void fault(std::string text) {
    std::lock_guard hold(mutex);
    faults.push_back(std::move(text));
  }
  // A served answer is a whole JPEG or a 404 for a file the clear took away.
  void check(const std::string& path, const shell::SchemeResponse& r) {
    if (r.status == 404) return;
    if (r.status != 200) return fault(path + ": status " + std::to_string(r.status) + " " + r.body);
    // The decode runs before the lock is taken, so racers decode side by side. The mutex is not
    // recursive and fault() locks it itself, so no call to fault() may be made while holding it.
    if (auto bad = jpeg_fault(r.body)) return fault(path + ": " + *bad);
    std::lock_guard hold(mutex);
    ++decoded;
  }
};

shell::SchemeResponse get(app_state::NativeState& state, const photo_scheme::AssetServer& server,
                          const std::string& path) {
  shell::SchemeRequest request;
  request.method = "GET";
  request.path = path;
  return serve_asset_request(state, server, request);
}

// A new generation id on each call makes every request distinct, while exposure cycles from 0 to
// 0.95 in steps of 0.05: steps 1 and 21 both give 0.05.
models::PhotoEditPreviewRequest slider_change(int step) {
  models::PhotoEditPreviewRequest r;
  r.generation = new_id();
  r.target_edge = 2048;
  r.renderer_maximum_texture_edge = 8192;
  r.draft.adjustments.exposure = 0.05 * (step % 20);
  return r;
}

TEST_F(EditTest, CacheClearRacingPreviewsRenditionsAndThumbnailsServesOnlyWholeFiles) {
  const auto plain = add_panorama("plain.jpg", 2048, 1024);
  const auto edited = add_panorama("edited.jpg", 2048, 1024);
  const auto previewed = add_panorama("previewed.jpg", 2048, 1024);
  models::PhotoEditAdjustments warmer;
  warmer.exposure = 0.4;
  warmer.warmth = 0.2;
  const auto edit = save_edit(edited, warmer);
  const auto session = open(previewed);
  const auto server = scheme_server(host(), state);
  Served served;
  std::atomic<bool> clearing{true};
  constexpr int kClearRounds = 12;
  constexpr int kMinimumRounds = 4;  // each racer also runs after the last clear

  auto racer = [&](auto&& once) {
    // The callable is copied into the thread because the parameter dies when racer returns, while
    // the thread is still running.
    return std::thread([&, once] {
      // A thread that gets going only after the flag has dropped still does rounds 0 to 3, so a
      // slow start can't leave a racer idle.
      for (int round = 0; clearing.load() || round < kMinimumRounds; ++round) once(round);
    });
  };
  std::vector<std::thread> threads;
  // A clear may fall between making the preview and fetching it; the fetch then answers 404, which
  // check() accepts. A failure of the preview request itself is a fault.
  threads.push_back(racer([&](int round) {
    auto asset = photo_edit::run_preview_request(host(), state, session.id, slider_change(round));
    if (!asset) return served.fault("preview: " + asset.error().message());
    const auto path = "/edit-preview/" + session.id + "/" + asset->generation;
    served.check(path, get(*state, server, path));
  }));
  // Renders the same edit both ways, directly on this thread and through the spawned render, so
  // the two also meet each other and not just the clears.
  threads.push_back(racer([&](int) {
    for (const char* variant : {"thumbnail", "display"}) {
      auto rendition = photo_edit::ensure_edit_rendition(*state, edit, variant, "jpeg",
                                                         std::string_view(variant) == "thumbnail" ? 512 : 2048);
      if (!rendition) served.fault(std::string("rendition: ") + rendition.error().message());
    }
    photo_edit::spawn_edit_rendition_render(host(), state, edit);
  }));
  // One thread for each photo, so that both the library's files and the edited renditions are
  // being read. The id is captured by copy because the braced list is gone once the loop ends.
  for (const auto& photo : {plain, edited})
    threads.push_back(racer([&, photo](int) {
      for (const char* route : {"/thumbnail/", "/display/"}) {
        const auto path = route + photo;
        served.check(path, get(*state, server, path));
      }
    }));
  for (int round = 0; round < kClearRounds; ++round) {
    auto cleared = commands::cache_clear(host(), state);
    if (!cleared) served.fault("clear: " + cleared.error().message());
    std::this_thread::yield();
  }
  // The flag must drop before the joins, or the racers would loop on and the first join would
  // never return.
  clearing = false;
  for (auto& t : threads) t.join();
  recorder.join();

  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(served.faults.empty()) << served.faults.size() << " faults, first: " << served.faults.front();
  // Without this the test would pass even if every answer had been a 404.
  EXPECT_GT(served.decoded, 0u);
  // Once the clears are over every route serves its picture again.
  auto asset = photo_edit::run_preview_request(host(), state, session.id, slider_change(1));
  ASSERT_TRUE(asset) << asset.error();
  for (const auto& path : {"/edit-preview/" + session.id + "/" + asset->generation, "/thumbnail/" + plain,
                           "/thumbnail/" + edited, "/display/" + edited}) {
    // No clear is running any more, so a 404, which the racers tolerated, is a failure here.
    auto r = get(*state, server, path);
    ASSERT_EQ(r.status, 200) << path << ": " << r.body;
    EXPECT_EQ(jpeg_fault(r.body), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace edit_test::cache_clear_race_cases
