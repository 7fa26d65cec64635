// Receives the decoded rows of a photo in stored orientation, one at a time,
// so large photos are reduced while they decode.
#pragma once

#include <cstdint>
#include <functional>

#include "photo_engine/engine_failure.h"
#include "photo_engine/source_metadata.h"

namespace lumivora::photo_engine {

// Stored-orientation target size a decoder must deliver for a given header.
struct DecodeTarget {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  // Called once before the first row: the header, the size of the rows that
  // follow (at least the target; a decoder may already have shrunk it) and
  // whether any pixel may be transparent.
  virtual void begin(const SourceInfo& info, std::uint32_t row_width, std::uint32_t row_count, bool has_alpha) = 0;
  // One RGBA row of row_width pixels, in the source's own colour space.
  virtual void row(const std::uint8_t* rgba) = 0;
};

using TargetPlanner = std::function<DecodeTarget(const SourceInfo&)>;

}  // namespace lumivora::photo_engine
