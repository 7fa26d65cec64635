#pragma once
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app_state/native_state.h"
#include "models/failure.h"
#include "photo_scheme/routes.h"
#include "shell/http_types.h"
#include "shell/small_file_cache.h"

namespace lumivora::photo_scheme {

// The file that answers a photo-scheme route, and the cache key that the
// pruning after this request must keep (set when a derivative was made).
struct ResolvedAsset {
  std::string path;
  std::optional<std::string> keep_key;
};

// Maps a route to its file; a failure text is answered with 404. Called with
// the cache-maintenance read lock held (it must not take that lock again).
using AssetResolver = std::function<Outcome<ResolvedAsset>(const Route&)>;
// Trims the derivative cache after a new derivative was served, keeping `keep_key`.
using CachePruner = std::function<void(const std::string& keep_key)>;

struct AssetServer {
  AssetResolver resolve;
  CachePruner prune_after_generation;
  std::string page_origin;  // Access-Control-Allow-Origin of every success
};

// Answers one request of the photo scheme completely: GET and HEAD, one byte
// range, plain-text error bodies. Never fails; every failure is an answer.
shell::SchemeResponse serve_asset_request(app_state::NativeState& state, const AssetServer& server,
                                          const shell::SchemeRequest& request);

// Answers a GET or HEAD without a range from `path`, a derivative file known
// to answer the request's route, the same bytes as serve_asset_request (a GET's
// through `files`, which may hold them already); nothing when it is not there as
// a regular file of at most `most_bytes` (the request then goes to serve_asset_request).
std::optional<shell::SchemeResponse> serve_known_file(const std::string& page_origin,
                                                      const shell::SchemeRequest& request, const std::string& path,
                                                      std::uint64_t most_bytes, shell::SmallFileCache& files);

// The error answer: status and text, one Content-Type header.
shell::SchemeResponse error_response(int status, std::string text);

}  // namespace lumivora::photo_scheme
