/*
 * Saves or resets a photo's edit while holding the cache read lock and that photo's commit lock. A
 * save first makes sure that the photo and its stored revision still match the session, then makes
 * a display proxy under the next revision's cache key by the cheapest way that applies, and last
 * hands the edit and the proxy's record to the catalog together. If that last stage fails, the
 * proxy file is removed again. A reset takes the same locks and checks but makes no proxy. Saves
 * also write diagnostic lines with their timings and with the reason when a quick way had to be
 * given up.
 */
#include "photo_edit/edit_commit.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "catalog/edit_checks.h"
#include "catalog/edit_commit.h"
#include "json/json.h"
#include "library/derivative_cache.h"
#include "library/derivative_generation.h"
#include "library/diagnostics.h"
#include "models/failure.h"
#include "photo_edit/auto_recipe.h"
#include "photo_edit/composition.h"
#include "photo_edit/edit_previews.h"
#include "photo_edit/lock_order.h"
#include "photo_edit/session_files.h"
#include "platform/try.h"

namespace lumivora::photo_edit {
namespace {

using Clock = std::chrono::steady_clock;
using Size = std::pair<std::uint32_t, std::uint32_t>;

using models::fail;

// The steady clock does not run backwards, so the difference is never negative and the cast to
// unsigned cannot wrap.
std::uint64_t elapsed_ms(Clock::time_point from) {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// The session still exists and its photo still has the fingerprint it opened with.
Outcome<void> session_still_open(app_state::NativeState& state, const PhotoEditSession& session) {
  if (!get_edit_session(state, session.id())) return fail(FailureKind::Cancelled, kEditCancelled);
  return check_photo_unchanged(state, session);
}

Outcome<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(std::strerror(errno));
  return std::uint64_t(st.st_size);
}

// Everything one commit needs to make its proxy.
struct ProxyJob {
  // The references point into commit_edit_work's frame and its SaveHold, so a job must not outlive
  // that call.
  const catalog::Catalog& catalog;
  const PhotoEditSession& session;
  const EditCommitRequest& request;
  std::string source;  // render source, also the metadata source
  std::string target;  // the proxy's path in the derivative cache
};

Outcome<Size> render_from_source(const ProxyJob& job) {
  const auto& r = job.request;
  // The baseline is passed on only when auto is applied. The request may carry one with auto off,
  // and commit_input still stores it.
  const ToneRecipe recipe{r.auto_applied ? std::optional(r.auto_baseline_json) : std::nullopt, r.adjustments};
  auto size =
      LUMIVORA_TRY(render_edited_image(job.catalog, {job.source, job.target, "jpeg", 2048}, recipe, r.document,
                                       {job.session.photo_id(), job.session.fingerprint(), job.session.id()}, true));
  return Size{size.width, size.height};
}

struct MadeProxy {
  Size size;
  ProxyKind kind;
};

void write_fallback_line(const PhotoEditSession& session, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = "photo_edit_commit_fast_path_fallback";
  line["photoId"] = session.photo_id();
  line["revision"] = session.state.revision;
  library::write_diagnostic(line);
}

// The first way that applies: the exact session preview, the cached editor
// base (copied, or with the markups drawn over it), then the source.
Outcome<MadeProxy> make_display_proxy(const ProxyJob& job, const std::optional<CachedEditorBase>& base) {
  const auto& document = job.request.document;
  // A preview whose copy fails goes on to the source render at the end, not to the editor base,
  // and is reported as a plain source render.
  if (const auto& preview = job.request.matching_preview) {
    const std::string file = job.catalog.cache_dir + "/" + preview->cache_key;
    if (auto copied = promote_preview(file, job.target, preview->asset.width, preview->asset.height))
      return MadeProxy{*copied, ProxyKind::AuthoritativePreview};
  } else if (base) {
    Outcome<Size> fast = std::unexpected(std::string());
    ProxyKind kind = ProxyKind::EditorBaseCopy;
    if (document.markups.items.empty()) {
      fast = promote_preview(base->path, job.target, base->record.width, base->record.height);
    } else {
      // An unusable asset ends the save here instead of falling back, because the source render
      // would resolve the same assets for the same owner and fail as well.
      auto assets = LUMIVORA_TRY(resolve_document_assets(
          job.catalog, document, {job.session.photo_id(), job.session.fingerprint(), job.session.id()}, true));
      kind = ProxyKind::EditorBaseMarkup;
      auto drawn = render_markup_proxy(base->path, job.source, job.target, document.markups.items, assets);
      if (drawn) fast = Size{drawn->width, drawn->height};
      else fast = std::unexpected(std::move(drawn).error());
    }
    if (fast) return MadeProxy{*fast, kind};
    // Only the quick way failed, so its reason goes to the diagnostics and the save goes on. The
    // render replaces whatever stands at the target path.
    write_fallback_line(job.session, fast.error().message());
    auto rendered = LUMIVORA_TRY(render_from_source(job));
    return MadeProxy{rendered, ProxyKind::SourceRenderFallback};
  }
  auto rendered = LUMIVORA_TRY(render_from_source(job));
  return MadeProxy{rendered, ProxyKind::SourceRender};
}

// lock_wait_ms covers the wait for the commit lock alone, proxy_ms includes the search for an
// editor base, and database_ms is just the catalog commit. Their sum therefore stays below the
// total in the timing line.
struct Timings {
  std::uint64_t lock_wait_ms = 0, proxy_ms = 0, database_ms = 0;
  bool base_unchanged = false;
};

void write_timing_line(const PhotoEditSession& session, const EditCommitRequest& request,
                       const EditCommitOutcome& outcome, const Timings& t, Clock::time_point started) {
  json::Value line = json::Value::object();
  line["baseUnchanged"] = t.base_unchanged;
  line["commitLockWaitMs"] = t.lock_wait_ms;
  line["databaseMs"] = t.database_ms;
  line["event"] = "photo_edit_commit_timing";
  line["fromRevision"] = session.state.revision;
  line["markupCount"] = std::uint64_t(request.document.markups.items.size());
  line["photoId"] = session.photo_id();
  line["proxyKind"] = std::string(proxy_kind_name(outcome.proxy_kind));
  line["proxyMs"] = t.proxy_ms;
  line["sourceHeight"] = session.state.source_height;
  line["sourceWidth"] = session.state.source_width;
  line["spatialOperationCount"] = std::uint64_t(request.document.spatial_operations.size());
  line["toRevision"] = outcome.edit.revision;
  line["totalMs"] = elapsed_ms(started);
  library::write_diagnostic(line);
}

// The expected revision is the session's own, the one this edit was built on; the new revision
// travels in the proxy's record. The request is copied from, not moved, because the timing line
// still reads its document afterwards.
catalog::EditCommitInput commit_input(const PhotoEditSession& session, const EditCommitRequest& request,
                                      catalog::DerivativeRecord proxy) {
  catalog::EditCommitInput in;
  in.photo_id = session.photo_id();
  in.fingerprint = session.fingerprint();
  in.expected_revision = session.state.revision;
  in.recipe_version = 1;
  in.engine_version = std::string(kNativeEngine);
  in.auto_baseline_json = request.auto_baseline_json;
  in.adjustments = request.adjustments;
  in.section_intensities = request.section_intensities;
  in.composition_version = request.document.version;
  in.markups = request.document.markups;
  in.spatial_operations = request.document.spatial_operations;
  in.session_id = session.id();
  in.auto_applied = request.auto_applied;
  in.display_proxy = std::move(proxy);
  return in;
}

// From the made proxy to the committed catalog rows; the proxy file is
// removed on every failure.
Outcome<catalog::PhotoEditRecord> record_commit(app_state::NativeState& state, const ProxyJob& job,
                                                const MadeProxy& proxy, const std::string& key, std::uint64_t revision,
                                                Timings& timings) {
  // Takes the proxy file away before passing the error on, so a failed save leaves no file in the
  // cache without a catalog row.
  auto gone = [&](Failure error) {
    remove_quietly(job.target);
    return std::unexpected(std::move(error));
  };
  // Making the proxy can take long, and the session may have been closed or the photo changed
  // meanwhile. This is the last look before the catalog is written.
  if (auto open = session_still_open(state, job.session); !open) return gone(open.error());
  auto bytes = file_size(job.target);
  if (!bytes) return gone(bytes.error());
  const auto& s = job.session;
  // Filled by position, so the order here has to follow the fields of DerivativeRecord; several
  // neighbours are strings and a swap among them would still compile.
  catalog::DerivativeRecord record{
      s.photo_id(), s.fingerprint(), std::string(kNativeEngine), "display-proxy",  key, "image/jpeg",
      revision,     *bytes,          proxy.size.first,           proxy.size.second};
  const auto started = Clock::now();
  auto committed = catalog::commit_photo_edit(job.catalog, commit_input(s, job.request, std::move(record)));
  timings.database_ms = elapsed_ms(started);
  if (!committed) return gone(committed.error());
  return std::move(*committed);
}

// What a save holds from start to end: the catalog, the cache read lock, then
// the photo's commit lock "edit-commit:<photo>" (lock_order.h: cache first),
// so pruning and clearing wait for the save and never take a proxy file
// before its row exists.
struct SaveHold {
  // Members are destroyed in reverse order: the commit lock is released first, then the mutex
  // reference, the cache lock and the catalog go. Declaring `commit` above `mutex` could let the
  // mutex be freed before its lock is released.
  std::shared_ptr<catalog::Catalog> catalog;
  std::optional<CacheRead> read;
  std::shared_ptr<std::mutex> mutex;
  std::unique_lock<std::mutex> commit;
  std::uint64_t lock_wait_ms = 0;
};

// If a step fails, the early return destroys the half-filled hold and so gives back whatever was
// taken up to then.
Outcome<std::unique_ptr<SaveHold>> hold_save(app_state::NativeState& state, const PhotoEditSession& session) {
  auto hold = std::make_unique<SaveHold>();
  auto catalog = LUMIVORA_TRY(app_state::catalog_handle(state));
  hold->catalog = catalog;
  auto read = LUMIVORA_TRY(state.cache_maintenance.read());
  hold->read.emplace(std::move(read));
  // The key contains the photo id, so saves of one photo wait for each other while other photos go
  // ahead.
  auto mutex = LUMIVORA_TRY(work_lock(state, "edit-commit:" + session.photo_id()));
  hold->mutex = mutex;
  // The clock starts after the cache lock is held, so time spent waiting for cache maintenance is
  // not part of this number.
  const auto waiting = Clock::now();
  hold->commit = std::unique_lock(*hold->mutex);
  hold->lock_wait_ms = elapsed_ms(waiting);
  return hold;
}

}  // namespace

std::string_view proxy_kind_name(ProxyKind kind) {
  switch (kind) {
    case ProxyKind::AuthoritativePreview:
      return "authoritative-preview";
    case ProxyKind::EditorBaseCopy:
      return "editor-base-copy";
    case ProxyKind::EditorBaseMarkup:
      return "editor-base-markup";
    case ProxyKind::SourceRender:
      return "source-render";
    case ProxyKind::SourceRenderFallback:
      return "source-render-fallback";
  }
  // Reached only by a value outside the enum. The switch has no default, which lets compilers warn
  // when a new kind is missing from it.
  return "source-render";
}

// The order matters: locks first, then the checks, then the slow proxy work, then the catalog.
// Checks made before the lock could be out of date by the time it is granted.
Outcome<EditCommitOutcome> commit_edit_work(app_state::NativeState& state, const PhotoEditSession& session,
                                            const EditCommitRequest& request) {
  const auto started = Clock::now();
  auto hold = LUMIVORA_TRY(hold_save(state, session));
  const auto& catalog = hold->catalog;
  Timings timings;
  timings.lock_wait_ms = hold->lock_wait_ms;

  LUMIVORA_TRY(check_photo_unchanged(state, session));
  auto stored = LUMIVORA_TRY(catalog::get_photo_edit_revision(*catalog, session.photo_id(), session.fingerprint()));
  // Another save may have finished while this one waited. If the session stands at revision 3 and
  // the catalog now has 4, the save is refused before any rendering instead of overwriting the
  // newer edit.
  if (stored != session.state.revision) return fail(kEditChangedElsewhere);
  // The catalog stores revisions as signed numbers and caps them the same way.
  const std::uint64_t revision = catalog::next_revision(stored);
  // Made from the next revision, not the stored one, to match the revision written into the
  // proxy's record.
  const std::string key = library::edited_derivative_cache_key(session.photo_id(), session.fingerprint(), revision,
                                                               kNativeEngine, "display-proxy", "jpg");
  auto target = LUMIVORA_TRY(catalog::derivative_cache_path(*catalog, key));
  auto source = LUMIVORA_TRY(library::resolve_render_source(state, *catalog, session.photo_id()));

  const auto proxy_started = Clock::now();
  // Kept for the timing line only; find_cached_editor_base makes the same comparison itself.
  timings.base_unchanged = spatial_operations_match(session, request.document);
  auto base = LUMIVORA_TRY(find_cached_editor_base(*catalog, session, request.document));
  const ProxyJob job{*catalog, session, request, source, target};
  auto proxy = LUMIVORA_TRY(make_display_proxy(job, base));
  timings.proxy_ms = elapsed_ms(proxy_started);

  // From here on record_commit looks after the proxy file and removes it if the save cannot be
  // completed.
  auto edit = LUMIVORA_TRY(record_commit(state, job, proxy, key, revision, timings));
  EditCommitOutcome outcome{std::move(edit), proxy.kind};
  write_timing_line(session, request, outcome, timings, started);
  return outcome;
}

// Needs the same hold as a save, so it cannot run in the middle of one for the same photo. The
// session is checked at once, since no slow work lies between here and the catalog call. The
// session's revision goes along to the catalog, as this function does not compare it with the
// stored one.
Outcome<void> reset_edit_work(app_state::NativeState& state, const PhotoEditSession& session) {
  auto hold = LUMIVORA_TRY(hold_save(state, session));
  const auto& catalog = hold->catalog;
  if (!get_edit_session(state, session.id())) return fail(FailureKind::Cancelled, kEditCancelled);
  LUMIVORA_TRY(check_photo_unchanged(state, session));
  LUMIVORA_TRY(catalog::reset_photo_edit(*catalog, session.photo_id(), session.fingerprint(), session.state.revision,
                                         std::string(kNativeEngine), empty_auto_recipe_json()));
  return {};
}

}  // namespace lumivora::photo_edit
