#include "photo_engine/area_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumivora::photo_engine {

namespace {

// One pixel's four channels as lanes: each lane goes through the same IEEE
// operations, in the same order, as the channel on its own.
typedef float Channels __attribute__((vector_size(16)));
typedef std::int32_t ChannelInts __attribute__((vector_size(16)));

Channels channels_of(const std::uint8_t* p) {
  return __builtin_convertvector((ChannelInts{p[0], p[1], p[2], p[3]}), Channels);
}

// round() to a byte, clamped to 0..255 (halves away from zero), without a
// library call: the fraction v - trunc(v) of a float below 255 is exact.
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<int>(v);
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace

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
  make_columns();
  row_.resize(std::size_t{out_width} * 4);
  accum_.assign(2, std::vector<float>(std::size_t{out_width} * 4, 0.0f));
}

// Output cell i covers [i * in / out, (i + 1) * in / out) of the source axis.
void AreaResampler::make_columns() {
  const std::uint32_t in = in_width_, out = out_width_;
  columns_.resize(out);
  const double scale = static_cast<double>(in) / out;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double start = i * scale;
    const double end = std::min<double>(in, (i + 1) * scale);
    Tap& tap = columns_[i];
    tap.first = static_cast<std::uint32_t>(std::floor(start));
    tap.weights_at = static_cast<std::uint32_t>(weights_.size());
    const auto last = std::min<std::uint32_t>(in - 1, static_cast<std::uint32_t>(std::ceil(end)) - 1);
    for (std::uint32_t s = tap.first; s <= last; ++s) {
      const double covered = std::min<double>(end, s + 1.0) - std::max<double>(start, s);
      weights_.push_back(static_cast<float>(std::max(covered, 0.0) / scale));
    }
    tap.count = static_cast<std::uint32_t>(weights_.size()) - tap.weights_at;
  }
}

void AreaResampler::reduce_row(const std::uint8_t* rgba, std::vector<float>& out) const {
  for (std::uint32_t x = 0; x < out_width_; ++x) {
    const Tap& tap = columns_[x];
    const float* weights = weights_.data() + tap.weights_at;
    const std::uint8_t* p = rgba + std::size_t{tap.first} * 4;
    Channels sum = {0, 0, 0, 0};
    if (weight_by_alpha_) {
      // r, g and b gain w a times their value; alpha gains w a (w a times 1, exactly).
      for (std::uint32_t t = 0; t < tap.count; ++t, p += 4) {
        const float wa = weights[t] * p[3];
        Channels value = channels_of(p);
        value[3] = 1.0f;
        sum += wa * value;
      }
    } else {
      for (std::uint32_t t = 0; t < tap.count; ++t, p += 4) sum += weights[t] * channels_of(p);
    }
    std::memcpy(out.data() + std::size_t{x} * 4, &sum, sizeof sum);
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
