#include "app/schemes.h"

#include "app_state/native_state.h"
#include "catalog/edit_state.h"
#include "library/derivative_generation.h"
#include "photo_scheme/asset_server.h"
#include "shell/app.h"
#include "video_sessions/media_serving.h"

namespace lumivora::app {
namespace {

using photo_scheme::ResolvedAsset;
using photo_scheme::Route;
using photo_scheme::RouteKind;

std::expected<ResolvedAsset, std::string> resolve_variant(app_state::NativeState& state, const Route& route,
                                                          const char* variant) {
  auto file = library::resolve_photo_variant_file(state, route.id, variant);
  if (!file) return std::unexpected(file.error());
  return ResolvedAsset{file->path, file->keep_key};
}

std::expected<ResolvedAsset, std::string> resolve_edit_asset(app_state::NativeState& state, const Route& route) {
  auto catalog = app_state::catalog_handle(state);
  if (!catalog) return std::unexpected(catalog.error());
  auto path = catalog::resolve_edit_asset_file(**catalog, route.id);
  if (!path) return std::unexpected(path.error());
  return ResolvedAsset{*path, std::nullopt};
}

// Maps each photo-scheme route to the module that owns its files.
photo_scheme::AssetResolver route_resolver(app_state::NativeState& state) {
  return [&state](const Route& route) -> std::expected<ResolvedAsset, std::string> {
    switch (route.kind) {
      case RouteKind::Thumbnail: return resolve_variant(state, route, "thumbnail");
      case RouteKind::Display: return resolve_variant(state, route, "display");
      case RouteKind::OriginalDisplay: return resolve_variant(state, route, "original-display");
      case RouteKind::EditAsset: return resolve_edit_asset(state, route);
      case RouteKind::EditBase:
      case RouteKind::EditPreview:
      case RouteKind::EditFilmstrip: return std::unexpected(std::string("Photo editing is not available yet"));
      case RouteKind::Tour: return std::unexpected(std::string("Tours are not available yet"));
    }
    return std::unexpected(std::string("Unknown photo asset"));
  };
}

}  // namespace

shell::SchemeHandler photo_scheme_handler(std::shared_ptr<app_state::NativeState> state) {
  return [state](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
    photo_scheme::AssetServer server{
        route_resolver(*state),
        [state](const std::string& keep_key) { library::prune_cache_after_generation(*state, keep_key); },
        app.scheme_base("lumivora-app")};
    respond(photo_scheme::serve_asset_request(*state, server, request));
  };
}

shell::SchemeHandler video_scheme_handler(std::shared_ptr<app_state::NativeState> state) {
  return [state](shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
    std::string origin = app.scheme_base("lumivora-app");
    app.runtime().spawn_blocking([request = std::move(request), respond = std::move(respond), state, origin] {
      respond(video_sessions::serve_media_range(*state, request, origin));
    });
  };
}

}  // namespace lumivora::app
