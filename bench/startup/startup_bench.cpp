// Time from exec to the first line on standard output:
//   lumivora --headless                   the program as built
//   ... with the moved libraries preloaded  how every start was before the window
//                                         toolkit, FFmpeg, libheif, OpenCV, libcurl,
//                                         libsecret and GIO moved into run-time libraries
//   startup_reference --bare              a bare process start
//   startup_reference                     a bare process that opens the catalog's
//                                         SQLite file and reads its schema
// over one library of --photos small photos (default 100,000; 0 for an empty
// catalog), scanned with their thumbnails before the turns begin, so every
// start opens a catalog and a cache of that size. --library DIR keeps the
// library in DIR and reuses it in later runs. The figures are medians of --runs
// starts (default 15) taken in turns, so load changes touch every entry alike;
// each round takes the entries in a new order, so that none always follows the
// same one. Beside the wall time, the CPU time the process's threads had run
// when the line came: it moves far less with the machine's load.
// --compare adds another build of the program (an older one, say) to the turns;
// --no-preloaded leaves out the stand-in for the old start, which under load
// takes most of each round.
// The programs' files leave the page cache first: a file the linker (or cp) has
// just written is cached in small pieces that a start maps a few pages per
// fault, one read back from disk in the large pieces of read-ahead, so without
// this a fresh build looks slower than an older copy of the same bytes.
// Last, each program entry pages through the whole list twice (pages of 500)
// and reports its peak resident memory and what it holds 3 s later.
// Usage: startup_bench [--runs N] [--photos N] [--library DIR] [--no-preloaded] [--compare PROGRAM]...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "photo_library.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Entry {
  std::string name;
  std::vector<std::string> argv;
  std::string preload;
  bool lists = false;  // the program: also asks for the first photo list page
  std::vector<double> ms;
  std::vector<double> cpu_ms;
  std::vector<double> list_ms;
};

struct Sample {
  double ms = -1;
  double cpu_ms = -1;
  double list_ms = -1;
};

// Asks the program behind `url` ("http://host:PORT/?t=TOKEN") for a page of
// its photo list in the default order; the whole answer, empty when none came.
std::string photo_list_page(const std::string& url, std::size_t offset, std::size_t limit) {
  const auto t = url.find("?t=");
  const auto colon = url.rfind(':', t);
  if (t == std::string::npos || colon == std::string::npos) return {};
  const std::string token = url.substr(t + 3, url.find_first_of("\r\n", t) - t - 3);
  const int port = std::atoi(url.c_str() + colon + 1);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  const std::string host = "lumivora-app.localhost:" + std::to_string(port);
  const std::string body =
      R"({"query":{"limit":)" + std::to_string(limit) + R"(,"offset":)" + std::to_string(offset) + "}}";
  const std::string request =
      "POST /ipc/photo_list HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
      "\r\nX-Lumivora-Token: " + token +
      "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  char buffer[65536];
  for (ssize_t n; sent && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

// The page's first request: its first page of 500; true once the whole 200 answer is in.
bool first_photo_list(const std::string& url) { return photo_list_page(url, 0, 500).starts_with("HTTP/1.1 200"); }

// A line of /proc/PID/status ("VmHWM", "VmRSS") in MiB; -1 when unread.
double status_mib(pid_t pid, const char* key) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return -1;
  char line[256];
  double kib = -1;
  const std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && line[n] == ':') kib = std::atof(line + n + 1);
  std::fclose(f);
  return kib < 0 ? -1 : kib / 1024;
}

// Time on a CPU so far, summed over the process's threads.
double cpu_ms_of(pid_t pid) {
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  double ns = 0;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    unsigned long long run = 0;
    if (FILE* f = std::fopen((task.path() / "schedstat").c_str(), "r")) {
      if (std::fscanf(f, "%llu", &run) == 1) ns += static_cast<double>(run);
      std::fclose(f);
    }
  }
  return ns / 1e6;
}

struct ListingMemory {
  std::size_t photos = 0;
  double peak_mib = -1;   // the most the process held, the start included
  double later_mib = -1;  // resident 3 s after the last page
};

// Pages through the whole list as the page and a scroll do (pages of 500),
// twice, then reads what the process held at its peak and 3 s later.
ListingMemory listing_memory(pid_t pid, const std::string& url, std::size_t photos) {
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t offset = 0; offset < photos; offset += 500)
      if (!photo_list_page(url, offset, 500).starts_with("HTTP/1.1 200")) return {photos};
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ListingMemory memory{photos, status_mib(pid, "VmHWM"), status_mib(pid, "VmRSS")};
  return memory;
}

// Starts argv with the bench's XDG folders, waits for its first line, stops
// it; measures the listing's memory on the way when asked.
Sample first_line(const fs::path& home, const Entry& e, ListingMemory* memory = nullptr) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) std::exit(2);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    if (!e.preload.empty()) setenv("LD_PRELOAD", e.preload.c_str(), 1);
    std::vector<char*> argv;
    for (const auto& a : e.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(out[1]);
  char c = 0;
  Sample sample;
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  while (poll(&p, 1, 60'000) == 1 && ::read(out[0], &c, 1) == 1) {
    line.push_back(c);
    if (c == '\n') {
      sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // A process that exits after its line stays a zombie until waited for.
      sample.cpu_ms = cpu_ms_of(pid);
      break;
    }
  }
  if (e.lists && sample.ms >= 0 && first_photo_list(line))
    sample.list_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (memory && sample.ms >= 0) *memory = listing_memory(pid, line, memory->photos);
  ::close(out[0]);
  ::kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return sample;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of the per-round differences b - a: a slow minute moves both
// starts of a round alike, so this is steadier than a difference of medians.
double median_difference(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d.push_back(b[i] - a[i]);
  return median(d);
}

// Writes back and drops the cached pages of a file, so that the next start
// reads it from disk as an installed program is read.
void drop_cached_pages(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

double load_average() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  std::size_t photos = 100'000;
  std::string kept_library;
  std::vector<std::string> compared;
  bool preloaded = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--no-preloaded") == 0) preloaded = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--compare") == 0) compared.emplace_back(argv[i + 1]);
    if (std::strcmp(argv[i], "--photos") == 0) photos = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--library") == 0) kept_library = argv[i + 1];
  }
  const std::string bin = LUMIVORA_BINARY_DIR;
  const std::string program = bin + "/src/app/lumivora";
  const std::string reference = bin + "/bench/startup/startup_reference";
  // The libraries the program used to map at every start, in their load order.
  const std::string moved =
      "libsecret-1.so.0:libcurl.so.4:libheif.so.1:libavformat.so.59:libavcodec.so.59:libswscale.so.6:"
      "libavutil.so.57:libopencv_core.so.406:libopencv_imgproc.so.406:libopencv_photo.so.406:"
      "libopencv_video.so.406:libwebkit2gtk-4.1.so.0:libjavascriptcoregtk-4.1.so.0:libgtk-3.so.0:libgdk-3.so.0:"
      "libgio-2.0.so.0:libgobject-2.0.so.0";
  std::vector<Entry> entries = {
      {"lumivora --headless", {program, "--headless"}, "", true, {}, {}, {}},
      {"  with the moved libraries preloaded", {program, "--headless"}, moved, false, {}, {}, {}},
      {"bare process start", {reference, "--bare"}, "", false, {}, {}, {}},
      {"bare process + SQLite open", {reference}, "", false, {}, {}, {}}};
  for (const auto& other : compared) entries.push_back({other, {other, "--headless"}, "", true, {}, {}, {}});

  char templ[] = "/tmp/lumivora-startup-XXXXXX";
  if (kept_library.empty() && !mkdtemp(templ)) return 2;
  const fs::path home = kept_library.empty() ? fs::path(templ) : fs::path(kept_library);
  if (photos > 0 && !fs::exists(home / "library")) {
    const auto made = Clock::now();
    std::string error;
    if (!startup_bench::make_photo_library(home, photos, error)) {
      std::fprintf(stderr, "the library could not be made: %s\n", error.c_str());
      return 1;
    }
    std::printf("a library of %zu photos made and scanned in %.0f s\n", photos,
                std::chrono::duration<double>(Clock::now() - made).count());
  }
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  for (const auto& e : entries) drop_cached_pages(e.argv[0]);
  // The first start makes the catalog; later ones open an existing one.
  if (first_line(home, entries[0]).ms < 0) {
    std::fprintf(stderr, "the program did not start\n");
    return 1;
  }
  const double load_before = load_average();
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!preloaded) order.erase(order.begin() + 1);
  std::mt19937 shuffle_order(36);
  for (int r = 0; r < runs; ++r) {
    std::shuffle(order.begin(), order.end(), shuffle_order);
    for (std::size_t i : order) {
      const Sample sample = first_line(home, entries[i]);
      entries[i].ms.push_back(sample.ms);
      entries[i].cpu_ms.push_back(sample.cpu_ms);
      if (sample.list_ms >= 0) entries[i].list_ms.push_back(sample.list_ms);
    }
  }
  std::printf("first line on standard output, %zu photos, median of %d starts (load average %.1f -> %.1f)\n", photos,
              runs, load_before, load_average());
  std::printf("  %-40s %8s    %-17s    %s\n", "", "wall", "CPU (all threads)", "first photo list page answered");
  for (const auto& e : entries) {
    if (e.ms.empty()) continue;
    std::printf("  %-40s %8.1f ms %8.1f ms", e.name.c_str(), median(e.ms), median(e.cpu_ms));
    if (!e.list_ms.empty()) std::printf("    %8.1f ms (%zu of %zu)", median(e.list_ms), e.list_ms.size(), e.ms.size());
    std::printf("\n");
  }
  const double floor = median(entries[3].ms);
  const double cpu_floor = median(entries[3].cpu_ms);
  std::printf("  headless start / (bare start + SQLite open): %.2fx now (CPU %.2fx)", median(entries[0].ms) / floor,
              median(entries[0].cpu_ms) / cpu_floor);
  if (preloaded) std::printf(", %.2fx before", median(entries[1].ms) / floor);
  std::printf("\n");
  for (std::size_t i = 4; i < entries.size(); ++i)
    std::printf(
        "  %s / (bare start + SQLite open): %.2fx (CPU %.2fx); minus this build, per round: %+.1f ms, CPU %+.1f ms\n",
        entries[i].name.c_str(), median(entries[i].ms) / floor, median(entries[i].cpu_ms) / cpu_floor,
        median_difference(entries[0].ms, entries[i].ms), median_difference(entries[0].cpu_ms, entries[i].cpu_ms));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].lists) continue;
    ListingMemory memory{photos};
    first_line(home, entries[i], &memory);
    std::printf("  %s, %zu photos listed and paged twice: peak resident %.0f MiB, %.0f MiB 3 s later\n",
                entries[i].name.c_str(), photos, memory.peak_mib, memory.later_mib);
  }
  if (kept_library.empty()) fs::remove_all(home);
  return 0;
}
