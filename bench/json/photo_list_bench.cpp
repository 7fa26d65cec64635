// The largest real reply: a photo list of 50,000 PhotoRecords. Our writer,
// our readers (stored text into records; a command input read from its text
// into records, from its listing, from the front door's check through the
// binding, and through a generic value first), the check of a command body,
// and well-known libraries parsing the same text.
// Wall times on a shared machine are noisy: run with --benchmark_min_time=2,
// or count instructions under valgrind --tool=callgrind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "json/argument_source.h"
#include "json/check.h"
#include "json/json.h"
#include "models/photo_records.h"

#ifdef LUMIVORA_BENCH_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#ifdef LUMIVORA_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

using lumivora::models::PhotoRecord;
namespace json = lumivora::json;
namespace models = lumivora::models;

// json_record ties each JSON name to its member; the typed readers and the writer below are all
// instantiated on this one record.
struct PhotoListPage {
  std::vector<PhotoRecord> items;
  std::uint64_t total = 0;
  static constexpr auto json_record() {
    return json::record<PhotoListPage>("PhotoListPage", json::field("items", &PhotoListPage::items),
                                       json::field("total", &PhotoListPage::total));
  }
};

constexpr std::size_t photo_count = 50'000;

// Every value is computed from the index, with no randomness or clock, so each run measures the
// same text. The remainders of `i` vary which optional members are present, so both cases are read
// and written.
PhotoListPage make_page() {
  PhotoListPage page;
  page.items.reserve(photo_count);
  for (std::size_t i = 0; i < photo_count; ++i) {
    PhotoRecord p;
    char id[48];
    // %08zx sets a least width, not a greatest: with a 64-bit size_t record 1 starts with 9e3779b1
    // and record 2 with 13c6ef362. The last record's product takes 12 digits, which makes an id of
    // 40 characters, so `id` has room to spare at this photo_count.
    std::snprintf(id, sizeof id, "%08zx-2a51-4c57-9d8e-0d6b0e7a%04zx", i * 2654435761u, i % 65536);
    p.id = id;
    p.root_id = "5f0c2b9e-8d7a-4e21-b3c4-1a2b3c4d5e6f";
    // One record in seven is HEIC; content_type and format below use the same test so that the
    // three agree. Record 7 is IMG_20240007.heic, image/heic and heic.
    p.file_name = "IMG_" + std::to_string(20240000 + i) + (i % 7 == 0 ? ".heic" : ".jpg");
    p.relative_path = "2024/Trip " + std::to_string(i % 40) + "/" + p.file_name;
    p.source_url = "http://lumivora-photo.localhost:41234/original/" + p.id + "?v=3";
    p.thumbnail_url = "http://lumivora-photo.localhost:41234/thumbnail/" + p.id + "?v=3";
    p.display_url = "http://lumivora-photo.localhost:41234/display/" + p.id + "?v=3";
    // Set for 10,000 of the 50,000 records.
    if (i % 5 == 0) p.original_display_url = "http://lumivora-photo.localhost:41234/display-original/" + p.id;
    p.content_type = i % 7 == 0 ? "image/heic" : "image/jpeg";
    p.format = i % 7 == 0 ? "heic" : "jpeg";
    p.width = 11904;
    p.height = 5952;
    p.size_bytes = 14'000'000 + i * 37;
    // Records whose index divides by 3 have no capture time, which leaves 33,333 with one.
    if (i % 3 != 0)
      p.captured_at = json::rfc3339_from_unix_ms(1'700'000'000'000 + static_cast<std::int64_t>(i) * 61'250);
    p.modified_at = json::rfc3339_from_unix_ms(1'710'000'000'000 + static_cast<std::int64_t>(i) * 1000);
    p.metadata.camera_make = "Insta360";
    p.metadata.camera_model = "X4";
    p.metadata.iso = 100 + static_cast<std::uint32_t>(i % 8) * 100;
    // Runs from 1/60 to 1/159; a value such as 1/60 has no short decimal form, so number
    // conversion gets long digits to work on.
    p.metadata.exposure_time_seconds = 1.0 / (60.0 + static_cast<double>(i % 100));
    p.metadata.aperture_f_number = 1.9;
    p.metadata.focal_length_mm = 2.1;
    p.kind = i % 4 == 0 ? models::PhotoKind::standard : models::PhotoKind::sphere360;
    p.classification_source = models::ClassificationSource::metadata;
    p.projection.type = "equirectangular";
    p.projection.horizontal_fov = 360.0;
    p.projection.vertical_fov = 180.0;
    p.fingerprint = "sha256:" + std::to_string(i * 7919) + "e3b0c44298fc1c149afbf4c8996fb924";
    p.is_available = true;
    p.is_display_resolution_reduced = i % 2 == 0;
    // Copies modified_at, so it must come after that member is set. One record in ten has an edit.
    if (i % 10 == 0) p.edit = models::PhotoEditSummary{i, true, "wic-direct2d-auto-v1", p.modified_at};
    page.items.push_back(std::move(p));
  }
  page.total = photo_count;
  return page;
}

// Built on the first call and kept for the whole run, so that all benchmarks share the same
// records.
const PhotoListPage& page() {
  static const PhotoListPage value = make_page();
  return value;
}

// Our own writer makes the text that every reader here is given, the other libraries included, so
// a change to the writer's output changes their input as well.
const std::string& page_text() {
  static const std::string text = json::write_json(page());
  return text;
}

// Call it after the loop, when the iteration count is final. It counts the page's text once per
// iteration, and the library turns that into bytes per second.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page_text().size()));
}

void BM_Lumivora_Write(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    // append_json adds to the string, so the last reply has to go first. Clearing keeps the
    // capacity, so later iterations do not pay for growth again.
    out.clear();
    json::append_json(out, page());
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// The records are freed at the end of each iteration, inside the timed loop, so the figure covers
// building and destroying them.
void BM_Lumivora_ReadStoredText(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read_json_text<PhotoListPage>(page_text());
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}

// Parses with no record type given, so this is the part to compare with other libraries' generic
// documents.
void BM_Lumivora_ParseValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_json(page_text());
    if (!v) state.SkipWithError(v.error().message().c_str());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}

// What the front door does to every command body before the command reads it.
void BM_Lumivora_CheckText(benchmark::State& state) {
  for (auto _ : state) {
    auto kind = json::check_json(page_text());
    if (!kind) state.SkipWithError(kind.error().message().c_str());
    benchmark::DoNotOptimize(kind);
  }
  set_bytes(state);
}

void BM_Lumivora_ReadCommandValue(benchmark::State& state) {
  // Parsed once outside the loop: only the step from value to records is timed.
  // BM_Lumivora_ParseThenReadCommandValue times both steps.
  const auto value = json::parse_json(page_text());
  for (auto _ : state) {
    auto r = json::read_json_value<PhotoListPage>(*value);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}

void BM_Lumivora_WriteValue(benchmark::State& state) {
  const auto value = json::parse_json(page_text());
  for (auto _ : state) {
    // Makes a new string each time, so its allocation is part of the figure, unlike
    // BM_Lumivora_Write, which reuses one.
    std::string out = json::write_json(*value);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// A command input read into its record: from the text, checked first (how
// commands bind their arguments), and parsed into a generic value first.
void BM_Lumivora_ReadCommandText(benchmark::State& state) {
  for (auto _ : state) {
    auto r = json::read_json_argument<PhotoListPage>(page_text());
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}

// The listed reader alone: what a refused command input is read again with,
// for its message (and what every input took before records were read with
// their members as written).
void BM_Lumivora_ReadCommandTextListed(benchmark::State& state) {
  for (auto _ : state) {
    auto source = json::ArgumentSource::open(page_text());
    if (!source) state.SkipWithError(source.error().message().c_str());
    // This local hides the function page() for the rest of the loop body. It starts empty on each
    // turn, so nothing read before is reused.
    PhotoListPage page;
    if (auto read = json::Codec<PhotoListPage>::read(*source, page); !read)
      state.SkipWithError(read.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  set_bytes(state);
}

// A command body from the front door to its bound record: the door checks
// the text, the binding finds the member and reads it from the text checked.
void BM_Lumivora_CheckThenBindCommandBody(benchmark::State& state) {
  // Wraps the page as the one member of a command body. The 10 bytes this adds are not in what
  // set_bytes counts.
  static const std::string body = "{\"page\": " + page_text() + "}";
  for (auto _ : state) {
    auto kind = json::check_json(body);
    if (!kind) state.SkipWithError(kind.error().message().c_str());
    // Gives a source directly, not a result to test as `open` does; check_json has just gone over
    // the same text.
    auto source = json::ArgumentSource::unlisted(body, true);
    PhotoListPage page;
    // The order matters: enter the object, move to the member's value, then read it. The || stops
    // at the first step that fails, so Codec never reads from the wrong place.
    if (!source.begin_object() || !source.seek_member("page") || !json::Codec<PhotoListPage>::read(source, page))
      state.SkipWithError("the body did not bind");
    benchmark::DoNotOptimize(page);
  }
  set_bytes(state);
}

// Times the whole route through a generic value, with both the value and the records freed in each
// iteration.
void BM_Lumivora_ParseThenReadCommandValue(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse_json(page_text());
    if (!v) state.SkipWithError(v.error().message().c_str());
    auto r = json::read_json_value<PhotoListPage>(*v);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  set_bytes(state);
}

BENCHMARK(BM_Lumivora_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ReadStoredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ParseValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_CheckText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ReadCommandValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ReadCommandText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ReadCommandTextListed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_CheckThenBindCommandBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_ParseThenReadCommandValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lumivora_WriteValue)->Unit(benchmark::kMillisecond);

#ifdef LUMIVORA_BENCH_NLOHMANN
void BM_Nlohmann_Parse(benchmark::State& state) {
  for (auto _ : state) {
    // Needs no error test: nlohmann's parse throws on malformed text by default.
    auto v = nlohmann::json::parse(page_text());
    benchmark::DoNotOptimize(v);
  }
  set_bytes(state);
}
void BM_Nlohmann_Dump(benchmark::State& state) {
  // Parsed outside the loop so that only dump is timed; with no argument it writes compact text.
  const auto v = nlohmann::json::parse(page_text());
  for (auto _ : state) {
    std::string out = v.dump();
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}
BENCHMARK(BM_Nlohmann_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_Dump)->Unit(benchmark::kMillisecond);
#endif

#ifdef LUMIVORA_BENCH_RAPIDJSON
void BM_RapidJson_Parse(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document d;
    // The full precision flag makes RapidJSON round doubles correctly; its default is faster but
    // may be off in the last digits.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(page_text().data(), page_text().size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(d);
  }
  set_bytes(state);
}
void BM_RapidJson_Write(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse<rapidjson::kParseFullPrecisionFlag>(page_text().data(), page_text().size());
  for (auto _ : state) {
    // A new buffer each time, so its growth is timed along with the writing.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    d.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  set_bytes(state);
}
BENCHMARK(BM_RapidJson_Parse)->Unit(benchmark::kMillisecond);

// The stored text read into records and RapidJSON's document parsed from the
// same text, in alternating turns so that both meet the same load on a shared
// machine. Each turn frees what it read, as each reader's loop above does.
// "x_rapidjson": the median over turns of our time over RapidJSON's.
void BM_ReadStoredTextAgainstRapidJson(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  std::vector<double> ratios;
  double theirs_total = 0;
  for (auto _ : state) {
    // The braces end the result's life before the clock is read, so the time includes freeing it.
    // The same holds for the document below; without the braces it would be freed outside
    // `theirs`.
    auto start = Clock::now();
    {
      auto r = json::read_json_text<PhotoListPage>(page_text());
      if (!r) state.SkipWithError(r.error().message().c_str());
      benchmark::DoNotOptimize(r);
    }
    const double ours = seconds_since(start);
    start = Clock::now();
    {
      rapidjson::Document d;
      d.Parse<rapidjson::kParseFullPrecisionFlag>(page_text().data(), page_text().size());
      if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
      benchmark::DoNotOptimize(d);
    }
    const double theirs = seconds_since(start);
    // Only our reader's time is reported as the benchmark's own; RapidJSON's shows in the
    // counters.
    state.SetIterationTime(ours);
    theirs_total += theirs;
    // Dividing within a turn lets a slowdown that hits both readers cancel out: 300 ms against 200
    // ms gives 1.5, and so does 600 against 400. Above 1 means ours is slower, the reverse of what
    // print_ratio prints.
    ratios.push_back(ours / theirs);
  }
  // With no turns there is no middle element to take and the mean below would divide by zero.
  if (ratios.empty()) return;
  std::sort(ratios.begin(), ratios.end());
  // With 9 turns this is index 4, the fifth smallest, so a few disturbed turns do not move it. An
  // even count would take the upper of the two middle ones.
  state.counters["x_rapidjson"] = ratios[ratios.size() / 2];
  // A mean over the turns, unlike the median above.
  state.counters["rapidjson_ms"] = theirs_total * 1e3 / static_cast<double>(ratios.size());
}
BENCHMARK(BM_ReadStoredTextAgainstRapidJson)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_Write)->Unit(benchmark::kMillisecond);
#endif

// Keeps the mean time per iteration of each run, to print ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Skips aggregate rows and runs without iterations. The accumulated time is a total: 0.6 s over
  // 3 iterations is kept as 0.2 s. A repeated run of the same name replaces the earlier one. The
  // base class must still be called, as it prints the table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints nothing when either name was not run, for example because of a filter or because that
  // library is not built in. Theirs at 0.6 s and ours at 0.2 s print as 3.00x.
  void print_ratio(const char* ours, const char* theirs) const {
    auto a = seconds_.find(ours), b = seconds_.find(theirs);
    if (a == seconds_.end() || b == seconds_.end() || a->second <= 0) return;
    std::printf("%-30s vs %-22s: %.2fx (theirs / ours; above 1 means ours is faster)\n", ours, theirs,
                b->second / a->second);
  }

 private:
  // Mean seconds per iteration, by the full benchmark name.
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has taken the library's own flags out of argv, so whatever remains is a mistyped or
  // unknown option.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Asking for the size here also builds the page and its text before any benchmark starts.
  std::printf("photo list: %zu records, %zu bytes of JSON\n", photo_count, page_text().size());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered functions exactly: after a rename the lookup fails and the
  // line drops out without a message.
  reporter.print_ratio("BM_Lumivora_ParseValue", "BM_Nlohmann_Parse");
  reporter.print_ratio("BM_Lumivora_ReadStoredText", "BM_Nlohmann_Parse");
  reporter.print_ratio("BM_Lumivora_Write", "BM_Nlohmann_Dump");
  reporter.print_ratio("BM_Lumivora_ParseValue", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_ReadStoredText", "BM_RapidJson_Parse");
  // The check, the command readers and the stored text reader are all measured against the same
  // RapidJSON parse, so their ratios can be compared with each other.
  reporter.print_ratio("BM_Lumivora_CheckText", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_ReadCommandText", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_ReadCommandTextListed", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_CheckThenBindCommandBody", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_ParseThenReadCommandValue", "BM_RapidJson_Parse");
  reporter.print_ratio("BM_Lumivora_Write", "BM_RapidJson_Write");
  benchmark::Shutdown();
  return 0;
}
