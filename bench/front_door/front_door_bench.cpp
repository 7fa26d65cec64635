// The loopback server under many clients: requests per second and latency of
// the photo list, of thumbnail fetches and of a command that reads no catalog
// (the front door alone) with 200 concurrent keep-alive clients, and the descriptors and threads the program holds
// during the load and after the clients have gone. Then thumbnails against
// nginx serving the same files, both loaded by wrk at 50 and 200 clients in turn.
// The servers run on one half of the cores and the load on the other; the
// two servers take short turns, and each figure is the turns' together.
//
//   front_door_bench [--program PATH] [--clients N] [--seconds S] [--photos N]
//
// PATH defaults to this build's program; give another build's program to
// compare (the same library and load are made for each run).
#include <sys/resource.h>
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
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"
#include "static_reference.h"

namespace {

using bench::Connection;
using bench::Program;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string program = bench::built_program();
  int clients = 200;
  int seconds = 10;
  int photos = 200;
};

std::vector<std::string> thumbnail_urls(const std::string& list_json) {
  std::vector<std::string> urls;
  const std::string key = "\"thumbnailUrl\":\"";
  for (std::size_t at = list_json.find(key); at != std::string::npos; at = list_json.find(key, at)) {
    at += key.size();
    urls.push_back(list_json.substr(at, list_json.find('"', at) - at));
  }
  return urls;
}

std::size_t count_entries(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

std::size_t threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

// The program's threads that serve connections (named "front-door").
unsigned serving_threads_of(pid_t pid) {
  std::error_code ec;
  unsigned n = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (auto it = fs::directory_iterator(tasks, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    if (name == "front-door") ++n;
  }
  return n;
}

struct Held {
  std::size_t descriptors = 0, threads = 0;
};
Held held_by(pid_t pid) { return {count_entries("/proc/" + std::to_string(pid) + "/fd"), threads_of(pid)}; }

// CPU seconds (user and system) the program has used so far.
double cpu_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command's name, which may hold spaces: utime and stime are the 12th and 13th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i)
    if (i >= 12) ticks += std::stod(field);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of `pid` and of its children (nginx's workers) so far.
double cpu_with_children(pid_t pid) {
  double total = cpu_of(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream rest(text.substr(name_end + 2));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) total += cpu_of(std::stoi(name));
  }
  return total;
}

// CPU seconds this process (the clients) has used so far.
double own_cpu() {
  rusage used{};
  ::getrusage(RUSAGE_SELF, &used);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(used.ru_utime) + seconds(used.ru_stime);
}

struct Result {
  std::size_t requests = 0, failures = 0;
  double seconds = 0;
  double program_cpu = 0, client_cpu = 0;  // CPU seconds during the load
  std::vector<double> latencies_ms;
  Held most, after;
};

// `clients` threads each send `make(i)` over their own connection for `seconds`.
Result load(const Program& p, const Options& options, const std::function<std::string(std::size_t)>& make) {
  Result result;
  std::atomic<bool> stop{false};
  std::mutex merge;
  std::vector<std::thread> clients;
  const double program_began = cpu_of(p.pid), client_began = own_cpu();
  const auto began = Clock::now();
  for (int c = 0; c < options.clients; ++c)
    clients.emplace_back([&, c] {
      Connection connection(p.port);
      std::vector<double> mine;
      std::size_t failures = 0;
      for (std::size_t i = static_cast<std::size_t>(c); !stop; i += static_cast<std::size_t>(options.clients)) {
        const auto sent = Clock::now();
        auto answer = connection.send(make(i));
        if (!answer || answer->status != 200) {
          ++failures;
          continue;
        }
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      std::lock_guard lock(merge);
      result.latencies_ms.insert(result.latencies_ms.end(), mine.begin(), mine.end());
      result.failures += failures;
    });
  const auto end = began + std::chrono::seconds(options.seconds);
  while (Clock::now() < end) {
    const Held now = held_by(p.pid);
    result.most.descriptors = std::max(result.most.descriptors, now.descriptors);
    result.most.threads = std::max(result.most.threads, now.threads);
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  for (auto& t : clients) t.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  result.program_cpu = cpu_of(p.pid) - program_began;
  result.client_cpu = own_cpu() - client_began;
  result.requests = result.latencies_ms.size();
  // What the program keeps once the clients have gone.
  std::this_thread::sleep_for(2s);
  result.after = held_by(p.pid);
  return result;
}

void report(const char* name, const Result& r) {
  std::printf(
      "%-12s %9zu req %6zu failed %9.0f req/s  p50 %8.2f ms  p99 %8.2f ms  cores: program %5.2f clients %5.2f  "
      "during: %5zu fds %4zu threads  after: %5zu fds %4zu threads\n",
      name, r.requests, r.failures, static_cast<double>(r.requests) / r.seconds, bench::percentile(r.latencies_ms, 0.5),
      bench::percentile(r.latencies_ms, 0.99), r.program_cpu / r.seconds, r.client_cpu / r.seconds, r.most.descriptors,
      r.most.threads, r.after.descriptors, r.after.threads);
}

// The thumbnails' bytes as files of `root` at their paths, for nginx to serve.
bool copy_for_reference(const Program& p, const std::vector<std::string>& urls, const std::vector<std::string>& paths,
                        const std::string& root) {
  Connection fetcher(p.port);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& path = paths[i];
    auto answer = fetcher.send(p.photo_request(urls[i]));
    if (!answer || answer->status != 200) {
      std::cerr << path << ": " << (answer ? answer->body : "no answer") << "\n";
      return false;
    }
    const std::string file = root + path.substr(0, path.find('?'));  // nginx serves the path, whatever the query
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << answer->body;
  }
  return true;
}

constexpr int kTurnSeconds = 2;

// Turns taken together: the mean rate, the median of the turns' p99, the failures summed.
bench::WrkFigures combined(const std::vector<bench::WrkFigures>& turns) {
  bench::WrkFigures all;
  std::vector<double> p50s, p99s;
  for (const auto& t : turns) {
    all.requests_per_second += t.requests_per_second / static_cast<double>(turns.size());
    all.failures += t.failures;
    p50s.push_back(t.p50_ms);
    p99s.push_back(t.p99_ms);
  }
  all.p50_ms = bench::percentile(p50s, 0.5);
  all.p99_ms = bench::percentile(p99s, 0.5);
  return all;
}

void report_against(const char* name, int clients, const bench::WrkFigures& ours, const bench::WrkFigures& nginx) {
  std::printf(
      "%-10s %3d clients: %9.0f req/s p99 %7.2f ms (%ld failed) | nginx %9.0f req/s p99 %7.2f ms (%ld failed) | "
      "ratio %.2fx req/s, %.2fx p99\n",
      name, clients, ours.requests_per_second, ours.p99_ms, ours.failures, nginx.requests_per_second, nginx.p99_ms,
      nginx.failures, ours.requests_per_second / nginx.requests_per_second, ours.p99_ms / nginx.p99_ms);
}

// A turn: what wrk saw, and the server's CPU time for each request it answered.
struct Turn {
  bench::WrkFigures figures;
  double cpu_us_per_request = 0;
};

std::vector<bench::WrkFigures> figures_of(const std::vector<Turn>& turns) {
  std::vector<bench::WrkFigures> figures;
  for (const auto& t : turns) figures.push_back(t.figures);
  return figures;
}

double median_cpu(const std::vector<Turn>& turns) {
  std::vector<double> cpu;
  for (const auto& t : turns) cpu.push_back(t.cpu_us_per_request);
  return bench::percentile(cpu, 0.5);
}

// Each turn's ratios against the other server's turn of the same pair, and the
// worst of them; then the CPU each answer took, which the machine's other load
// sways less than the rates.
void report_turns(const std::vector<Turn>& ours, const std::vector<Turn>& nginx) {
  std::string rates, p99s, cpus;
  double worst_rate = 1e9, worst_p99 = 0;
  std::vector<double> cpu_ratios;
  const auto add = [](std::string& to, double value) {
    char text[32];
    std::snprintf(text, sizeof text, " %.2f", value);
    to += text;
  };
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const double rate = ours[i].figures.requests_per_second / nginx[i].figures.requests_per_second;
    const double p99 = ours[i].figures.p99_ms / nginx[i].figures.p99_ms;
    cpu_ratios.push_back(ours[i].cpu_us_per_request / nginx[i].cpu_us_per_request);
    worst_rate = std::min(worst_rate, rate);
    worst_p99 = std::max(worst_p99, p99);
    add(rates, rate);
    add(p99s, p99);
    add(cpus, cpu_ratios.back());
  }
  std::printf("  turns: req/s ratio%s (worst %.2fx) | p99 ratio%s (worst %.2fx)\n", rates.c_str(), worst_rate,
              p99s.c_str(), worst_p99);
  std::printf("  CPU per answer: ours %.1f us, nginx %.1f us (medians) | ratio%s (median %.2fx)\n", median_cpu(ours),
              median_cpu(nginx), cpus.c_str(), bench::percentile(cpu_ratios, 0.5));
}

// Thumbnails from the front door and the same files from nginx, in turn, at each client count.
// nginx has as many workers as the front door has threads.
int compare_with_nginx(const Program& p, const Options& options, const std::vector<std::string>& urls,
                       const std::string& home, const bench::CoreSplit& cores) {
  std::vector<std::string> paths;
  for (const auto& url : urls) {
    const std::string request = p.photo_request(url);
    paths.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  const std::string root = home + "/reference", work = home + "/nginx";
  fs::create_directories(work);
  if (!copy_for_reference(p, urls, paths, root)) {
    std::cerr << "the thumbnails could not be copied for nginx\n";
    return 1;
  }
  bench::run_on(cores.servers);
  const unsigned workers = std::max(1u, serving_threads_of(p.pid));
  std::printf("nginx: %u workers, as the front door has threads\n", workers);
  auto nginx = bench::Nginx::start(root, work, workers);
  bench::run_on(cores.load);
  if (!nginx) {
    std::cerr << "nginx did not start (" << work << "/error.log)\n";
    return 1;
  }
  const std::vector<std::string> headers = {"Host: lumivora-photo.localhost:" + std::to_string(p.port),
                                            "X-Lumivora-Token: " + p.token};
  const int load_threads = static_cast<int>(cores.load_count);
  // Short turns, the first of each pair taken by each server in turn: the
  // machine's other load, which swings over seconds, falls on both alike.
  const int turns = std::max(1, options.seconds / kTurnSeconds);
  for (int clients : {50, 200}) {
    std::vector<Turn> ours, theirs;
    for (int turn = 0; turn < turns; ++turn) {
      const bool ours_first = turn % 2 == 0;
      for (const bool our_turn : {ours_first, !ours_first}) {
        const unsigned short port = our_turn ? p.port : nginx->port();
        const pid_t server = our_turn ? p.pid : nginx->pid();
        const double cpu_before = cpu_with_children(server);
        auto figures = bench::run_wrk(port, paths, headers, clients, load_threads, kTurnSeconds, work);
        if (!figures) {
          std::cerr << "wrk gave no figures\n";
          return 1;
        }
        const double answers = figures->requests_per_second * kTurnSeconds;
        const double cpu_us = (cpu_with_children(server) - cpu_before) * 1e6 / std::max(answers, 1.0);
        (our_turn ? ours : theirs).push_back({*figures, cpu_us});
      }
    }
    report_against("thumbnails", clients, combined(figures_of(ours)), combined(figures_of(theirs)));
    report_turns(ours, theirs);
  }
  return 0;
}

// Stops the program and removes its home when the run ends, also by an exception.
struct StopsAtTheEnd {
  Program& program;
  std::string home;
  ~StopsAtTheEnd() {
    program.stop();
    fs::remove_all(home);
  }
};

int run(int argc, char** argv) {
  Options options;
  bench::read_options(argc, argv,
                      {{"--program", &options.program},
                       {"--clients", &options.clients},
                       {"--seconds", &options.seconds},
                       {"--photos", &options.photos}});
  bench::prepare_for_many_connections();
  const std::string home = bench::make_home("lumivora-front-door-bench");
  const std::string folder = home + "/Photos";
  fs::create_directories(folder);
  const std::string sample = home + "/sample.jpg";
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=2048x1024 -frames:v 1 '" + sample + "' </dev/null";
  if (std::system(make.c_str()) != 0) {
    std::cerr << "ffmpeg could not make the sample photo\n";
    return 1;
  }
  for (int i = 0; i < options.photos; ++i) fs::copy_file(sample, folder + "/" + std::to_string(i) + ".jpg");

  const bench::CoreSplit cores = bench::split_cores();
  bench::run_on(cores.servers);
  auto started = bench::start_with_root(options.program, home, folder);
  bench::run_on(cores.load);
  if (!started) return 1;
  Program& p = *started;
  const StopsAtTheEnd stops{p, home};
  Connection setup(p.port);
  // The library is ready once every photo is listed and its thumbnail is served.
  const std::string list = p.command("photo_list", "{\"query\":{\"limit\":50,\"sort\":\"captured-desc\"}}");
  const std::string list_all =
      p.command("photo_list", "{\"query\":{\"limit\":" + std::to_string(options.photos) + "}}");
  std::vector<std::string> urls;
  const auto ready_by = Clock::now() + 600s;
  while (Clock::now() < ready_by) {
    auto page = setup.send(list_all);
    urls = page ? thumbnail_urls(page->body) : std::vector<std::string>{};
    if (urls.size() == static_cast<std::size_t>(options.photos)) {
      auto last = setup.send(p.photo_request(urls.back()));
      auto first = setup.send(p.photo_request(urls.front()));
      if (last && last->status == 200 && first && first->status == 200) break;
    }
    std::this_thread::sleep_for(200ms);
  }
  if (urls.size() != static_cast<std::size_t>(options.photos)) {
    std::cerr << "the library did not become ready\n";
    return 1;
  }
  const Held idle = held_by(p.pid);
  std::printf("%s\n%d clients, %d s per load, %d photos; idle: %zu fds %zu threads; servers on %u cores, load on %u\n",
              options.program.c_str(), options.clients, options.seconds, options.photos, idle.descriptors, idle.threads,
              cores.server_count, cores.load_count);
  report("photo_list", load(p, options, [&](std::size_t) { return list; }));
  std::vector<std::string> fetches;
  for (const auto& url : urls) fetches.push_back(p.photo_request(url));
  report("thumbnails", load(p, options, [&](std::size_t i) { return fetches[i % fetches.size()]; }));
  // The front door alone: a command that reads no catalog and no file.
  const std::string capabilities = p.command("app_capabilities", "{}");
  report("command", load(p, options, [&](std::size_t) { return capabilities; }));

  return compare_with_nginx(p, options, urls, home, cores);
}

}  // namespace

// An exception is caught here so that the stack unwinds: the program and nginx end with it.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "the bench stopped: " << e.what() << "\n";
    return 1;
  }
}
