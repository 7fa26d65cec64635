/*
 * Builds the spatial base of an edit session and keeps the session's table of cached bases in step
 * with the files on disk. A build works on a copy of the session: it looks for the longest cached
 * prefix of the operation list, falls back to decoding the source, applies the remaining removals
 * and writes the result under a new name. The new entries reach the live session only in a later
 * merge under the table lock, so until then whoever holds the render owns its files and must
 * remove them on failure. Prewarming runs this whole path under the session's render lock.
 */
#include "platform/uuid_text.h"
#include "models/failure.h"
#include "photo_edit/spatial_base.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalog/derivatives.h"
#include "json/json.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/diagnostics.h"
#include "platform/file_digest.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/lock_order.h"
#include "photo_edit/session_files.h"
#include "platform/atomic_replace.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using models::fail;

constexpr std::string_view kCancelled = "Quick Remove was cancelled";

// The long edge a base must have. A 6000 x 3000 source gives 2048, while a 1600 x 800 source gives
// 1600, so small sources are never expected to be scaled up.
std::uint32_t expected_edge(const PhotoEditSession& s) {
  return std::min<std::uint32_t>(std::max(s.state.source_width, s.state.source_height), 2048);
}

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Ties the file name to all that decides the pixels: base version, engine, edge, source
// fingerprint and operation list. The first 20 hex digits are kept. The name is not relied on to
// find an entry; lookups go through the session's table by operations key.
std::string content_hash(const std::string& fingerprint, const std::string& operations_key) {
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  auto feed = [&](std::string_view bytes) {
    crypto_hash_sha256_update(&h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  feed(kSpatialBaseVersion);
  feed(kNativeEngine);
  const unsigned char edge[4] = {0, 0, 8, 0};
  crypto_hash_sha256_update(&h, edge, 4);
  feed(fingerprint);
  feed(operations_key);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&h, digest);
  return hex(digest, sizeof digest).substr(0, 20);
}

// Copies the first k operations; k must not exceed the size of the list. With k = 0 the copy is
// empty, and its entry is the one looked up as "[]".
std::vector<models::PhotoSpatialOperation> prefix(const std::vector<models::PhotoSpatialOperation>& ops,
                                                  std::size_t k) {
  return {ops.begin(), ops.begin() + std::ptrdiff_t(k)};
}

// Where a build begins: pixels that already contain the first `count` operations, so only those
// from index `count` onwards are still to be applied.
struct Start {
  photo_engine::RgbaImage pixels;
  std::size_t count = 0;
};

// The cached entry under `key` may start the build: every check in order.
std::optional<photo_engine::RgbaImage> usable(const catalog::Catalog& catalog, const SpatialBaseEntry& e,
                                              const std::string& key, const PhotoEditSession& snapshot, std::size_t k,
                                              std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  // The checks run from cheap to costly: recorded fields first, then the file's presence, its
  // digest and finally the decode. Each failure gives nullopt rather than an error, since the
  // caller can still try a shorter prefix or the source.
  const auto edge = expected_edge(snapshot);
  if (e.operations_key != key || e.source_fingerprint != snapshot.fingerprint() || e.version != kSpatialBaseVersion ||
      e.operation_count != k || e.width == 0 || e.height == 0 || std::max(e.width, e.height) != edge)
    return std::nullopt;
  // The long edge alone does not settle the shape. If the base without operations is 2048 x 1024,
  // an entry of 2048 x 1023 is refused here although its long edge is right.
  if (size && (e.width != size->first || e.height != size->second)) return std::nullopt;
  // The key is about to be joined to the cache directory, so it has to pass as a plain name before
  // any path is built from it.
  if (!is_plain_key(e.key)) return std::nullopt;
  const std::string path = catalog.cache_dir + "/" + e.key;
  if (!is_regular_file(path)) return std::nullopt;
  // The digest was recorded when the file was written; a file altered or truncated since then is
  // not used as a starting point.
  auto digest = platform::hash_file_sha256(path);
  if (!digest || *digest != e.sha256) return std::nullopt;
  auto image = photo_engine::photo_engine_decode_image(path, 0);
  if (!image || image->width != e.width || image->height != e.height) return std::nullopt;
  return std::move(*image);
}

}  // namespace

Outcome<SpatialBaseEntry> write_spatial_base_file(const catalog::Catalog& catalog, const PhotoEditSession& snapshot,
                                                  const std::vector<models::PhotoSpatialOperation>& operations,
                                                  const photo_engine::RgbaImage& pixels,
                                                  const std::optional<std::string>& generation) {
  // Serialised before anything touches the disk, so a failure here leaves no file. The same text
  // becomes the entry's operations_key, under which the merge stores it.
  auto key = LUMIVORA_TRY(serialize_spatial_operations(operations));
  // The fresh UUID gives two builds of the same operations different names. A rebuild therefore
  // never overwrites the file a live entry still points to, and the merge can tell the two apart
  // by key.
  const std::string name = "edit-session-" + snapshot.id() + "-spatial-base-" +
                           content_hash(snapshot.fingerprint(), key) + "-" + platform::compact_uuid() + ".png";
  const std::string target = catalog.cache_dir + "/" + name;
  // The picture is written beside the target and then moved over it, so the final name does not
  // show a half-written PNG.
  const std::string temporary = hidden_sibling(target, ".tmp");
  if (auto written = photo_engine::photo_engine_write_png(temporary, pixels); !written) {
    remove_quietly(temporary);
    return std::unexpected(std::move(written).error());
  }
  if (auto replaced = platform::replace_file_atomically(temporary, target); !replaced) {
    remove_quietly(temporary);
    return std::unexpected(std::move(replaced).error());
  }
  // Hashes the file as it now stands on disk, because that is what a later lookup compares.
  // Without a digest no entry can be made, so the file is removed rather than left with nothing
  // referring to it.
  auto digest = platform::hash_file_sha256(target);
  if (!digest) {
    remove_quietly(target);
    return std::unexpected(std::move(digest).error());
  }
  return SpatialBaseEntry{name,         key,        snapshot.fingerprint(), std::string(kSpatialBaseVersion),
                          *digest,      generation, operations.size(),      pixels.width,
                          pixels.height};
}

// Returns the entry for the full operation list together with what the caller must merge: files
// created here and keys whose cached entry failed its checks. The snapshot is only read. On
// failure the files created so far are deleted and the caller has nothing to undo.
Outcome<SpatialBaseRender> render_spatial_base(const catalog::Catalog& catalog, const std::string& source,
                                               const PhotoEditSession& snapshot,
                                               const std::vector<models::PhotoSpatialOperation>& operations,
                                               const std::atomic<bool>& cancel,
                                               const std::optional<std::string>& generation) {
  const auto edge = expected_edge(snapshot);
  SpatialBaseRender render;
  // Taken from the recorded fields of the "[]" entry alone; its file is not opened here. Without a
  // matching entry the size stays empty and only the long edge is checked.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> base_size;
  if (auto it = snapshot.spatial_bases.find("[]"); it != snapshot.spatial_bases.end()) {
    const auto& e = it->second;
    if (e.source_fingerprint == snapshot.fingerprint() && e.version == kSpatialBaseVersion && e.operation_count == 0 &&
        e.width && e.height && std::max(e.width, e.height) == edge)
      base_size = std::pair{e.width, e.height};
  }
  auto cleanup = [&](Failure error) -> Outcome<SpatialBaseRender> {
    for (const auto& created : render.created_entries) remove_cached_file(catalog, created.key);
    return std::unexpected(std::move(error));
  };
  const Failure cancelled(FailureKind::Cancelled, std::string(kCancelled));

  std::optional<Start> start;
  // Longest prefix first. Two operations start k at 3, and the decrement inside the test makes the
  // body see 2, 1 and 0; the test then fails at 0, so the unsigned counter is not used after it
  // wraps.
  for (std::size_t k = operations.size() + 1; k-- > 0;) {
    auto key = serialize_spatial_operations(prefix(operations, k));
    if (!key) return cleanup(key.error());
    auto it = snapshot.spatial_bases.find(*key);
    if (it == snapshot.spatial_bases.end()) continue;
    if (auto pixels = usable(catalog, it->second, *key, snapshot, k, base_size)) {
      start = Start{std::move(*pixels), k};
      break;
    }
    // An entry exists under this key but cannot be used. The search stops at the first usable
    // entry, so shorter prefixes are not examined and not reported.
    render.stale_keys.push_back(*key);
  }
  // Nothing cached was usable, not even the base without operations. The decoded proxy is saved as
  // its own entry, so later builds with other operations can start from it instead of decoding the
  // source again.
  if (!start) {
    if (cancel) return cleanup(cancelled);
    auto proxy = photo_engine::photo_engine_decode_proxy(source, 2048);
    if (!proxy) return cleanup(proxy.error());
    // A proxy of another size would be rejected by each later lookup, so it is refused before it
    // is written.
    if (proxy->width == 0 || proxy->height == 0 || std::max(proxy->width, proxy->height) != edge)
      return cleanup(Failure("The decoded editor spatial base has an unexpected size"));
    auto entry = write_spatial_base_file(catalog, snapshot, {}, *proxy, generation);
    if (!entry) return cleanup(entry.error());
    render.created_entries.push_back(*entry);
    start = Start{std::move(*proxy), 0};
  }
  if (cancel) return cleanup(cancelled);
  // With three operations and a start that holds one, the second and third are applied here. Only
  // the final result is written; the steps between get no entry.
  if (start->count < operations.size()) {
    models::PhotoEditDocument rest;
    rest.spatial_operations.assign(operations.begin() + std::ptrdiff_t(start->count), operations.end());
    auto assets =
        resolve_document_assets(catalog, rest, {snapshot.photo_id(), snapshot.fingerprint(), snapshot.id()}, false);
    if (!assets) return cleanup(assets.error());
    // Applied one by one, in list order, so that a cancellation is noticed between two removals.
    for (const auto& op : rest.spatial_operations) {
      if (cancel) return cleanup(cancelled);
      if (auto applied = photo_composition::apply_removal_operations(photo_composition::RgbaPixels::of(start->pixels),
                                                                     std::span(&op, 1), *assets);
          !applied)
        return cleanup(applied.error());
    }
    auto entry = write_spatial_base_file(catalog, snapshot, operations, start->pixels, generation);
    if (!entry) return cleanup(entry.error());
    render.created_entries.push_back(*entry);
    render.entry = *entry;
  } else {
    // The start already holds the full list: either a cached entry matched it, or the list is
    // empty and the proxy was just written. Created entries are searched first because the
    // snapshot may still hold the rejected "[]" entry under the same key.
    auto key = serialize_spatial_operations(operations);
    if (!key) return cleanup(key.error());
    auto created = std::find_if(render.created_entries.begin(), render.created_entries.end(),
                                [&](const SpatialBaseEntry& e) { return e.operations_key == *key; });
    if (created != render.created_entries.end()) render.entry = *created;
    else if (auto it = snapshot.spatial_bases.find(*key); it != snapshot.spatial_bases.end()) render.entry = it->second;
    else return cleanup(Failure("The cached editor spatial base was superseded"));
  }
  render.path = catalog.cache_dir + "/" + render.entry.key;
  return render;
}

// Stale entries leave the table before the new ones go in; otherwise a replacement under the same
// key would not be inserted. If a key is still taken, the live entry stays and the newly created
// file is returned for deletion instead.
std::vector<std::string> collect_stale_spatial_bases(PhotoEditSession& live, const SpatialBaseRender& render) {
  std::vector<std::string> deletions;
  for (const auto& stale : render.stale_keys) {
    auto it = live.spatial_bases.find(stale);
    if (it == live.spatial_bases.end()) continue;
    deletions.push_back(it->second.key);
    live.spatial_bases.erase(it);
  }
  for (const auto& created : render.created_entries) {
    auto [it, inserted] = live.spatial_bases.try_emplace(created.operations_key, created);
    if (!inserted && it->second.key != created.key) deletions.push_back(created.key);
  }
  return deletions;
}

namespace {
// Claiming and releasing both build their key here; the texts must be equal, or a release would
// erase nothing.
std::string render_key_text(const PhotoEditSession& session) {
  return session.photo_id() + ":edit-spatial-base:" + session.id();
}
}  // namespace

Outcome<std::shared_ptr<std::mutex>> claim_render_key(app_state::NativeState& state, const PhotoEditSession& session) {
  return work_lock(state, render_key_text(session));
}

// Drops the table's reference only. Whoever claimed the lock holds a shared_ptr, so a mutex in use
// is not destroyed by this.
void release_render_key(app_state::NativeState& state, const PhotoEditSession& session) {
  (void)state.generation_locks.with([&](auto& locks) { locks.erase(render_key_text(session)); });
}

Outcome<void> prewarm_spatial_base(app_state::NativeState& state, const std::string& session_id,
                                   const std::vector<models::PhotoSpatialOperation>& operations) {
  auto first = LUMIVORA_TRY(get_edit_session(state, session_id));
  if (auto same = check_photo_unchanged(state, first); !same) return same;
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  auto mutex = LUMIVORA_TRY(claim_render_key(state, first));
  // Declared after `mutex`, so it unlocks before that shared_ptr is let go.
  std::lock_guard hold(*mutex);
  // Waiting for the lock can take as long as another build. The second read picks up bases merged
  // meanwhile, and the fingerprint comparison stops the work if the source has changed.
  auto fresh = LUMIVORA_TRY(get_edit_session(state, session_id));
  if (fresh.fingerprint() != first.fingerprint())
    return fail("The source panorama changed before its spatial base was prepared");
  if (auto same = check_photo_unchanged(state, fresh); !same) return same;
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, fresh.photo_id()));
  const std::atomic<bool> never{false};
  auto render = LUMIVORA_TRY(render_spatial_base(*catalog, source, fresh, operations, never, std::nullopt));
  // Once the render has succeeded its files belong to this function; each exit before a successful
  // merge has to call this.
  auto drop_created = [&] {
    for (const auto& created : render.created_entries) remove_cached_file(*catalog, created.key);
  };
  if (auto same = check_photo_unchanged(state, fresh); !same) {
    drop_created();
    return same;
  }
  // The render ran without the table lock, so the session may have expired or changed its
  // fingerprint. Both are checked under the lock that also covers the merge, and the cache keys
  // are refreshed after the table has changed.
  auto merged = state.edit_sessions.with([&](auto& table) -> Outcome<std::vector<std::string>> {
    auto it = table.find(session_id);
    auto* held = it == table.end() ? nullptr : session_in(it->second);
    if (!held) return fail(FailureKind::SessionExpired, "The edit session expired while its spatial base was prepared");
    auto& live = *held;
    if (live.fingerprint() != fresh.fingerprint())
      return fail("The source panorama changed while its spatial base was prepared");
    auto deletions = collect_stale_spatial_bases(live, render);
    refresh_cache_keys(it->second);
    return deletions;
  });
  // Two layers can fail: access to the session table, and the merge inside it. Either way no
  // created entry was stored.
  if (!merged || !*merged) {
    drop_created();
    return std::unexpected(merged ? std::move(*merged).error() : std::move(merged).error());
  }
  // Files go last, outside the lock, when the live table no longer refers to them.
  remove_cached_files(*catalog, **merged);
  return {};
}

void spawn_spatial_base_prewarm(const app_state::TaskHost& host, const std::shared_ptr<app_state::NativeState>& state,
                                const std::string& session_id,
                                const std::vector<models::PhotoSpatialOperation>& operations) {
  auto permit = app_state::acquire_work_permit(*state);
  if (!permit) return;
  // The task shares ownership of the permit, so it stays held while the work runs. The id and
  // operations are captured as copies because the caller's references may end before the task
  // starts.
  auto held = std::make_shared<app_state::WorkGate::ReadPermit>(std::move(*permit));
  host.spawn_blocking([state, session_id, operations, held] {
    auto done = prewarm_spatial_base(*state, session_id, operations);
    if (done) return;
    json::Value line = json::Value::object();
    line["error"] = done.error().message();
    line["event"] = "photo_edit_spatial_base_prewarm";
    line["status"] = "error";
    library::write_diagnostic(line);
  });
}

}  // namespace lumivora::photo_edit
