// Memory of the program while many clients hold a library video's answer
// without reading it (a paused or preloading video element does this), and
// after they have gone: resident size idle, with the readers waiting, and
// once they closed, with what each waiting reader costs against the floor of
// nothing held for it.
//
//   paused_readers_bench [--program PATH] [--readers N] [--rounds R]
//
// PATH defaults to this build's program; give another build's program to compare.
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_setup.h"

namespace {

using bench::Connection;
using bench::Program;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::string program = bench::built_program();
  int readers = 120;
  int rounds = 3;
};

double resident_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

int connect_loopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Asks for the whole video and reads 2 kB of the answer.
int paused_reader(const Program& p, const std::string& id) {
  const int fd = connect_loopback(p.port);
  if (fd < 0) return -1;
  const std::string request = "GET /library/" + id +
                              " HTTP/1.1\r\nHost: lumivora-video.localhost:" + std::to_string(p.port) +
                              "\r\nX-Lumivora-Token: " + p.token + "\r\n\r\n";
  char first[2048];
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
      ::recv(fd, first, sizeof first, MSG_WAITALL) != ssize_t(sizeof first)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string first_id(const std::string& list_json) {
  const std::string key = "\"id\":\"";
  const auto at = list_json.find(key);
  if (at == std::string::npos) return {};
  return list_json.substr(at + key.size(), list_json.find('"', at + key.size()) - at - key.size());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bench::read_options(
      argc, argv, {{"--program", &options.program}, {"--readers", &options.readers}, {"--rounds", &options.rounds}});
  bench::prepare_for_many_connections();
  const std::string home = bench::make_home("lumivora-paused-readers-bench");
  const std::string folder = home + "/Videos";
  fs::create_directories(folder);
  // About 30 MB that does not compress.
  const std::string make =
      "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=1280x720:r=25,geq=lum='random(1)*255':cb=128:cr=128\" "
      "-frames:v 20 -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p '" +
      folder + "/walk.mp4' </dev/null";
  if (std::system(make.c_str()) != 0) {
    std::cerr << "ffmpeg could not make the sample video\n";
    return 1;
  }

  auto started = bench::start_with_root(options.program, home, folder);
  if (!started) return 1;
  Program& p = *started;
  Connection setup(p.port);
  std::string id;
  for (const auto until = Clock::now() + 300s; id.empty() && Clock::now() < until; std::this_thread::sleep_for(200ms))
    if (auto page = setup.send(p.command("photo_list", "{\"query\":{}}"))) id = first_id(page->body);
  if (id.empty()) {
    std::cerr << "the video was not listed\n";
    return 1;
  }
  const double idle = resident_mb(p.pid);
  std::printf("%s\n%d readers of 2 kB of a %.1f MB video; idle %.1f MB\n", options.program.c_str(), options.readers,
              static_cast<double>(fs::file_size(folder + "/walk.mp4")) / 1e6, idle);
  for (int round = 1; round <= options.rounds; ++round) {
    std::vector<int> readers;
    for (int i = 0; i < options.readers; ++i)
      if (const int fd = paused_reader(p, id); fd >= 0) readers.push_back(fd);
    std::this_thread::sleep_for(2s);  // the answers fill their sockets and wait
    const double held = resident_mb(p.pid);
    for (int fd : readers) ::close(fd);
    std::this_thread::sleep_for(2s);  // the answers notice their clients have gone
    const double after = resident_mb(p.pid);
    std::printf("round %d: %3zu waiting %8.1f MB (%7.1f KiB a reader over idle; floor 0)  after %8.1f MB (%+.1f MB)\n",
                round, readers.size(), held, (held - idle) * 1024.0 / static_cast<double>(readers.size()), after,
                after - idle);
  }
  p.stop();
  fs::remove_all(home);
  return 0;
}
