// A whole source file read into memory. Photos are never mapped: another
// program may truncate one while it is decoded, and a mapped page past the new
// end would end the process with SIGBUS.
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
  // Fails when the file shrinks while it is read.
  static EngineResult<SourceFile> read(const std::string& path);

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  SourceFile(std::unique_ptr<std::uint8_t[]> data, std::size_t size) : data_(std::move(data)), size_(size) {}
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

}  // namespace lumivora::photo_engine
