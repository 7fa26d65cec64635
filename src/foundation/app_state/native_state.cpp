/*
 * Implements the operations on the shared state: table hashing, work permits, the catalog slot,
 * prepared shares, the root-scan registry, the update-install checks and the pending lists. Each
 * operation reaches its table through the guard's lock, and a poisoned guard comes back as an
 * error except where the function has no way to report it. A root scan moves between two sets,
 * running and queued, and the functions that decide on both hold both locks.
 */
#include "app_state/native_state.h"

#include <algorithm>
#include <random>
#include <string_view>
#include "platform/try.h"

namespace lumivora::app_state {

using models::fail;

namespace {

// Drawn once: each draw from the device costs a trip to the hypervisor on a
// virtual machine, and a start makes a score of tables.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    // One 32-bit draw fills the upper half of the seed, the other the lower half.
    return (std::uint64_t{rd()} << 32) ^ rd();
  }();
  return seed;
}

}  // namespace

SeededHash::SeededHash() {
  // Each table's seed: the process seed and a table count through splitmix64.
  static std::atomic<std::uint64_t> tables{0};
  // The added 1 keeps the first table, whose count is 0, from starting at the bare process seed.
  // Relaxed order is enough because the counter only has to give distinct numbers.
  std::uint64_t z = process_seed() + (tables.fetch_add(1, std::memory_order_relaxed) + 1) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  seed = z ^ (z >> 31);
}

std::size_t SeededHash::operator()(const std::string& key) const {
  // FNV-1a over the seed and the key, then a final mix.
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  // The bytes are read as unsigned so that one above 127 is not sign-extended: 0xE9 enters as 233,
  // not as -23.
  for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
  // Multiplication carries changes only towards the high bits; these shifts bring them back down
  // to the low bits as well.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

NativeState::NativeState() : work_gate(WorkGate::create()) {}

NativeState::~NativeState() {
  // Access grants are emptied under their lock when the state goes.
  (void)access_grants.with([](auto& grants) { grants.clear(); });
}

Outcome<WorkGate::ReadPermit> acquire_work_permit(NativeState& state) {
  // The flags are read after the permit is in hand, so one raised just before it was granted still
  // refuses the work. Installing is tested first and wins when both are set.
  auto permit = state.work_gate->try_read();
  if (!permit) return fail(kUpdatePreparing);
  if (state.update_installing.load()) return fail(kUpdateInstalling);
  if (state.update_preparing.load()) return fail(kUpdatePreparing);
  return std::move(*permit);
}

Outcome<void> open_catalog(NativeState& state, const std::filesystem::path& app_data,
                           const std::filesystem::path& local_app_data, const CatalogInit& init) {
  std::error_code ec;
  std::filesystem::create_directories(app_data, ec);
  if (ec) return fail(ec.message());
  std::filesystem::create_directories(local_app_data, ec);
  if (ec) return fail(ec.message());
  // The catalog is opened before the slot's write lock is taken: readers are not held up
  // meanwhile, and a failed `init` leaves the slot as it was.
  auto opened = LUMIVORA_TRY(init(app_data / "library.sqlite3", local_app_data / "photos"));
  auto slot = LUMIVORA_TRY(state.catalog.write());
  *slot = std::move(opened);
  return {};
}

Outcome<std::shared_ptr<catalog::Catalog>> catalog_if_open(NativeState& state) {
  auto slot = LUMIVORA_TRY(state.catalog.read());
  // Copies the shared pointer, so the lock ends here while the caller's catalog stays alive even
  // if the slot is replaced.
  return *slot;
}

Outcome<std::shared_ptr<catalog::Catalog>> catalog_handle(NativeState& state) {
  auto catalog = catalog_if_open(state);
  // Only a successful read of a null pointer becomes this error; a poisoned slot falls through and
  // returns its own.
  if (catalog && !*catalog) return fail(kCatalogNotInitialized);
  return catalog;
}

Outcome<void> store_prepared_share(NativeState& state, PreparedShare record) {
  return state.prepared_shares.with([&](auto& shares) {
    // The photo's older record goes before the size is tested, so replacing it in a full table of
    // 16 pushes out no other photo's. Otherwise begin() is dropped, which in a hashed map is an
    // arbitrary entry, not the oldest.
    std::erase_if(shares, [&](const auto& entry) { return entry.second.photo_id == record.photo_id; });
    if (shares.size() >= kMaxPreparedShares) shares.erase(shares.begin());
    // The key is copied out first because the record that holds it is moved in the same call
    // below.
    std::string key = record.asset_id;
    shares.insert_or_assign(std::move(key), std::move(record));
  });
}

Outcome<std::optional<PreparedShare>> take_prepared_share(NativeState& state, const std::string& asset_id,
                                                          const std::string& photo_id) {
  return state.prepared_shares.with([&](auto& shares) -> std::optional<PreparedShare> {
    // The entry leaves the table before the photo is compared, so asking with another photo_id
    // answers nothing and still uses the record up.
    auto node = shares.extract(asset_id);
    if (node.empty() || node.mapped().photo_id != photo_id) return std::nullopt;
    return std::move(node.mapped());
  });
}

namespace {

std::optional<std::string> update_refusal(const NativeState& state) {
  if (state.update_installing.load()) return std::string(kUpdateInstalling);
  if (state.update_preparing.load()) return std::string(kUpdatePreparing);
  return std::nullopt;
}

// The running and queued sets change together: both locks are held, the
// running set's first, so a request can never slip between a run's last look
// at its queue and its end and be lost.
template <class F>
Outcome<bool> with_scan_sets(NativeState& state, F&& change) {
  // The inner call yields an Outcome of its own, so the result is nested; the macro peels off the
  // running set's layer and the queued set's is returned.
  return LUMIVORA_TRY(state.scanning_roots.with([&](TextSet& running) -> Outcome<bool> {
    return state.queued_rescans.with([&](TextSet& queued) { return change(running, queued); });
  }));
}

}  // namespace

Outcome<bool> request_root_scan(NativeState& state, const std::string& root) {
  // False covers two cases: refused during an update, when nothing is queued, and queued behind a
  // running scan.
  if (update_refusal(state)) return false;
  return with_scan_sets(state, [&](TextSet& running, TextSet& queued) {
    // Three requests for root A answer true, false, false and leave A running and queued once.
    // take_queued_rescan then answers true with A still running, and on its next call false with A
    // removed.
    if (running.insert(root).second) return true;
    queued.insert(root);
    return false;
  });
}

Outcome<bool> try_begin_root_scan(NativeState& state, const std::string& root) {
  // Unlike request_root_scan, a refusal is an error here, and a root already running gives false
  // without being queued.
  if (auto refusal = update_refusal(state)) return fail(*refusal);
  return state.scanning_roots.with([&](auto& set) { return set.insert(root).second; });
}

Outcome<bool> end_root_scan(NativeState& state, const std::string& root) {
  LUMIVORA_TRY(state.scanning_roots.with([&](auto& set) { set.erase(root); }));
  // True means a rescan was waiting; its entry is used up, and the root is no longer marked as
  // running.
  return state.queued_rescans.with([&](auto& set) { return set.erase(root) > 0; });
}

Outcome<bool> take_queued_rescan(NativeState& state, const std::string& root) {
  return with_scan_sets(state, [&](TextSet& running, TextSet& queued) {
    // The root stays in the running set here, so no other scan of it can begin before the rescan.
    if (queued.erase(root) > 0) return true;
    running.erase(root);
    return false;
  });
}

Outcome<bool> is_root_scan_running(NativeState& state, const std::string& root) {
  return with_scan_sets(state, [&](TextSet& running, TextSet& queued) {
    if (!running.contains(root)) return false;
    // A true answer also drops the root's queued rescan, so this is not a plain query.
    queued.erase(root);
    return true;
  });
}

void clear_root_scan(NativeState& state, const std::string& root) {
  (void)state.scanning_roots.with([&](auto& set) { set.erase(root); });
  (void)state.queued_rescans.with([&](auto& set) { set.erase(root); });
}

Outcome<bool> has_active_uploads(NativeState& state, const ActiveTransfersQuery& query) {
  auto running = state.upload_tasks.with([](auto& tasks) { return !tasks.empty(); });
  // An error or a running task settles it at once. The catalog is asked only when the table is
  // empty, and a catalog that is not open then gives an error, not false.
  if (!running || *running) return running;
  auto catalog = LUMIVORA_TRY(catalog_handle(state));
  return query(*catalog);
}

namespace {

template <class G>
Outcome<bool> not_empty(G& guarded) {
  return guarded.with([](auto& c) { return !c.empty(); });
}

}  // namespace

Outcome<void> check_ready_for_update_install(NativeState& state, const ActiveTransfersQuery& query) {
  auto uploads = LUMIVORA_TRY(has_active_uploads(state, query));
  if (uploads) return fail("Finish or cancel active uploads before installing an update");
  const std::string exports_text = "Finish or cancel active exports before installing an update";
  // All four tables are looked at before the loop starts, each under its own lock in turn; the
  // loop then reports the first error or busy table in this order.
  for (auto busy : {not_empty(state.edit_exports), not_empty(state.quick_remove_runs), not_empty(state.rendering_keys),
                    not_empty(state.video_exports)}) {
    if (LUMIVORA_TRY(busy)) return fail(exports_text);
  }
  // An empty slot counts as idle, and so does a finished job still kept in it, such as one with
  // status "completed".
  auto batch = LUMIVORA_TRY(
      state.batch_export.with([](auto& job) { return job && (job->status == "queued" || job->status == "running"); }));
  if (batch) return fail(exports_text);
  auto sessions = LUMIVORA_TRY(not_empty(state.edit_sessions));
  if (sessions) return fail("Save or cancel open photo edits before installing an update");
  return {};
}

std::vector<std::string> add_pending_items(Guarded<std::vector<std::string>>& list,
                                           const std::vector<std::string>& texts) {
  auto added = list.with([&](auto& pending) {
    std::vector<std::string> fresh;
    for (const auto& t : texts) {
      // Each new text joins `pending` at once, so repeats within `texts` are caught too: with a
      // pending, the texts a, b, b add and answer only b.
      if (std::find(pending.begin(), pending.end(), t) != pending.end()) continue;
      pending.push_back(t);
      fresh.push_back(t);
    }
    return fresh;
  });
  // A poisoned list answers the same empty vector as a call that brought nothing new.
  return added ? std::move(*added) : std::vector<std::string>{};
}

Outcome<std::vector<std::string>> take_pending_items(Guarded<std::vector<std::string>>& list) {
  // Reading and emptying happen under one lock, so a text added meanwhile is either in this answer
  // or left for the next.
  return list.with([](auto& pending) { return std::exchange(pending, {}); });
}

}  // namespace lumivora::app_state
