// Short work beside long work in the real program: first the program's
// resident memory once eight editors of 8192 x 4096 panoramas had their edits
// committed and closed, against what it held before they opened; then the
// latency of a thumbnail and of app_capabilities (p50, p99, max) alone, and
// again while 12 edited exports of those panoramas and 4 tour scans run at once.
//
//   long_work_bench [--program PATH] [--exports N] [--scans N] [--width W]
//
// The target: both p99 figures under load within 200 ms.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "program_client.h"

namespace {

using bench::Connection;
using bench::Program;
using lumivora::json::Value;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kLongPatience = 3600;  // a queued export may wait long for its turn

struct Options {
  std::string program = bench::built_program();
  int exports = 12;
  int scans = 4;
  int width = 8192;
};

// Reads the arguments as pairs of flag and value. The loop stops at i + 1 < argc, so a last flag
// without a value is ignored, and an unknown flag is passed over together with its value.
// std::stoi throws on text that is no number, and nothing here catches it, so such a value ends
// the run.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--program") o.program = value;
    else if (key == "--exports") o.exports = std::stoi(value);
    else if (key == "--scans") o.scans = std::stoi(value);
    else if (key == "--width") o.width = std::stoi(value);
  }
  return o;
}

// Standard input comes from /dev/null, so ffmpeg can neither wait for keys nor take them from the
// terminal. True only when the command exits with 0.
bool run(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

// No answer, a status other than 200 and a body that does not parse all become an empty Value, so
// callers need a single is_object() check.
Value parsed(const std::optional<bench::Answer>& answer) {
  if (!answer || answer->status != 200) return Value();
  return lumivora::json::parse_json(answer->body).value_or(Value());
}

// Quotes and escapes the text, so that paths and ids can be spliced into the hand-written JSON
// arguments below.
std::string json_string(const std::string& text) { return lumivora::json::write_json(Value(text)); }

// Linux gives the figure in kB: "VmRSS:   204800 kB" loses its six-character label, stoul skips
// the blanks and stops before the unit, and 204800 / 1024 gives 200. The division rounds down. A
// process that has gone, or a status without that line, gives 0.
std::size_t resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) / 1024;
  return 0;
}

// Times are in milliseconds and come from answers with status 200 only. Failures of both requests
// share one count and stay out of the percentiles.
struct Samples {
  std::vector<double> thumbnail, command;
  std::size_t failures = 0;
};

// Asks for the thumbnail and the command in turn, one at a time, until `done`.
Samples sample(const Program& p, const std::string& thumbnail, const std::function<bool()>& done) {
  Samples s;
  Connection connection(p.port);
  const std::string capabilities = p.command("app_capabilities", "{}");
  const std::string thumb = p.photo_request(thumbnail);
  // `done` is asked once per round, before both requests, so a round that has begun is finished
  // even if the load ends meanwhile. The next request waits for the answer to the last one: slow
  // answers therefore also mean fewer samples.
  while (!done()) {
    for (auto [request, into] : {std::pair{&thumb, &s.thumbnail}, std::pair{&capabilities, &s.command}}) {
      const auto sent = Clock::now();
      const auto answer = connection.send(*request);
      if (!answer || answer->status != 200) ++s.failures;
      else into->push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    }
    std::this_thread::sleep_for(20ms);
  }
  return s;
}

void report(const char* name, const Samples& s) {
  for (auto [what, v] : {std::pair{"thumbnail", &s.thumbnail}, std::pair{"app_capabilities", &s.command}})
    std::printf("%-8s %-17s %5zu answers  p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", name, what, v->size(),
                bench::percentile(*v, 0.5), bench::percentile(*v, 0.99), bench::percentile(*v, 1.0));
  if (s.failures) std::printf("%-8s %zu requests failed\n", name, s.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // Line buffering shows each result as it is printed, even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/lumivora-long-work-bench-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  const std::string folder = home + "/Photos", out = home + "/Exports", clip = home + "/walk.mp4";
  fs::create_directories(folder);
  fs::create_directories(out);
  // Height is half the width, the 2:1 shape of a full panorama: 8192 gives "8192x4096".
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.width / 2);
  // Each picture has its hue turned 25 degrees further than the one before (0, 25, 50 and so on),
  // so the files differ in content.
  for (int i = 0; i < o.exports; ++i)
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size + " -vf hue=h=" + std::to_string(i * 25) +
             " -frames:v 1 -q:v 3 '" + folder + "/" + std::to_string(i) + ".jpg'")) {
      std::cerr << "ffmpeg could not make the panoramas\n";
      return 1;
    }
  // One clip serves all the scans: 8 seconds at 30 frames a second, 240 frames. Without scans it
  // is not made.
  if (o.scans > 0 && !run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x960:rate=30 -t 8 -c:v libx264 "
                          "-pix_fmt yuv420p '" +
                          clip + "'")) {
    std::cerr << "ffmpeg could not make the walk-through clip\n";
    return 1;
  }
  {
    // The lines follow the order of the requests further down: the folder for library_add_root,
    // the clip once per video_choose, then one target per export. Keep both orders in step. The
    // targets have different names because the exports run at once. The enclosing block closes the
    // file, and so flushes it, before the program starts.
    std::ofstream answers(home + "/answers.txt");
    answers << folder << "\n";
    for (int i = 0; i < o.scans; ++i) answers << clip << "\n";
    for (int i = 0; i < o.exports; ++i) answers << out << "/" << i << "-edited.jpg\n";
  }

  Program p = Program::start(o.program, home);
  Connection setup(p.port);
  (void)setup.send(p.command("library_add_root", "{}"));
  std::vector<Value> photos;
  // Asks every 200 ms for up to ten minutes. `continue` still runs the sleep in the loop header.
  // The wait ends early once the list holds as many photos as were made and the first one's
  // thumbnail is served.
  for (const auto until = Clock::now() + 600s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
    const Value list = parsed(setup.send(p.command("photo_list", R"({"query":{"limit":100}})")));
    const Value* items = list.is_object() ? list.find("items") : nullptr;
    if (!items || items->as_array().size() != static_cast<std::size_t>(o.exports)) continue;
    photos = items->as_array();
    const auto thumb = setup.send(p.photo_request(photos.front().find("thumbnailUrl")->as_string()));
    if (thumb && thumb->status == 200) break;
  }
  if (photos.size() != static_cast<std::size_t>(o.exports)) {
    std::cerr << "the library did not become ready\n";
    return 1;
  }
  const std::string thumbnail = photos.back().find("thumbnailUrl")->as_string();
  // Opens a session for each of the first `count` photos and pairs its id with a changed document.
  // The exposure cycles through 0.25, 0.5 and 0.75, so no commit or export works on a neutral
  // exposure. `count` must not exceed the number of photos.
  const auto begin_edits = [&](std::size_t count) {
    std::vector<std::pair<std::string, Value>> sessions;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string id = photos[i].find("id")->as_string();
      const Value s = parsed(setup.send(p.command("photo_edit_begin", R"({"photoId":)" + json_string(id) + "}")));
      if (!s.is_object()) {
        std::cerr << "photo_edit_begin failed\n";
        std::exit(1);
      }
      Value document = *s.find("document");
      document["tone"]["adjustments"]["exposure"] = 0.25 + 0.25 * static_cast<double>(sessions.size() % 3);
      sessions.emplace_back(s.find("id")->as_string(), document);
    }
    return sessions;
  };

  // Editors of up to eight photos opened, each shown at full size, their edits
  // committed, then closed.
  const std::size_t before_editors = resident_mib(p.pid);
  int generation = 0;
  // begin_edits returns before the first pass, so all these sessions are open together; the loop
  // then closes them one by one.
  for (const auto& [id, document] : begin_edits(std::min(8, o.exports))) {
    Value request = Value::object();
    // 24 fixed characters, 12 digits and the closing zero make 37. The first generation ends in
    // 000000000001, and each preview gets its own.
    char uuid[37];
    std::snprintf(uuid, sizeof uuid, "6f0d2c4e-8b1a-4c3d-9e5f-%012d", ++generation);
    request["generation"] = std::string(uuid);
    request["targetEdge"] = o.width;
    request["sourceQuality"] = true;
    request["rendererMaximumTextureEdge"] = 16384;
    request["draft"] = *document.find("tone");
    Value preview = Value::object();
    preview["sessionId"] = id;
    preview["request"] = request;
    const auto shown = setup.send(p.command("photo_edit_request_preview", lumivora::json::write_json(preview)));
    // A failed preview is reported but does not stop the run; the commit and the cancel are still
    // sent.
    if (!shown || shown->status != 200) std::cerr << "preview: " << (shown ? shown->body : "no answer") << "\n";
    Value args = Value::object();
    args["sessionId"] = id;
    args["document"] = document;
    args["interaction"] = Value();
    (void)setup.send(p.command("photo_edit_commit", lumivora::json::write_json(args)));
    (void)setup.send(p.command("photo_edit_cancel", R"({"sessionId":)" + json_string(id) + "}"));
  }
  // The commits' renditions render after them; an idle program has ended them by now.
  std::this_thread::sleep_for(20s);
  std::printf("resident: %zu MiB before the editors, %zu MiB once they were committed and closed\n", before_editors,
              resident_mib(p.pid));

  // A fresh set of sessions, one per photo, that stays open: export i below uses session i.
  const auto sessions = begin_edits(photos.size());
  std::vector<std::string> videos;
  // Every scan opens the clip for itself and keeps the id it gets, which its tour_find needs.
  for (int i = 0; i < o.scans; ++i) {
    (void)setup.send(p.command("video_choose", "{}"));
    const Value v = parsed(setup.send(p.command("video_open", R"({"path":)" + json_string(clip) + "}")));
    if (!v.is_object()) {
      std::cerr << "video_open failed\n";
      return 1;
    }
    videos.push_back(v.find("id")->as_string());
  }

  std::printf("%s\n%d exports of %s edits, %d tour scans\n", o.program.c_str(), o.exports, size.c_str(), o.scans);
  // The count is raised before it is compared, so the predicate is false 100 times: 100 idle
  // rounds, at most 100 samples of each request.
  int idle_turns = 0;
  report("idle", sample(p, thumbnail, [&] { return ++idle_turns > 100; }));

  // Set to the full number before any thread starts, so the sampler cannot see zero while threads
  // are still being made.
  std::atomic<int> running{o.exports + o.scans};
  std::atomic<int> failed{0};
  std::vector<std::thread> load;
  const auto began = Clock::now();
  // Each long request has its own thread and connection, so they overlap instead of queueing
  // behind one another on `setup`. The threads take `i` by value and only read the shared
  // `sessions` and `videos`, which outlive them because of the join below.
  for (int i = 0; i < o.exports; ++i)
    load.emplace_back([&, i] {
      Value input = Value::object();
      input["sessionId"] = sessions[i].first;
      input["document"] = sessions[i].second;
      input["format"] = std::string("jpeg");
      input["suggestedFileName"] = std::string("edited.jpg");
      Value args = Value::object();
      args["input"] = input;
      Connection c(p.port, kLongPatience);
      const auto answer = c.send(p.command("photo_edit_export", lumivora::json::write_json(args)));
      // A failed request lowers `running` too; otherwise the sampling loop would never end.
      if (!answer || answer->status != 200) ++failed;
      --running;
    });
  // Four fixed tour ids, picked by i % 4: with more than four scans, the fifth uses the first id
  // again.
  const char* tours[] = {"3f2b8c1e-6d4a-4f7b-9a2e-1c5d8e9f0a11", "7a1d2e3f-4b5c-4d6e-8f90-a1b2c3d4e5f6",
                         "0b9c8d7e-6f5a-4b3c-9d2e-1f0a9b8c7d6e", "5e4d3c2b-1a09-4f8e-8d7c-6b5a49382716"};
  for (int i = 0; i < o.scans; ++i)
    load.emplace_back([&, i] {
      Connection c(p.port, kLongPatience);
      const auto answer = c.send(p.command("tour_find", R"({"tourId":")" + std::string(tours[i % 4]) +
                                                            R"(","sessionId":)" + json_string(videos[i]) + "}"));
      if (!answer || answer->status != 200) ++failed;
      --running;
    });
  // Sampling runs on the main thread while the load threads work, and stops after the round in
  // which the last of them finished.
  const Samples loaded = sample(p, thumbnail, [&] { return running.load() == 0; });
  for (auto& t : load) t.join();
  std::printf("load: %.1f s, %d of %d long requests failed\n",
              std::chrono::duration<double>(Clock::now() - began).count(), failed.load(), o.exports + o.scans);
  report("loaded", loaded);

  // The program is stopped before its home folder is deleted, so that it is not still using the
  // files there.
  p.stop();
  fs::remove_all(home);
  return 0;
}
