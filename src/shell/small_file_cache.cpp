#include "shell/small_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace lumivora::shell {
namespace kept_file {

// What says a file is still the one whose bytes were kept.
struct Status {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

Status status_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

}  // namespace kept_file

namespace {

using kept_file::Status;

// Shards keep the threads that serve connections off one another's lock.
constexpr std::size_t kShards = 8;
// What a kept file costs besides its bytes: its entry, its name, the map's node.
constexpr std::size_t kEntryOverhead = 160;

// Written at least a second ago: a later write moves its time past the kept one.
bool settled(const Status& status) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kSecond = 1'000'000'000;
  return status.modified_ns <= kept_file::nanoseconds(now) - kSecond;
}

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

struct ReadFile {
  Status status;
  std::string bytes;
  bool whole = false;  // as long as the file was when opened
};

std::optional<ReadFile> read_file(const std::string& path, std::uint64_t most_bytes) {
  OpenFile file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  struct stat st {};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > most_bytes) return std::nullopt;
  ReadFile read{kept_file::status_of(st), std::string(size, '\0')};
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(file.fd, read.bytes.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  read.whole = done == size;
  read.bytes.resize(done);
  return read;
}

}  // namespace

struct SmallFileCache::Shard {
  struct Entry {
    std::string path;
    Status status;
    Bytes bytes;
    std::size_t cost() const { return bytes->size() + path.size() + kEntryOverhead; }
  };
  using Order = std::list<Entry>;  // most recently used first

  mutable std::mutex mutex;
  Order order;
  std::unordered_map<std::string_view, Order::iterator> by_path;  // views of the entries' paths
  std::size_t bytes = 0;

  // The kept bytes while the file is as it was; an entry that no longer fits
  // its file is dropped.
  std::optional<Bytes> find(const std::string& path, const std::optional<Status>& now) {
    std::lock_guard lock(mutex);
    const auto found = by_path.find(path);
    if (found == by_path.end()) return std::nullopt;
    if (!now || found->second->status != *now) {
      drop(found->second);
      return std::nullopt;
    }
    order.splice(order.begin(), order, found->second);
    return found->second->bytes;
  }

  void keep(const std::string& path, const Status& status, const Bytes& kept, std::size_t budget) {
    std::lock_guard lock(mutex);
    if (const auto found = by_path.find(path); found != by_path.end()) drop(found->second);
    order.push_front({path, status, kept});
    by_path.emplace(order.front().path, order.begin());
    bytes += order.front().cost();
    while (bytes > budget && !order.empty()) drop(std::prev(order.end()));
  }

  void drop(Order::iterator entry) {
    bytes -= entry->cost();
    by_path.erase(entry->path);
    order.erase(entry);
  }
};

SmallFileCache::SmallFileCache() : SmallFileCache(Bounds{}) {}

SmallFileCache::SmallFileCache(Bounds bounds) : bounds_(bounds), shards_(std::make_unique<Shard[]>(kShards)) {}

SmallFileCache::~SmallFileCache() = default;

SmallFileCache::Shard& SmallFileCache::shard_for(const std::string& path) const {
  return shards_[std::hash<std::string_view>{}(path) % kShards];
}

std::optional<SmallFileCache::Bytes> SmallFileCache::read(const std::string& path, std::uint64_t most_bytes) {
  struct stat st {};
  std::optional<Status> now;
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    now = kept_file::status_of(st);
  Shard& shard = shard_for(path);
  if (auto kept = shard.find(path, now); kept && (*kept)->size() <= most_bytes) return kept;
  if (!now) return std::nullopt;
  auto read = read_file(path, most_bytes);
  if (!read) return std::nullopt;
  auto bytes = std::make_shared<const std::string>(std::move(read->bytes));
  const std::size_t budget = bounds_.total_bytes / kShards;
  if (read->whole && bytes->size() <= bounds_.file_bytes && settled(read->status))
    shard.keep(path, read->status, bytes, budget);
  return bytes;
}

std::size_t SmallFileCache::kept_bytes() const {
  std::size_t total = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::lock_guard lock(shards_[i].mutex);
    total += shards_[i].bytes;
  }
  return total;
}

}  // namespace lumivora::shell
