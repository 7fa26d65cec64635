/*
 * Makes a frame's half-size picture and half-size luma in one pass and returns its sharpness, the
 * variance of a Laplacian over the middle half of the rows; another entry computes the sharpness
 * alone. Both choose the pixel layout once and split the rows into bands for the row workers.
 * Bands share the output buffers without locks because these are sized beforehand and each band
 * writes only its own rows. The row sums are added up after the bands, in row order, so the split
 * does not change the result.
 */
#include "tour/frame_pictures.h"

#include <algorithm>

#include "row_workers/row_parallel.h"

namespace lumivora::tour {

namespace {

using row_workers::PixelLayout;

// Bytes per pixel and the offsets of red and blue; green is at offset 1 in both layouts.
struct Channels {
  std::size_t bpp, red, blue;
};

// The layout's channels fixed at compile time, so the row loops vectorise.
template <PixelLayout layout>
constexpr Channels kChannels = layout == PixelLayout::bgra ? Channels{4, 2, 0} : Channels{3, 0, 2};

// One band of half-size rows [first, end) and the full-size rows under it.
template <PixelLayout layout>
struct Band {
  static constexpr Channels c = kChannels<layout>;
  std::span<const std::uint8_t> pixels;
  std::uint32_t width, height;
  std::uint32_t sharp_first, sharp_end;  // full-size rows whose Laplacian is summed

  // Luma of full-size rows [from, to) into `luma`, a row of width floats each.
  void luma_rows(std::uint32_t from, std::uint32_t to, std::vector<float>& luma) const {
    // Row `from` lands at index 0, so readers of `luma` must subtract it from their row number.
    luma.resize(std::size_t{to - from} * width);
    const std::size_t row_bytes = std::size_t{width} * c.bpp;
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* s = pixels.data() + y * row_bytes;
      float* out = luma.data() + std::size_t{y - from} * width;
      for (std::size_t i = 0; i < width; ++i, s += c.bpp)
        out[i] = 0.299f * float(s[c.red]) + (0.587f * float(s[1]) + 0.114f * float(s[c.blue]));
    }
  }

  // Four times the pixel minus its four neighbours, so a flat area gives 0. The first and last
  // columns lack a neighbour and are left out, hence the count of width - 2; the width must be at
  // least 3 for a row to hold any value.
  static row_workers::SharpnessRow laplacian_row(const float* above, const float* line, const float* below,
                                                 std::uint32_t width) {
    row_workers::SharpnessRow r;
    for (std::size_t x = 1; x + 1 < width; ++x) {
      const float l = 4.0f * line[x] - line[x - 1] - line[x + 1] - above[x] - below[x];
      const double wide = l;
      r.sum += wide;
      r.sum_of_squares += wide * wide;
    }
    r.count = width - 2;
    return r;
  }

  // Averages each 2x2 block and writes blue, green, red, 255 whichever layout came in. The shift
  // drops the remainder: 10, 11, 11, 11 sum to 43 and give 10.
  void halve_picture_row(std::uint32_t y, std::uint8_t* row) const {
    const std::size_t row_bytes = std::size_t{width} * c.bpp;
    const std::uint8_t* top = pixels.data() + 2 * y * row_bytes;
    const std::uint8_t* bottom = top + row_bytes;
    const std::size_t channel[3] = {c.blue, 1, c.red};
    for (std::size_t i = 0; i < width / 2; ++i) {
      const std::size_t a = 2 * i * c.bpp, b = a + c.bpp;
      for (int k = 0; k < 3; ++k) {
        const std::size_t at = channel[k];
        row[i * 4 + k] =
            static_cast<std::uint8_t>((unsigned{top[a + at]} + bottom[a + at] + top[b + at] + bottom[b + at]) >> 2);
      }
      row[i * 4 + 3] = 255;
    }
  }

  // Half-size band [10, 20) stands for full-size rows 20 to 39 and needs luma for rows 19 to 40.
  void make(std::uint32_t first, std::uint32_t end, const FramePictures& out,
            std::vector<row_workers::SharpnessRow>& sharp_rows) const {
    // The band's full-size rows and one more on each side for the Laplacian.
    const std::uint32_t from = first == 0 ? 0 : 2 * first - 1, to = std::min(2 * end + 1, height);
    // One buffer per worker thread, so its memory is reused from band to band.
    thread_local std::vector<float> luma;
    luma_rows(from, to, luma);
    const auto line = [&](std::uint32_t y) { return luma.data() + std::size_t{y - from} * width; };
    const std::uint32_t half = width / 2;
    for (std::uint32_t y = first; y < end; ++y) {
      const float* top = line(2 * y);
      const float* bottom = line(2 * y + 1);
      float* small = out.small_luma.data() + std::size_t{y} * half;
      for (std::size_t i = 0; i < half; ++i)
        small[i] = (top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1]) * 0.25f;
      halve_picture_row(y, out.small_picture.data() + std::size_t{y} * half * 4);
    }
    // Cut to the summed range: at height 960 that is rows 240 to 719, so band [100, 130) adds only
    // 240 to 259. Bands don't overlap, so each entry of sharp_rows has one writer.
    for (std::uint32_t y = std::max(2 * first, sharp_first); y < std::min(2 * end, sharp_end); ++y)
      sharp_rows[y - sharp_first] = laplacian_row(line(y - 1), line(y), line(y + 1), width);
  }

  // Only the Laplacian of full-size rows [first, end), from the rows around them.
  void sharpen(std::uint32_t first, std::uint32_t end, std::vector<row_workers::SharpnessRow>& sharp_rows) const {
    // The rows on either side are read without clamping. That relies on the summed range staying
    // at least one row away from the top and bottom, which band_of ensures from a height of 4 up.
    thread_local std::vector<float> luma;
    luma_rows(first - 1, end + 1, luma);
    const auto line = [&](std::uint32_t y) { return luma.data() + std::size_t{y + 1 - first} * width; };
    for (std::uint32_t y = first; y < end; ++y)
      sharp_rows[y - sharp_first] = laplacian_row(line(y - 1), line(y), line(y + 1), width);
  }
};

template <PixelLayout layout>
Band<layout> band_of(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  // The summed rows are the middle half: height 960 gives [240, 720).
  return {pixels, width, height, height / 4, height / 4 + height / 2};
}

// Summed in row order, as one thread would.
double variance_of(const std::vector<row_workers::SharpnessRow>& sharp_rows, std::uint32_t width) {
  double sum = 0, squares = 0;
  for (const auto& row : sharp_rows) {
    sum += row.sum;
    squares += row.sum_of_squares;
  }
  // The number of Laplacian values, matching the count of width - 2 in each row; the result is the
  // mean of the squares minus the square of the mean.
  const double n = static_cast<double>(sharp_rows.size()) * static_cast<double>(width - 2);
  return squares / n - (sum / n) * (sum / n);
}

template <PixelLayout layout>
double make_pictures(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                     const FramePictures& out) {
  const std::uint32_t half_w = width / 2, half_h = height / 2;
  // Sized before the bands start, since they write through plain pointers that a later resize
  // could leave dangling.
  out.small_luma.resize(std::size_t{half_w} * half_h);
  out.small_picture.resize(std::size_t{half_w} * half_h * 4);
  const Band<layout> band = band_of<layout>(pixels, width, height);
  std::vector<row_workers::SharpnessRow> sharp_rows(band.sharp_end - band.sharp_first);
  const std::size_t per_band = row_workers::rows_per_worker(half_h, row_workers::row_worker_count());
  // Rounded up so a short last band is kept: 480 rows in bands of 100 make 5, the last being [400,
  // 480).
  row_workers::run_chunks((half_h + per_band - 1) / per_band, [&](std::size_t index) {
    const auto first = static_cast<std::uint32_t>(index * per_band);
    band.make(first, static_cast<std::uint32_t>(std::min<std::size_t>(first + per_band, half_h)), out, sharp_rows);
  });
  return variance_of(sharp_rows, width);
}

template <PixelLayout layout>
double sharpness(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height) {
  const Band<layout> band = band_of<layout>(pixels, width, height);
  const std::uint32_t rows = band.sharp_end - band.sharp_first;
  std::vector<row_workers::SharpnessRow> sharp_rows(rows);
  const std::size_t per_band = row_workers::rows_per_worker(rows, row_workers::row_worker_count());
  row_workers::run_chunks((rows + per_band - 1) / per_band, [&](std::size_t index) {
    // Bands here count full-size rows from sharp_first, not half-size rows from 0 as in
    // make_pictures.
    const auto first = static_cast<std::uint32_t>(band.sharp_first + index * per_band);
    band.sharpen(first, static_cast<std::uint32_t>(std::min<std::size_t>(first + per_band, band.sharp_end)),
                 sharp_rows);
  });
  return variance_of(sharp_rows, width);
}

}  // namespace

// The summed rows plus one on each side: height 960 gives 482 rows from 239, so 239 to 720. This
// must stay in step with band_of, because the scan has only these rows scaled for frames that need
// nothing but sharpness.
SourceRows sharpness_source_rows(std::uint32_t height) { return {height / 4 - 1, height / 2 + 2}; }

// `pixels` is addressed as a whole frame from row 0, but only the rows named by
// sharpness_source_rows are read, so the others need not be filled.
double frame_sharpness(std::span<const std::uint8_t> pixels, PixelLayout layout, std::uint32_t width,
                       std::uint32_t height) {
  return layout == PixelLayout::bgra ? sharpness<PixelLayout::bgra>(pixels, width, height)
                                     : sharpness<PixelLayout::rgb>(pixels, width, height);
}

double make_frame_pictures(std::span<const std::uint8_t> pixels, PixelLayout layout, std::uint32_t width,
                           std::uint32_t height, FramePictures out) {
  return layout == PixelLayout::bgra ? make_pictures<PixelLayout::bgra>(pixels, width, height, out)
                                     : make_pictures<PixelLayout::rgb>(pixels, width, height, out);
}

}  // namespace lumivora::tour
