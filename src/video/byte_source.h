#pragma once
// Random-access reading of a file (or of bytes in memory) for the readers of
// containers and camera files. Each read names its own offset, so one source
// can be shared by readers that never seek each other's position.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "models/failure.h"
#include "video/byte_order.h"

namespace lumivora::video {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` from `offset`; a short read is a failure.
  virtual Outcome<void> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
  // Reads up to out.size() bytes; answers how many were read (fewer at the end).
  virtual Outcome<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class FileSource final : public ByteSource {
 public:
  static Outcome<FileSource> open(const std::filesystem::path& path);
  // `extra_flags` join O_RDONLY | O_CLOEXEC (O_NOFOLLOW, say).
  static Outcome<FileSource> open(const std::filesystem::path& path, int extra_flags);
  FileSource(FileSource&& other) noexcept;
  FileSource& operator=(FileSource&& other) noexcept;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  std::uint64_t length() const { return length_; }  // when opened
  int descriptor() const { return fd_; }
  Outcome<void> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  Outcome<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  FileSource(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t length() const { return bytes_.size(); }
  Outcome<void> read_exact(std::uint64_t offset, std::span<std::uint8_t> out) const override;
  Outcome<std::size_t> read_some(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  ByteView bytes_;
};

// Message of a read that ended before the bytes asked for.
inline constexpr const char* kUnexpectedEnd = "The file ended before the data it describes";

}  // namespace lumivora::video
