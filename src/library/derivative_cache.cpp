#include "library/derivative_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "library/exif_fields.h"
#include "models/failure.h"
#include "platform/text_encoding.h"
#include "platform/uuid_text.h"

namespace lumivora::library {

using models::fail;

namespace {

std::string hex16(const unsigned char* digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

void update(crypto_hash_sha256_state& state, std::string_view text) {
  crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

struct CacheEntry {
  std::string path, name;
  std::uint64_t size;
  struct timespec accessed;
};

bool earlier(const struct timespec& a, const struct timespec& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec;
  return a.tv_nsec < b.tv_nsec;
}

bool older(const CacheEntry& a, const CacheEntry& b) { return earlier(a.accessed, b.accessed); }

bool is_render_temporary(const std::string& name) {
  return platform::is_valid_utf8(name) && name.size() >= 5 && name.front() == '.' && name.ends_with(".tmp");
}

void write_access_time(const std::string& path, const struct timespec& at) {
  struct stat st {};
  // A file made again since that access keeps its own, newer time.
  if (::stat(path.c_str(), &st) != 0 || !earlier(st.st_atim, at)) return;
  struct timespec times[2] = {at, {0, UTIME_OMIT}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Serving a file writes no metadata: its access time waits here and is written
// with others in a batch.
class AccessRecord {
 public:
  // A batch is due when many files wait or the last batch was a while ago; it
  // is answered once, to one caller, until it is written (or asked again a
  // while later, when that caller never wrote it). At the program's end every
  // access is written at once.
  enum class Due { No, Batch, AtExit };
  Due record(const std::string& path, const struct timespec& at) {
    std::lock_guard hold(mutex_);
    pending_[path] = at;
    if (closed_) return Due::AtExit;
    const auto now = Clock::now();
    if (pending_.size() < kMostPending && now - last_batch_ < kBatchEvery) return Due::No;
    if (batch_asked_ && now - asked_at_ < kBatchEvery) return Due::No;
    batch_asked_ = true;
    asked_at_ = now;
    return Due::Batch;
  }

  void write_pending() {
    std::lock_guard one_batch(writing_);
    std::unordered_map<std::string, struct timespec> batch;
    {
      std::lock_guard hold(mutex_);
      batch.swap(pending_);
      last_batch_ = Clock::now();
      batch_asked_ = false;
    }
    for (const auto& [path, at] : batch) write_access_time(path, at);
  }

  // At exit: what waits is written, later accesses at once.
  void close() {
    {
      std::lock_guard hold(mutex_);
      closed_ = true;
    }
    write_pending();
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMostPending = 1024;
  static constexpr auto kBatchEvery = std::chrono::seconds(5);

  std::mutex mutex_;
  // Held while a batch is written: a writer that comes after it finds every
  // access recorded before on disk.
  std::mutex writing_;
  std::unordered_map<std::string, struct timespec> pending_;
  Clock::time_point last_batch_ = Clock::now();
  bool batch_asked_ = false;
  Clock::time_point asked_at_;
  bool closed_ = false;
};

AccessRecord& access_record() {
  // Never deleted: a file served while static objects are destroyed still finds it.
  static AccessRecord* const record = new AccessRecord;
  struct WriteAtExit {
    ~WriteAtExit() { record->close(); }
  };
  static WriteAtExit write_at_exit;  // made after, so destroyed before, what it writes through
  (void)write_at_exit;
  return *record;
}

}  // namespace

std::optional<std::string> photo_format_from_path(std::string_view path) {
  // Called for every entry of every scan: no allocation on the way to the answer.
  const auto slash = path.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view ext = file.substr(dot + 1);
  if (ext.size() > 4) return std::nullopt;
  char lower[4];
  for (std::size_t i = 0; i < ext.size(); ++i)
    lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
  const std::string_view name(lower, ext.size());
  if (name == "jpg" || name == "jpeg") return "jpeg";
  for (const char* known : {"png", "webp", "heic", "heif", "insp"})
    if (name == known) return std::string(name);
  return std::nullopt;
}

std::string derivative_cache_key(std::string_view photo_id, std::string_view input, std::string_view variant) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  update(state, input);
  update(state, kEngineIdentifier);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return std::string(photo_id) + "-" + std::string(variant) + "-" + hex16(digest) + ".jpg";
}

std::string edited_derivative_cache_key(std::string_view photo_id, std::string_view input, std::uint64_t revision,
                                        std::string_view engine_version, std::string_view variant,
                                        std::string_view extension) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  update(state, input);
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(revision >> (8 * i));
  crypto_hash_sha256_update(&state, le, sizeof le);
  update(state, engine_version);
  update(state, variant);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return std::string(photo_id) + "-edit-r" + std::to_string(revision) + "-" + std::string(variant) + "-" +
         hex16(digest) + "." + std::string(extension);
}

std::optional<std::string> render_temporary_path(const std::string& target) {
  std::filesystem::path path(target);
  auto name = path.filename().string();
  if (name.empty() || !platform::is_valid_utf8(name)) return std::nullopt;
  return (path.parent_path() / ("." + name + "." + platform::compact_uuid() + ".tmp")).string();
}

Outcome<std::vector<std::string>> prune_cache_dir(const std::string& folder, std::uint64_t limit,
                                                  const std::optional<std::string>& kept_name) {
  std::vector<std::string> deleted;
  // Recent reads count as recent: their times must be on disk before any is read.
  write_recorded_cache_accesses();
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR) return deleted;
    return fail(std::strerror(errno));
  }
  std::vector<CacheEntry> entries;
  std::uint64_t total = 0;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) {
        int saved = errno;
        ::closedir(dir);
        return fail(std::strerror(saved));
      }
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      int saved = errno;
      ::closedir(dir);
      return fail(std::strerror(saved));
    }
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || is_render_temporary(name)) continue;
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    total = size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + size;
    auto text = platform::utf8_lossy(Bytes(reinterpret_cast<const unsigned char*>(name.data()), name.size()));
    entries.push_back({folder + "/" + name, text, size, st.st_atim});
  }
  ::closedir(dir);
  if (total <= limit) return deleted;
  std::stable_sort(entries.begin(), entries.end(), older);
  for (const auto& e : entries) {
    if (total <= limit) break;
    if (kept_name && e.name == *kept_name) continue;
    if (::unlink(e.path.c_str()) != 0) continue;
    deleted.push_back(e.name);
    total = e.size > total ? 0 : total - e.size;
  }
  return deleted;
}

namespace {

AccessRecord::Due record_now(const std::string& path) {
  // The coarse clock the kernel stamps files with: a file made after this access is never older.
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return access_record().record(path, now);
}

}  // namespace

void record_cache_access(const std::string& path) {
  if (record_now(path) != AccessRecord::Due::No) access_record().write_pending();
}

bool record_cache_access_later(const std::string& path) {
  switch (record_now(path)) {
    case AccessRecord::Due::No:
      return false;
    case AccessRecord::Due::Batch:
      return true;
    case AccessRecord::Due::AtExit:
      break;
  }
  access_record().write_pending();
  return false;
}

void write_recorded_cache_accesses() { access_record().write_pending(); }

}  // namespace lumivora::library
