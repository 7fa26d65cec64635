// The catalog over 100,000 photos against its floors, each measured in the
// same run ("x_floor": our time over the floor's):
// - the command photo_list (the catalog's reads and the JSON reply), first
//   page of 200 and the whole list (the 50,000 cap), against the sqlite3
//   shell running the same count and page statements on the same file, as
//   timed by the shell ("reads_ms": the statements the reply runs, stepped
//   alone in our process: the page and its total, which the catalog keeps
//   for a list filtered by nothing but its root), each call after a row
//   changed, so the page is read as the shell reads it (a page asked again
//   with nothing changed is answered from what the catalog kept; the front
//   door bench measures that), the reply's hash in the label;
// - a rescan's bookkeeping of unchanged files: the rows read once per pass
//   and the touches written in batches, in files per second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "catalog/catalog.h"
#include "catalog/photo_list.h"
#include "catalog/photo_list_totals.h"
#include "catalog/scan_bookkeeping.h"
#include "commands/photo_commands.h"
#include "json/json.h"
#include "platform/uuid_text.h"
#include "platform/large_buffer.h"
#include "turn_figures.h"

namespace {

using namespace lumivora::catalog;
using lumivora::platform::new_uuid;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumivora::bench::median;
using lumivora::bench::thread_cpu_seconds;

constexpr int kPhotos = 100000;
constexpr const char* kRootId = "00000000-0000-4000-8000-000000000001";

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// FNV-1a of the reply's bytes, in the label: two builds' replies compared
// without keeping either.
std::uint32_t text_hash(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

Status insert_photo(const Connection& conn, int i) {
  char name[64], id[40];
  std::snprintf(name, sizeof name, "folder-%03d/IMG_%06d.jpg", i % 500, i);
  // Ids fixed by the row, so the reply's bytes are the same from run to run.
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
  const Params params{std::string(id),
                      std::string(kRootId),
                      std::string(name),
                      std::int64_t{i + 1},
                      "fp-" + std::to_string(i),
                      std::int64_t{1'600'000'000'000LL + i * 1000LL},
                      std::int64_t{1'600'000'000'000LL + i * 997LL},
                      std::string(R"({"cameraMake":"Acme","cameraModel":"Orb 2","iso":100,"focalLengthMm":2.5})"),
                      std::string(R"({"type":"equirectangular","horizontalFov":360.0,"verticalFov":180.0,)"
                                  R"("verticalOffset":0.0,"fullWidthPixels":8000,"fullHeightPixels":4000,)"
                                  R"("croppedWidthPixels":8000,"croppedHeightPixels":4000,"croppedLeftPixels":0,)"
                                  R"("croppedTopPixels":0})"),
                      "thumb-" + std::to_string(i) + ".jpg"};
  LUMIVORA_TRY(conn.execute(
      "INSERT INTO photos (id, root_id, relative_path, device_id, inode, fingerprint, format, width, height, "
      "size_bytes, modified_at_ms, captured_at_ms, metadata_json, auto_kind, auto_source, projection_json, "
      "thumbnail_key, scan_token) VALUES (?1, ?2, ?3, 7, ?4, ?5, 'jpeg', 8000, 4000, 12000000, ?6, ?7, ?8, "
      "'sphere360', 'metadata', ?9, ?10, 'pass-0')",
      params));
  return {};
}

struct Fixture {
  std::string dir;
  std::shared_ptr<lumivora::app_state::NativeState> state = std::make_shared<lumivora::app_state::NativeState>();
  std::shared_ptr<Catalog> catalog;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "lumivora-catalog-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    (void)lumivora::app_state::open_catalog(
        *state, fs::path(dir) / "data", fs::path(dir) / "local",
        [](const fs::path& db, const fs::path& cache) { return init_catalog(db.string(), cache.string()); });
    catalog = lumivora::app_state::catalog_handle(*state).value();
    auto filled = catalog->with_connection([&](const Connection& conn) -> Status {
      auto tx = LUMIVORA_TRY(Transaction::begin(conn));
      LUMIVORA_TRY(
          conn.execute("INSERT INTO library_roots (id, display_name, path, added_at_ms) VALUES (?1, 'Bench', ?2, 1)",
                       {std::string(kRootId), dir}));
      for (int i = 0; i < kPhotos; ++i) LUMIVORA_TRY(insert_photo(conn, i));
      return tx.commit();
    });
    if (!filled) std::fprintf(stderr, "fixture: %s\n", filled.error().message().c_str());
    (void)checkpoint_catalog(*catalog);
  }
  ~Fixture() {
    catalog.reset();
    state.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The count and page statements of the query with their parameters written
// in, as the shell runs them, each timed by the shell itself; the rows go to
// /dev/null, the timings to the shell's output.
std::string shell_script(const PhotoListQuery& query) {
  auto statement = build_photo_list_statement(query);
  std::string page = statement.page_sql;
  const std::string placeholders = "LIMIT ? OFFSET ?";
  page.replace(page.rfind(placeholders), placeholders.size(),
               "LIMIT " + std::to_string(statement.limit) + " OFFSET " + std::to_string(statement.offset));
  return ".timer on\n.output /dev/null\n" + statement.count_sql + ";\n" + page + ";\n";
}

struct ShellRun {
  double statements = -1;      // seconds the shell took for the statements, as it reports them
  double statements_cpu = -1;  // processor seconds (user and system) of the same, as it reports them
  double whole = -1;           // seconds of the whole run, the shell's start included
};

ShellRun shell_run(const std::string& script) {
  auto& f = fixture();
  const std::string file = f.dir + "/select.sql";
  const std::string timings = f.dir + "/timings.txt";
  if (FILE* out = std::fopen(file.c_str(), "w")) {
    std::fputs(script.c_str(), out);
    std::fclose(out);
  }
  const std::string command = "sqlite3 '" + f.catalog->db_path + "' < '" + file + "' > '" + timings + "'";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  ShellRun run;
  if (rc != 0) return run;
  run.whole = seconds_since(start);
  FILE* in = std::fopen(timings.c_str(), "r");
  if (!in) return run;
  double sum = 0, cpu = 0, real = 0, user = 0, sys = 0;
  int lines = 0;
  char line[256];
  while (std::fgets(line, sizeof line, in))
    if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3)
      sum += real, cpu += user + sys, ++lines;
  std::fclose(in);
  if (lines == 2) run.statements = sum, run.statements_cpu = cpu;
  return run;
}

// A write of one row, which sets aside what the photo list keeps.
bool touch_catalog(const Catalog& catalog) {
  static std::int64_t scans = 0;
  auto written = catalog.with_connection([&](const Connection& conn) {
    return conn.execute("UPDATE library_roots SET last_scan_at_ms = ?1 WHERE id = ?2", {++scans, std::string(kRootId)});
  });
  return written.has_value();
}

// Runs the statements of the query's reply, its total and page, reading nothing from the rows.
bool step_statements(const Catalog& catalog, const PhotoListQuery& query) {
  const auto statement = build_photo_list_statement(query);
  auto stepped = catalog.with_connection([&](const Connection& conn) -> Status {
    const auto no_reading = [](const Row&) -> Status { return {}; };
    if (statement.kept_total_root) LUMIVORA_TRY(kept_photo_total(conn, *statement.kept_total_root));
    else LUMIVORA_TRY(conn.for_each_row(statement.count_sql, statement.params, no_reading));
    return conn.for_each_row(statement.page_sql, statement.page_params, no_reading);
  });
  return stepped.has_value();
}

void photo_list_against_shell(benchmark::State& state, std::optional<std::uint32_t> limit) {
  auto& f = fixture();
  if (std::system("command -v sqlite3 > /dev/null") != 0) {
    state.SkipWithError("the sqlite3 command-line shell is not installed");
    return;
  }
  PhotoListQuery query;
  query.limit = limit;
  const std::string script = shell_script(query);
  std::size_t bytes = 0;
  std::uint32_t hash = 0;
  double ours = 0, floor = 0, shell_whole = 0, reads = 0, first = -1, ours_cpu = 0, floor_cpu = 0;
  std::vector<double> ratios, cpu_ratios;
  int turn = 0;
  for (auto _ : state) {
    // The shell goes first every other turn, so neither side always meets
    // what the other left in the processor's and the system's caches.
    const bool shell_first = turn++ % 2 == 1;
    ShellRun shell;
    if (shell_first) shell = shell_run(script);
    // A row changes before each call, as a scan's batch or a new thumbnail
    // does: the page is read, not answered from the reply kept for it.
    if (!touch_catalog(*f.catalog)) state.SkipWithError("the catalog could not be written");
    auto start = Clock::now();
    if (!step_statements(*f.catalog, query)) state.SkipWithError("the statements failed");
    reads += seconds_since(start);
    start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto reply = lumivora::commands::photo_list(f.state, &query);
    const double seconds = seconds_since(start);
    const double cpu = thread_cpu_seconds() - cpu_start;
    if (!reply) state.SkipWithError(reply.error().message().c_str());
    bytes = reply ? reply->size() : 0;
    if (reply && first < 0) hash = text_hash(*reply);
    benchmark::DoNotOptimize(reply);
    // Handed back as the front door does once the reply is sent.
    if (reply) lumivora::platform::keep_large_buffer(std::move(*reply));
    if (!shell_first) shell = shell_run(script);
    if (shell.statements < 0) state.SkipWithError("sqlite3 failed or printed no timings");
    state.SetIterationTime(seconds);
    if (first < 0) first = seconds;
    ours += seconds;
    floor += shell.statements;
    shell_whole += shell.whole;
    ours_cpu += cpu;
    floor_cpu += shell.statements_cpu;
    if (shell.statements > 0) ratios.push_back(seconds / shell.statements);
    if (shell.statements_cpu > 0) cpu_ratios.push_back(cpu / shell.statements_cpu);
  }
  const double turns = static_cast<double>(state.iterations());
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  char label[32];
  std::snprintf(label, sizeof label, "reply_fnv1a=%08x", hash);
  state.SetLabel(label);
  // The shell's own time for the count and page statements (its start left
  // out, which on a loaded machine outweighs a page of 200).
  state.counters["floor_ms"] = floor * 1e3 / turns;
  state.counters["shell_run_ms"] = shell_whole * 1e3 / turns;
  // The reply's statements stepped in our process, no column read: what the
  // reply costs on top of the catalog's reads is ours.
  state.counters["reads_ms"] = reads * 1e3 / turns;
  state.counters["x_floor"] = ours / floor;
  // The median over turns of each turn's ratio, and of the processor time
  // each side spent (ours: the calling thread; the shell's user and system
  // time, as it reports them): steadier than the means when other work comes
  // and goes on the machine.
  state.counters["x_floor_median"] = median(ratios);
  state.counters["cpu_ms"] = ours_cpu * 1e3 / turns;
  state.counters["floor_cpu_ms"] = floor_cpu * 1e3 / turns;
  state.counters["x_floor_cpu"] = median(cpu_ratios);
  // The first call writes into fresh memory; later ones reuse the kept reply
  // buffer, as the program does.
  state.counters["first_ms"] = first * 1e3;
}

void BM_PhotoListFirstPageAgainstShell(benchmark::State& state) { photo_list_against_shell(state, 200); }
void BM_PhotoListWholeAgainstShell(benchmark::State& state) { photo_list_against_shell(state, std::nullopt); }

// A rescan's catalog work for unchanged files: the root's rows read once,
// then the pass ended with none of them left to judge (present rows found
// unchanged are not written).
void BM_RescanBookkeepingOfUnchangedFiles(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto start = Clock::now();
    auto known = load_known_photos(*f.catalog, kRootId);
    if (!known || known->size() != static_cast<std::size_t>(kPhotos)) state.SkipWithError("rows not read");
    std::vector<std::string> judged;
    for (const auto& row : *known)
      if (!row.present) judged.emplace_back(row.id);
    if (!finish_root_scan(*f.catalog, kRootId, new_uuid(), {}, &judged)) state.SkipWithError("finish failed");
    state.SetIterationTime(seconds_since(start));
  }
  state.counters["files_per_second"] = benchmark::Counter(
      static_cast<double>(kPhotos) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PhotoListFirstPageAgainstShell)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoListWholeAgainstShell)->UseManualTime()->Iterations(21)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RescanBookkeepingOfUnchangedFiles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
