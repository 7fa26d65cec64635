#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumivora::shell {

// The bytes of small files asked for again and again (thumbnails), kept in
// memory within a bound, the least recently used first to go. Before each use
// the file's status is read again (one lstat): a file replaced, rewritten,
// removed or turned into a link is read anew or refused, never answered from
// what was kept. A file written within the last second is not kept, so that
// a rewrite within one tick of the file system's clock cannot pass for it.
class SmallFileCache {
 public:
  struct Bounds {
    std::size_t total_bytes = 8u << 20;   // every kept file together
    std::size_t file_bytes = 256u << 10;  // a larger file is read each time
  };
  using Bytes = std::shared_ptr<const std::string>;

  SmallFileCache();
  explicit SmallFileCache(Bounds bounds);
  ~SmallFileCache();
  SmallFileCache(const SmallFileCache&) = delete;
  SmallFileCache& operator=(const SmallFileCache&) = delete;

  // The bytes of the regular file at `path` (a link is not followed), from
  // memory when it has not changed since it was kept; nothing when it is not
  // there, not a regular file, unreadable or larger than `most_bytes`. A file
  // that shrinks while it is read answers what was read, and is not kept.
  std::optional<Bytes> read(const std::string& path, std::uint64_t most_bytes);

  // What the kept files hold now, counted as they are against the bound.
  std::size_t kept_bytes() const;

 private:
  struct Shard;
  Shard& shard_for(const std::string& path) const;

  Bounds bounds_;
  std::unique_ptr<Shard[]> shards_;
};

}  // namespace lumivora::shell
