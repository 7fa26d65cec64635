#include "photo_engine/area_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivora::photo_engine {

AreaResampler::AreaResampler(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t out_width,
                             std::uint32_t out_height, bool weight_by_alpha)
    : in_width_(in_width),
      in_height_(in_height),
      out_width_(out_width),
      out_height_(out_height),
      weight_by_alpha_(weight_by_alpha),
      copy_rows_(in_width == out_width && in_height == out_height),
      out_(std::size_t{out_width} * out_height * 4) {
  if (copy_rows_) return;
  columns_ = make_taps(in_width, out_width);
  row_.resize(std::size_t{out_width} * 4);
  accum_.assign(2, std::vector<float>(std::size_t{out_width} * 4, 0.0f));
}

// Output cell i covers [i * in / out, (i + 1) * in / out) of the source axis.
std::vector<AreaResampler::Tap> AreaResampler::make_taps(std::uint32_t in, std::uint32_t out) {
  std::vector<Tap> taps(out);
  const double scale = static_cast<double>(in) / out;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double start = i * scale;
    const double end = std::min<double>(in, (i + 1) * scale);
    Tap& tap = taps[i];
    tap.first = static_cast<std::uint32_t>(std::floor(start));
    const auto last = std::min<std::uint32_t>(in - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
    for (std::uint32_t s = tap.first; s <= last; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
      tap.weights.push_back(static_cast<float>(std::max(covered, 0.0) / scale));
    }
  }
  return taps;
}

void AreaResampler::reduce_row(const std::uint8_t* rgba, std::vector<float>& out) const {
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const Tap& tap = columns_[x];
    float r = 0, g = 0, b = 0, a = 0;
    const std::uint8_t* p = rgba + std::size_t{tap.first} * 4;
    if (weight_by_alpha_) {
      for (float w : tap.weights) {
        const float wa = w * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
        p += 4;
      }
    } else {
      for (float w : tap.weights) {
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
        a += w * p[3];
        p += 4;
      }
    }
    float* o = out.data() + std::size_t{x} * 4;
    o[0] = r;
    o[1] = g;
    o[2] = b;
    o[3] = a;
  }
}

void AreaResampler::push_row(const std::uint8_t* rgba) {
  if (next_in_ >= in_height_) return;
  const std::uint32_t y = next_in_++;
  if (copy_rows_) {
    std::memcpy(out_.data() + std::size_t{y} * out_width_ * 4, rgba, std::size_t{out_width_} * 4);
    return;
  }
  reduce_row(rgba, row_);
  // Source row y covers [y, y + 1); output row j covers [j * s, (j + 1) * s).
  const double scale = static_cast<double>(in_height_) / out_height_;
  const auto first = static_cast<std::uint32_t>(std::floor(y / scale));
  for (std::uint32_t j = std::max(first, finished_); j < out_height_ && j * scale < y + 1.0; ++j) {
    const double start = std::max<double>(y, j * scale);
    const double end = std::min<double>(y + 1.0, (j + 1) * scale);
    if (end <= start) continue;
    const auto weight = static_cast<float>((end - start) / scale);
    std::vector<float>& acc = accum_[j % 2];
    for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += weight * row_[i];
    // Output row j is complete once its last source row has arrived.
    if ((j + 1) * scale <= y + 1.0 + 1e-9 || y + 1 == in_height_) finish_row(j);
  }
}

void AreaResampler::finish_row(std::uint32_t y) {
  std::vector<float>& acc = accum_[y % 2];
  std::uint8_t* out = out_.data() + std::size_t{y} * out_width_ * 4;
  auto to_byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); };
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const float* a = acc.data() + std::size_t{x} * 4;
    std::uint8_t* o = out + std::size_t{x} * 4;
    if (weight_by_alpha_) {
      const float alpha = a[3];
      if (alpha > 0.0f) {
        o[0] = to_byte(a[0] / alpha);
        o[1] = to_byte(a[1] / alpha);
        o[2] = to_byte(a[2] / alpha);
      } else {
        o[0] = o[1] = o[2] = 0;
      }
      o[3] = to_byte(alpha);
    } else {
      for (int c = 0; c < 4; ++c) o[c] = to_byte(a[c]);
    }
  }
  std::fill(acc.begin(), acc.end(), 0.0f);
  finished_ = y + 1;
}

}  // namespace lumivora::photo_engine
