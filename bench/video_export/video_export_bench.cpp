// The export of a stitched video against `ffmpeg -c copy` writing the same
// samples into a new MP4, both measured in the same run ("x_floor": export
// time over ffmpeg's). The samples (about LUMIVORA_BENCH_EXPORT_MB, default
// 300, of noisy H.264 at 1920 x 960) are encoded once by ffmpeg and sent as
// the page sends them: batches of about 8 MB, each a request body handed to
// the append command as received. "with_request_copy" runs the same export
// with the body first copied, as the command did before it wrote straight
// from the request. "through_the_bridge" drives this build's program over
// HTTP as the page does (choose, start, one POST per batch, each awaited,
// finish), the session opened beforehand; LUMIVORA_BENCH_PROGRAM names
// another build to drive instead. "x_floor_median" is the median of the
// turns' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app_state/native_state.h"
#include "app_state/task_host.h"
#include "commands/video_export_commands.h"
#include "platform/text_encoding.h"
#include "program_client.h"
#include "shell/command_request.h"
#include "shell/dialogs.h"
#include "video/byte_source.h"
#include "video/container_reader.h"
#include "video/sample_tables.h"
#include "video_sessions/video_sessions.h"

using namespace lumivora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The folder is created on the first call and later calls return the same path. The random number
// in its name keeps two runs at the same time out of each other's files; main deletes the folder
// at the end.
const fs::path& work_folder() {
  static const fs::path path = [] {
    auto p = fs::temp_directory_path() / ("lumivora-export-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(p);
    return p;
  }();
  return path;
}

// True only when the shell reports status 0. The redirect gives the command an empty standard
// input, so it cannot wait for the terminal.
bool run(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

// A camera recording: both lenses' tracks, the camera's sound and the
// camera's trailer, so the export takes its sound from it.
bool make_recording(const fs::path& out) {
  if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x64:rate=10:duration=60 -f lavfi -i "
           "testsrc2=size=64x64:rate=10:duration=60 -f lavfi -i sine=duration=60 -map 0 -map 1 -map 2 -c:v libx264 "
           "-pix_fmt yuv420p -c:a aac -f mp4 '" +
           out.string() + "'"))
    return false;
  // Seven bits a byte, lowest first, with the top bit set while more bytes follow: 300 becomes AC
  // 02. The do-while makes a zero still write one byte.
  auto varint = [](std::string& s, std::uint64_t v) {
    do {
      s.push_back(char((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
      v >>= 7;
    } while (v);
  };
  auto le32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  };
  std::string metadata;
  // Each entry is a key, a length and the text. The key is the field number shifted by three with
  // wire type 2 (length-delimited) in the low bits, so field 2 gives 0x12 and field 5 gives 0x2A.
  for (auto [field, text] : {std::pair{2, "Orbit One"}, {5, "2_1_2_3_4_5_6_7_8_9_10_11_12"}}) {
    varint(metadata, std::uint64_t(field) << 3 | 2);
    varint(metadata, std::string(text).size());
    metadata += text;
  }
  std::string trailer = metadata;
  trailer.push_back(0);
  trailer.push_back(1);
  le32(trailer, std::uint32_t(metadata.size()));
  trailer.append(32, '\0');
  // The length of the whole trailer: the 40 bytes still to come are this number, the zero after it
  // and the 32 closing characters. Metadata of 41 bytes gives 41 + 2 + 4 + 32 + 40 = 119.
  le32(trailer, std::uint32_t(trailer.size() + 40));
  le32(trailer, 0);
  trailer += "8db42d694ccc418790edff439fe026bf";
  // Append mode puts the trailer behind the MP4 that ffmpeg has already finished.
  std::ofstream(out, std::ios::binary | std::ios::app) << trailer;
  return true;
}

// Samples lie back to back in body, and frames is the JSON list describing them in the same order,
// so the sizes in frames must add up to body's length.
struct Batch {
  std::string frames;
  std::string body;  // as the request body arrives
};

struct Samples {
  fs::path clip;
  std::vector<Batch> batches;
  std::string description;
  // The sum of the sample sizes, without any container overhead; it becomes the sample_MB counter.
  std::uint64_t bytes = 0;
};

// The page's encoder output, read back from ffmpeg's file and cut into batches.
const Samples* samples() {
  // A static, so the encoding is paid for once and shared by the benchmarks. A failure is kept
  // too: later calls get a null pointer without trying again.
  static const std::optional<Samples> made = []() -> std::optional<Samples> {
    const char* mb = std::getenv("LUMIVORA_BENCH_EXPORT_MB");
    // The default 300 gives 300 / 2.2 = 136 frames. Text that is not a number reads as 0, which
    // the max below turns into one frame.
    const double target = mb ? std::strtod(mb, nullptr) : 300.0;
    // Noise at a fixed quantiser: about 2.2 MB a frame.
    const int frames = std::max(1, static_cast<int>(target / 2.2));
    Samples s;
    s.clip = work_folder() / "encoded.mp4";
    if (!run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1920x960:rate=30,noise=alls=60:allf=t -frames:v " +
             std::to_string(frames) + " -c:v libx264 -preset ultrafast -qp 4 -g 30 -pix_fmt yuv420p -f mp4 '" +
             s.clip.string() + "'"))
      return std::nullopt;
    auto file = video::FileSource::open(s.clip);
    if (!file) return std::nullopt;
    auto container = video::inspect_video_container(*file, file->length());
    if (!container) return std::nullopt;
    const auto track = video::video_tracks(*container).at(0);
    auto table = video::read_track_sample_table(*container, track, file->length());
    auto config = video::read_codec_config(*container, track);
    if (!table || !config) return std::nullopt;
    s.description = platform::base64_standard(config->description);
    // A batch is closed once it reaches this size, so it may run over by part of a sample: at 2.2
    // MB each, three samples stay below 8,388,608 bytes and the fourth closes it.
    constexpr std::size_t kBatchBytes = 8u << 20;
    Batch batch;
    for (std::size_t i = 0; i < table->sizes.size(); ++i) {
      // The old length is where this sample starts. It is taken before the resize, and data()
      // after it, because growing the string may move its bytes.
      const auto at = batch.body.size();
      batch.body.resize(at + table->sizes[i]);
      if (!file->read_exact(table->offsets[i],
                            std::span(reinterpret_cast<std::uint8_t*>(batch.body.data()) + at, table->sizes[i])))
        return std::nullopt;
      // One row per sample: size, time, duration, key flag. The first row also opens the outer
      // list, so two samples of 5 and 7 bytes could read [[5,0,1,1],[7,1,1,0]] once the batch is
      // closed.
      batch.frames += (batch.frames.empty() ? "[" : ",") + std::string("[") + std::to_string(table->sizes[i]) + "," +
                      std::to_string(table->times[i]) + "," + std::to_string(table->durations[i]) + "," +
                      (table->keys[i] ? "1" : "0") + "]";
      s.bytes += table->sizes[i];
      // The last sample closes its batch whatever the size, so no samples are left behind in an
      // unfinished one.
      if (batch.body.size() >= kBatchBytes || i + 1 == table->sizes.size()) {
        batch.frames += "]";
        s.batches.push_back(std::move(batch));
        // Starts again from an empty batch: the next row relies on frames being empty to write the
        // opening bracket, and on body being empty for its offset.
        batch = {};
      }
    }
    return s;
  }();
  return made ? &*made : nullptr;
}

// Stands in for the program's task host: the first callback drops what it is given and answers 0,
// the second runs a task at once on the calling thread.
app_state::TaskHost direct_host() {
  return {[](std::string_view, std::string_view) { return std::size_t{0}; }, [](std::function<void()> t) { t(); }};
}

// One export through the commands, as the page drives it; false on a failure.
bool export_once(const Samples& s, const fs::path& recording, const fs::path& destination, bool copy_request,
                 std::string& error) {
  auto state = std::make_shared<app_state::NativeState>();
  auto session = video_sessions::open_video_session(*state, recording.string(), "http://lumivora-video.localhost:1");
  if (!session) return (error = session.error().message()), false;
  const fs::path answers = work_folder() / "answers";
  // Opening without append empties the file, so it holds this turn's destination alone. The
  // temporary stream closes at the end of the statement, before the dialogs are given the path.
  std::ofstream(answers) << destination.string() << "\n";
  auto dialogs = shell::make_scripted_dialogs(answers.string());
  const auto host = direct_host();
  if (auto chosen = commands::video_export_choose(*dialogs, state, "Trip.insv"); !chosen)
    return (error = chosen.error().message()), false;
  auto started = commands::video_export_start(host, state, {session->id, destination.string(), "avc1", 1920, 960});
  if (!started) return (error = started.error().message()), false;
  // The answer is a quoted JSON string; this takes off the first and last character.
  const std::string id = started->substr(1, started->size() - 2);
  for (const Batch& batch : s.batches) {
    std::span<const std::uint8_t> body(reinterpret_cast<const std::uint8_t*>(batch.body.data()), batch.body.size());
    // Declared outside the if because body may point into it until the append returns.
    std::vector<std::uint8_t> copied;
    if (copy_request) {
      copied.assign(body.begin(), body.end());
      body = copied;
    }
    if (auto appended = commands::video_export_append(host, state, id, batch.frames, body); !appended)
      return (error = appended.error().message()), false;
  }
  auto saved = commands::video_export_finish(host, state, {id, s.description});
  if (!saved) return (error = saved.error().message()), false;
  return true;
}

// Seconds for the whole command, including the start of the ffmpeg process, or -1 when it fails.
double ffmpeg_copy(const Samples& s, const fs::path& out) {
  const auto start = Clock::now();
  const bool ok =
      run("ffmpeg -nostdin -v error -y -i '" + s.clip.string() + "' -map 0:v -c copy -f mp4 '" + out.string() + "'");
  return ok ? seconds_since(start) : -1;
}

// The program, started once for the bridge runs, with the recording's session open.
struct Bridge {
  // Connection is a pointer because it can only be made once the program runs and its port is
  // known. An empty session_id means the start-up did not succeed, and error then says why if a
  // command failed.
  bench::Program program;
  std::unique_ptr<bench::Connection> connection;
  fs::path answers;
  std::string session_id;
  std::string error;
};

// A plain text search, not a parser: the key, colon and opening quote must stand together without
// spaces, and the value ends at the next quote, with escapes left as they are. {"id":"a1"} gives
// a1 for id; a missing key gives an empty string.
std::string json_text(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const auto at = json.find(marker);
  if (at == std::string::npos) return {};
  const auto from = at + marker.size();
  return json.substr(from, json.find('"', from) - from);
}

// Anything but a 200 answer leaves its reason in b.error and returns nothing, so callers only need
// to pass the failure on.
std::optional<bench::Answer> call(Bridge& b, const std::string& name, const std::string& json) {
  auto answer = b.connection->send(b.program.command(name, json));
  if (!answer || answer->status != 200) {
    b.error = name + " failed: " + (answer ? answer->body : "no answer");
    return std::nullopt;
  }
  return answer;
}

// Held outside bridge() so that stop_bridge can look at it without starting the program.
std::optional<Bridge> made_bridge;

// The first call starts the program and opens the recording; later calls return the same object.
// It is also returned after a failed command, with session_id empty, and the start is not tried
// again.
Bridge* bridge(const fs::path& recording) {
  auto& made = made_bridge;
  if (made) return &*made;
  const fs::path home = work_folder() / "program";
  fs::create_directories(home);
  made.emplace();
  made->answers = home / "answers.txt";
  // The recording is the first line because video_choose is the first command sent; each export
  // then appends its own destination below it.
  std::ofstream(made->answers) << recording.string() << "\n";
  made->program = bench::Program::start(bench::built_program(), home.string());
  made->connection = std::make_unique<bench::Connection>(made->program.port);
  if (!call(*made, "video_choose", "{}")) return &*made;
  auto opened = call(*made, "video_open", "{\"path\":" + shell::json_quote(recording.string()) + "}");
  if (opened) made->session_id = json_text(opened->body, "id");
  return &*made;
}

// One export over HTTP as the page drives it; false on a failure.
bool export_through_bridge(Bridge& b, const Samples& s, const fs::path& destination) {
  std::ofstream(b.answers, std::ios::app) << destination.string() << "\n";
  if (!call(b, "video_export_choose", "{\"suggestedFileName\":\"Trip.insv\"}")) return false;
  auto started =
      call(b, "video_export_start",
           "{\"input\":{\"sessionId\":\"" + b.session_id + "\",\"path\":" + shell::json_quote(destination.string()) +
               ",\"codec\":\"avc1\",\"width\":1920,\"height\":960}}");
  if (!started) return false;
  const std::string id = started->body.substr(1, started->body.size() - 2);
  for (const Batch& batch : s.batches) {
    // The frame list travels in a header, which leaves the request body as the bare sample bytes.
    const std::string head = b.program.raw_command_head("video_export_append", batch.body.size(),
                                                        {{"x-export-id", id}, {"x-export-frames", batch.frames}});
    auto appended = b.connection->send(head, batch.body);
    if (!appended || appended->status != 200)
      return (b.error = "video_export_append failed: " + (appended ? appended->body : "no answer")), false;
  }
  return call(b, "video_export_finish", "{\"input\":{\"id\":\"" + id + "\",\"description\":\"" + s.description + "\"}}")
      .has_value();
}

// Does nothing when the bridge benchmark was never run, for example because a filter left it out.
void stop_bridge() {
  if (made_bridge && made_bridge->program.pid > 0) made_bridge->program.stop();
}

// Writes one export of the samples to `destination`; false (and why) on a failure.
using ExportOnce =
    std::function<bool(const Samples&, const fs::path& recording, const fs::path& destination, std::string& error)>;

void export_against_ffmpeg(benchmark::State& state, const ExportOnce& export_one) {
  const Samples* s = samples();
  if (!s) return state.SkipWithError("ffmpeg could not make the samples");
  const fs::path recording = work_folder() / "twin.insv";
  // Made once and then reused by the other benchmarks, which share the work folder.
  if (!fs::exists(recording) && !make_recording(recording)) return state.SkipWithError("no recording");
  double ours = 0, floor = 0;
  std::vector<double> ratios;
  int turn = 0;
  for (auto _ : state) {
    const fs::path copy_out = work_folder() / "copied.mp4";
    const fs::path export_out = work_folder() / ("exported-" + std::to_string(turn++) + ".mp4");
    // The reference is measured anew in each turn, right before the export, so a ratio compares
    // two runs under much the same load.
    const double reference = ffmpeg_copy(*s, copy_out);
    if (reference < 0) return state.SkipWithError("ffmpeg -c copy failed");
    std::string error;
    const auto start = Clock::now();
    if (!export_one(*s, recording, export_out, error)) return state.SkipWithError(error.c_str());
    const double seconds = seconds_since(start);
    // Only the export counts as the iteration's time; the ffmpeg run and the file removal stay out
    // of it.
    state.SetIterationTime(seconds);
    ours += seconds;
    floor += reference;
    ratios.push_back(seconds / reference);
    fs::remove(copy_out);
    fs::remove(export_out);
  }
  state.counters["sample_MB"] = static_cast<double>(s->bytes) / 1e6;
  state.counters["ffmpeg_copy_ms"] = floor * 1e3 / static_cast<double>(state.iterations());
  // A ratio of totals, which one slow turn can pull up: exports of 2, 2 and 8 s against 1 s each
  // give 4 here but a median of 2.
  state.counters["x_floor"] = ours / floor;
  std::sort(ratios.begin(), ratios.end());
  state.counters["x_floor_median"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}

void BM_ExportThroughTheBridgeAgainstFfmpegCopy(benchmark::State& state) {
  export_against_ffmpeg(state,
                        [](const Samples& s, const fs::path& recording, const fs::path& out, std::string& error) {
                          Bridge* b = bridge(recording);
                          // The bridge keeps its own error text, so it is copied out for the skip
                          // message.
                          if (b->session_id.empty() || !export_through_bridge(*b, s, out))
                            return (error = b->error), false;
                          return true;
                        });
}

void in_process(benchmark::State& state, bool copy_request) {
  export_against_ffmpeg(
      state, [copy_request](const Samples& s, const fs::path& recording, const fs::path& out, std::string& error) {
        return export_once(s, recording, out, copy_request, error);
      });
}
void BM_ExportAgainstFfmpegCopy(benchmark::State& state) { in_process(state, false); }
void BM_ExportWithRequestCopyAgainstFfmpegCopy(benchmark::State& state) { in_process(state, true); }

}  // namespace

BENCHMARK(BM_ExportAgainstFfmpegCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWithRequestCopyAgainstFfmpegCopy)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportThroughTheBridgeAgainstFfmpegCopy)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

// Written out instead of BENCHMARK_MAIN because of the clean-up: the program's home lies inside
// the work folder, so the program is stopped before the folder is removed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop_bridge();
  std::filesystem::remove_all(work_folder());
  return 0;
}
