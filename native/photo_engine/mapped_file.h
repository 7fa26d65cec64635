// A read-only memory map of a whole file; pages load only when touched, so a
// header probe of a large photo reads little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "photo_engine/engine_failure.h"

namespace lumivora::photo_engine {

class MappedFile {
 public:
  static EngineResult<MappedFile> open(const std::string& path);
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace lumivora::photo_engine
