// Area-averaging reduction that consumes rows as they decode: every output
// pixel is the mean of the source area it covers (fractional edges weighted
// by their coverage). Transparent pixels are weighted by alpha so they do not
// tint their neighbours. Never enlarges.
#pragma once

#include <cstdint>
#include <vector>

namespace lumivora::photo_engine {

class AreaResampler {
 public:
  // Requires 1 <= out_width <= in_width and 1 <= out_height <= in_height.
  AreaResampler(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width, std::uint32_t out_height,
                bool weight_by_alpha);

  // One RGBA source row; rows arrive top to bottom.
  void push_row(const std::uint8_t* rgba);

  // The out_width x out_height RGBA result once every row has arrived.
  std::vector<std::uint8_t>& result() { return out_; }

 private:
  // The weights of one output column: `count` of them from `weights_at` in
  // `weights_`, one per source column from `first`, summing to 1. One array
  // for all columns keeps a row's walk over them in one run of memory.
  struct Tap {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    std::uint32_t weights_at = 0;
  };
  void make_columns();
  void reduce_row(const std::uint8_t* rgba, std::vector<float>& out) const;
  void finish_row(std::uint32_t y);

  std::uint32_t in_width_, in_height_, out_width_, out_height_;
  bool weight_by_alpha_;
  bool copy_rows_;
  std::vector<Tap> columns_;
  std::vector<float> weights_;
  std::vector<float> row_;                 // the current row reduced horizontally
  std::vector<std::vector<float>> accum_;  // two open output rows
  std::uint32_t next_in_ = 0;
  std::uint32_t finished_ = 0;  // output rows already written
  std::vector<std::uint8_t> out_;
};

}  // namespace lumivora::photo_engine
