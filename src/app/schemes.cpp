/*
 * Answers the requests of the photo and video schemes. A photo route is resolved to a file by the
 * module that owns it, and the asset server sends that file. Paths of unedited derivatives are
 * kept in a DerivativeIndex shared by two handlers: the full one fills it, and the quick one
 * answers from it or declines. Video requests are served in ranges as blocking work.
 */
#include "app/schemes.h"

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/edit_state.h"
#include "library/derivative_cache.h"
#include "library/derivative_cache_index.h"
#include "library/derivative_generation.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/edit_renditions.h"
#include "photo_edit/filmstrips.h"
#include "photo_scheme/asset_server.h"
#include "startup/app_host.h"
#include "shell/app.h"
#include "tour/tour_registry.h"
#include "video_sessions/media_serving.h"
#include "platform/try.h"
#include "models/failure.h"

namespace lumivora::app {

using models::fail;
namespace {

using photo_scheme::ResolvedAsset;
using photo_scheme::Route;
using photo_scheme::RouteKind;

// The resolver runs with the cache-maintenance read lock held by the server.
const photo_edit::CacheReadHeld& held_by_server() {
  // Made once, on the first call, and shared by later ones. It only states that the lock is held
  // and takes none, so it must not be used outside a resolver run by the server.
  static const auto held = photo_edit::CacheReadHeld::taken_by_caller();
  return held;
}

// A file the derivative cache holds, named by its key.
bool is_cache_file(const catalog::Catalog& catalog, const std::string& path) {
  // With cache_dir "/c", "/c/ab" passes; "/c/" has no name, "/cache/ab" has no slash after the
  // prefix, and "/c/d/ab" lies deeper. The length test comes first and keeps the index in range.
  return path.size() > catalog.cache_dir.size() + 1 && path.starts_with(catalog.cache_dir) &&
         path[catalog.cache_dir.size()] == '/' && path.find('/', catalog.cache_dir.size() + 1) == std::string::npos;
}

// The variant of a route whose unedited photo's derivative stays its answer until the catalog is written.
const char* kept_variant(RouteKind kind) {
  switch (kind) {
    case RouteKind::Thumbnail:
      return "thumbnail";
    case RouteKind::Display:
      return "display";
    case RouteKind::OriginalDisplay:
      return "original-display";
    default:
      return nullptr;
  }
}

// Prefers the edited rendition and falls back to the library's derivative. Only the fallback can
// enter the index, so the quick handler never finds an edited picture there.
Outcome<ResolvedAsset> resolve_variant(const app_state::TaskHost& host,
                                       const std::shared_ptr<app_state::NativeState>& state, const Route& route,
                                       const char* variant, library::DerivativeIndex& known) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(*state));
  // Were the count taken after the lookups, a write landing between them would make an outdated
  // path look current.
  const std::uint64_t writes = library::DerivativeIndex::writes_of(*catalog);  // before anything is read
  // The original is wanted even when the photo has an edit, so the edit lookup is skipped.
  if (std::string_view(variant) != "original-display") {
    auto edited =
        LUMIVORA_TRY(photo_edit::resolve_edited_variant_file(host, state, route.id, variant, held_by_server()));
    if (edited) return ResolvedAsset{edited->path, edited->keep_key};
  }
  auto file = library::resolve_photo_variant_file(*state, route.id, variant);
  if (!file) return std::unexpected(std::move(file).error());
  // A file that comes with a key to keep is not indexed on this request. Nor is one outside the
  // cache directory, such as a source file used directly.
  if (!file->keep_key && is_cache_file(*catalog, file->path))
    known.keep(catalog, writes, variant, route.id, file->path);
  return ResolvedAsset{file->path, file->keep_key};
}

Outcome<ResolvedAsset> resolve_edit_base(app_state::NativeState& state, const Route& route) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto edit = catalog::load_active_photo_edit(*catalog, route.id);
  if (!edit) return std::unexpected(std::move(edit).error());
  // The lookup worked but the photo has no active edit, so there is nothing to build a base from.
  if (!*edit) return fail("The committed photo rendition is unavailable");
  auto base =
      LUMIVORA_TRY(photo_edit::ensure_edit_rendition(state, **edit, "editor-base", "jpeg", 2048, &held_by_server()));
  // The key goes along only when this call rendered the file; a base that was already there is
  // answered without one.
  return ResolvedAsset{base.path, base.rendered ? std::optional(base.record.cache_key) : std::nullopt};
}

// Wraps resolvers that answer only a path; their files carry no key to keep.
template <class F>
Outcome<ResolvedAsset> plain(F&& resolve) {
  auto path = LUMIVORA_TRY(resolve());
  return ResolvedAsset{path, std::nullopt};
}

Outcome<ResolvedAsset> resolve_edit_asset(app_state::NativeState& state, const Route& route) {
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto path = LUMIVORA_TRY(catalog::resolve_edit_asset_file(*catalog, route.id));
  return ResolvedAsset{path, std::nullopt};
}

Outcome<ResolvedAsset> resolve_tour_picture(app_state::NativeState& state, const Route& route) {
  auto path = LUMIVORA_TRY(tour::resolve_tour_picture_path(state, route.id, route.file_name));
  return ResolvedAsset{path.string(), std::nullopt};
}

// Maps each photo-scheme route to the module that owns its files.
photo_scheme::AssetResolver route_resolver(app_state::TaskHost host, std::shared_ptr<app_state::NativeState> state,
                                           std::shared_ptr<library::DerivativeIndex> known) {
  // The captures are copies, so the resolver shares ownership of the state and the index for as
  // long as it exists.
  return [host, state, known](const Route& route) -> Outcome<ResolvedAsset> {
    // There is no default case, so a compiler can warn when a new route kind is not handled; the
    // failure after the switch answers a value outside the list.
    switch (route.kind) {
      case RouteKind::Thumbnail:
      case RouteKind::Display:
      case RouteKind::OriginalDisplay:
        return resolve_variant(host, state, route, kept_variant(route.kind), *known);
      case RouteKind::EditAsset:
        return resolve_edit_asset(*state, route);
      case RouteKind::EditBase:
        return resolve_edit_base(*state, route);
      case RouteKind::EditPreview:
        return plain([&] { return photo_edit::resolve_edit_preview_file(*state, route.id, route.generation); });
      case RouteKind::EditFilmstrip:
        return plain([&] {
          return photo_edit::resolve_edit_filmstrip_file(*state, route.id, route.generation, *route.section);
        });
      case RouteKind::Tour:
        return resolve_tour_picture(*state, route);
    }
    return fail("Unknown photo asset");
  };
}

// A thumbnail is tens of kilobytes; a larger file is read on the blocking lane.
constexpr std::uint64_t kAtOnceMostBytes = 1u << 20;

// The quick way for pictures already indexed. Every obstacle, from another route to a refused
// permit, gives nullopt rather than an error, so the full handler stays the one place that words
// failures. It generates nothing.
std::optional<shell::SchemeResponse> answer_known(shell::App& app, app_state::NativeState& state,
                                                  const library::DerivativeIndex& known, shell::SmallFileCache& files,
                                                  const shell::SchemeRequest& request) {
  auto routed = photo_scheme::route_photo_path(request.path.empty() ? "/" : request.path);
  // Null when routing gave something other than a route. The pointer refers into routed, which
  // must stay alive as long as route is used.
  const auto* route = std::get_if<Route>(&routed);
  const char* variant = route ? kept_variant(route->kind) : nullptr;
  if (!variant) return std::nullopt;
  // Held until the function returns, so it covers both the index lookup and the serving of the
  // file.
  auto permit = app_state::acquire_work_permit(state);
  if (!permit) return std::nullopt;
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return std::nullopt;
  // Finds only what resolve_variant kept earlier, so the first request for a picture takes the
  // full way.
  auto path = known.find(*catalog, variant, route->id);
  if (!path) return std::nullopt;
  auto answer =
      photo_scheme::serve_known_file(app.scheme_base("lumivora-app"), request, *path, kAtOnceMostBytes, files);
  // The batch of access times is written off the serving thread: it may wait on the disk.
  if (answer && library::record_cache_access_later(*path))
    app.runtime().spawn_blocking(library::write_recorded_cache_accesses);
  // May still be empty, for the indexed path alone does not guarantee an answer.
  return answer;
}

}  // namespace

PhotoScheme photo_scheme_handlers(std::shared_ptr<app_state::NativeState> state) {
  // One index for both handlers: what the first keeps, the second finds. Separate ones would leave
  // the quick handler without entries.
  auto known = std::make_shared<library::DerivativeIndex>();
  // The thumbnails of a page of photos, a few tens of kilobytes each.
  auto files = std::make_shared<shell::SmallFileCache>();
  // The server object is built anew for each request, around the shared state and index. Its
  // second member is the pruning step, which is given the key to keep so that a newly made file
  // can be spared.
  auto handler = [state, known](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
    photo_scheme::AssetServer server{
        route_resolver(startup::host_for_app(app), state, known),
        [state](const std::string& keep_key) { library::prune_cache_after_generation(*state, keep_key); },
        app.scheme_base("lumivora-app")};
    respond(photo_scheme::serve_asset_request(*state, server, request));
  };
  auto at_once = [state, known, files](shell::App& app, const shell::SchemeRequest& request) {
    return answer_known(app, *state, *known, *files, request);
  };
  return {std::move(handler), std::move(at_once)};
}

shell::SchemeHandler video_scheme_handler(std::shared_ptr<app_state::NativeState> state) {
  return [state](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
    // Copied as text, and the runtime taken as a pointer, because the task may run after this call
    // has returned. The request and the responder move into it for the same reason.
    std::string origin = app.scheme_base("lumivora-app");
    shell::Runtime* runtime = &app.runtime();
    runtime->spawn_blocking([request = std::move(request), respond = std::move(respond), state, origin, runtime] {
      // A long answer's later pieces are read on the blocking lane too, one at a time.
      auto on_lane = [runtime](std::function<void()> read) { runtime->spawn_blocking(std::move(read)); };
      // on_lane holds only the runtime pointer, so it stays usable for later pieces once this task
      // has ended; the runtime must outlive them.
      respond(video_sessions::serve_media_range(*state, request, origin, on_lane));
    });
  };
}

}  // namespace lumivora::app
