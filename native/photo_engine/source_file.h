// A source file open for reading. Photos are never mapped: another program may
// truncate one while it is decoded, and a mapped page past the new end would
// end the process with SIGBUS. Decoders that can take their input in pieces
// read it from the open descriptor; the others read the whole file once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "photo_engine/engine_failure.h"

namespace lumivora::photo_engine {

class SourceFile {
 public:
  static EngineResult<SourceFile> open(const std::string& path);

  SourceFile(SourceFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        size_(other.size_),
        head_(std::move(other.head_)),
        head_size_(other.head_size_),
        whole_(std::move(other.whole_)) {}
  SourceFile& operator=(SourceFile&&) = delete;
  ~SourceFile();

  std::size_t size() const { return size_; }
  // The first bytes (up to 64 bytes), enough to tell the format.
  std::span<const std::uint8_t> head() const { return {head_.get(), head_size_}; }
  // Fills `out` from `offset`, short only at the size seen when the file was
  // opened; fails when the file ends before that.
  EngineResult<std::size_t> read_at(std::size_t offset, std::span<std::uint8_t> out) const;
  // The whole file, read on the first call.
  EngineResult<std::span<const std::uint8_t>> whole();

 private:
  SourceFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::size_t size_ = 0;
  std::unique_ptr<std::uint8_t[]> head_;
  std::size_t head_size_ = 0;
  std::unique_ptr<std::uint8_t[]> whole_;
};

}  // namespace lumivora::photo_engine
