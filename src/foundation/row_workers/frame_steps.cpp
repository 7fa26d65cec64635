/*
 * Turns raw picture bytes into luma planes, per-row sharpness sums, half-size pictures and packed
 * R, G, B images. Each function allocates its whole output first, then passes run_rows_in_parallel
 * a step that writes one output row and only reads the source, so rows can be filled in any order.
 * A plane from luma_rows has the layout that sharpness_rows and halve_luma_rows read, and a halved
 * plane can go back into either. Width and height alone drive the source indexing, so spans must
 * really hold that many pixels.
 */
#include "row_workers/frame_steps.h"

#include "row_workers/row_parallel.h"

namespace lumivora::row_workers {
namespace {

// Byte positions inside one pixel. Green is byte 1 in both layouts, so it has no field and the
// loops use 1 directly.
struct Offsets {
  std::size_t bpp, red, blue;
};

Offsets offsets_of(PixelLayout layout) { return layout == PixelLayout::bgra ? Offsets{4, 2, 0} : Offsets{3, 0, 2}; }

// The result is at least 1 even for zero rows, so a chunk is empty only when a row has no
// elements, and no step is then called.
std::size_t per_worker(std::size_t rows, unsigned workers) {
  return rows_per_worker(rows, workers == 0 ? row_worker_count() : workers);
}

}  // namespace

std::vector<float> luma_rows(std::span<const std::uint8_t> source, PixelLayout layout, std::uint32_t width,
                             std::uint32_t height, unsigned workers) {
  const Offsets o = offsets_of(layout);
  std::vector<float> out(std::size_t{width} * height);
  const std::size_t row_bytes = std::size_t{width} * o.bpp;
  run_rows_in_parallel(std::span<float>(out), width, per_worker(height, workers),
                       [&](std::span<float> row, std::size_t y) {
                         const std::uint8_t* s = source.data() + y * row_bytes;
                         // The parentheses fix the order of the float additions. Float addition is
                         // not associative, so regrouping could change the last bit of a value and
                         // of all that is computed from it.
                         for (std::size_t i = 0; i < row.size(); ++i, s += o.bpp)
                           row[i] = 0.299f * float(s[o.red]) + (0.587f * float(s[1]) + 0.114f * float(s[o.blue]));
                       });
  return out;
}

// Each record is an output row of length 1, so one step call covers one luma row. The sums stay
// separate per row and can be added over any set of rows afterwards.
std::vector<SharpnessRow> sharpness_rows(std::span<const float> luma, std::uint32_t width, std::uint32_t first_row,
                                         std::uint32_t rows, unsigned workers) {
  std::vector<SharpnessRow> out(rows);
  run_rows_in_parallel(std::span<SharpnessRow>(out), 1, per_worker(rows, workers),
                       [&](std::span<SharpnessRow> record, std::size_t band_row) {
                         // band_row counts from 0 inside the band. With first_row 1 and rows 3, y
                         // runs from 1 to 3 and luma rows 0 to 4 are read; with first_row 0, y - 1
                         // would wrap.
                         const std::size_t y = first_row + band_row;
                         const float* above = luma.data() + (y - 1) * width;
                         const float* line = above + width;
                         const float* below = line + width;
                         SharpnessRow r;
                         for (std::size_t x = 1; x + 1 < width; ++x) {
                           const float l = 4.0f * line[x] - line[x - 1] - line[x + 1] - above[x] - below[x];
                           // Widened before squaring, so the square is exact in double and only
                           // the additions round.
                           const double wide = l;
                           r.sum += wide;
                           r.sum_of_squares += wide * wide;
                         }
                         // Matches the columns the loop visits: width 5 gives 3. The test keeps
                         // widths 0 and 1 from wrapping to a huge count.
                         r.count = width >= 2 ? width - 2 : 0;
                         record[0] = r;
                       });
  return out;
}

std::vector<float> halve_luma_rows(std::span<const float> luma, std::uint32_t width, std::uint32_t height,
                                   unsigned workers) {
  const std::uint32_t w = width / 2, h = height / 2;
  std::vector<float> out(std::size_t{w} * h);
  run_rows_in_parallel(std::span<float>(out), w, per_worker(h, workers), [&](std::span<float> row, std::size_t y) {
    // Advances by the full source width, not 2 * w: with width 5, column 4 goes unread but still
    // has to be stepped over.
    const float* top = luma.data() + 2 * y * width;
    const float* bottom = top + width;
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = (top[2 * i] + top[2 * i + 1] + bottom[2 * i] + bottom[2 * i + 1]) * 0.25f;
  });
  return out;
}

std::vector<std::uint8_t> halve_picture_rows(std::span<const std::uint8_t> source, PixelLayout layout,
                                             std::uint32_t width, std::uint32_t height, unsigned workers) {
  const Offsets o = offsets_of(layout);
  const std::uint32_t w = width / 2, h = height / 2;
  const std::size_t row_bytes = std::size_t{width} * o.bpp;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  run_rows_in_parallel(std::span<std::uint8_t>(out), std::size_t{w} * 4, per_worker(h, workers),
                       [&](std::span<std::uint8_t> row, std::size_t y) {
                         const std::uint8_t* top = source.data() + 2 * y * row_bytes;
                         const std::uint8_t* bottom = top + row_bytes;
                         // Source offsets in output order, so loop channel c lands in byte c of
                         // the output pixel for either layout.
                         const std::size_t channel[3] = {o.blue, 1, o.red};
                         for (std::size_t i = 0; i < w; ++i) {
                           const std::size_t a = 2 * i * o.bpp, b = a + o.bpp;
                           for (int c = 0; c < 3; ++c) {
                             const std::size_t k = channel[c];
                             // The sum is at most 1020 and the shift drops the remainder: 10, 11,
                             // 11 and 11 give 43 >> 2 = 10.
                             row[i * 4 + c] = static_cast<std::uint8_t>(
                                 (unsigned{top[a + k]} + bottom[a + k] + top[b + k] + bottom[b + k]) >> 2);
                           }
                           row[i * 4 + 3] = 255;
                         }
                       });
  return out;
}

RgbImage bgra_to_rgb_rows(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                          unsigned workers) {
  RgbImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  run_rows_in_parallel(std::span<std::uint8_t>(out.pixels), std::size_t{width} * 3, per_worker(height, workers),
                       [&](std::span<std::uint8_t> row, std::size_t y) {
                         const std::uint8_t* s = source.data() + y * width * 4;
                         for (std::size_t x = 0; x < width; ++x, s += 4) {
                           row[x * 3] = s[2];
                           row[x * 3 + 1] = s[1];
                           row[x * 3 + 2] = s[0];
                         }
                       });
  return out;
}

RgbImage join_lens_frames(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                          std::uint32_t lens_size, unsigned workers) {
  const std::size_t w = lens_size;
  RgbImage out{2 * lens_size, lens_size, std::vector<std::uint8_t>(w * w * 6)};
  run_rows_in_parallel(std::span<std::uint8_t>(out.pixels), w * 6, per_worker(w, workers),
                       [&](std::span<std::uint8_t> row, std::size_t y) {
                         for (int lens = 0; lens < 2; ++lens) {
                           const std::uint8_t* s = (lens == 0 ? first : second).data() + y * w * 4;
                           // The second lens starts halfway along the output row: with w = 4, at
                           // byte 12 of 24.
                           std::uint8_t* d = row.data() + lens * w * 3;
                           for (std::size_t x = 0; x < w; ++x, s += 4, d += 3) {
                             d[0] = s[2];
                             d[1] = s[1];
                             d[2] = s[0];
                           }
                         }
                       });
  return out;
}

// Each output pixel is the plain mean of a block of whole source pixels, with no fractional edge
// weights. When enlarging, blocks shrink to one pixel and source pixels repeat.
RgbImage resample_rgba_rows(std::span<const std::uint8_t> source, std::uint32_t width, std::uint32_t height,
                            bool source_is_rgb, std::uint32_t out_width, std::uint32_t out_height, unsigned workers) {
  RgbImage out{out_width, out_height, std::vector<std::uint8_t>(std::size_t{out_width} * out_height * 3)};
  // Must come before the divisions by out_width and out_height.
  if (out_width == 0 || out_height == 0) return out;
  const Offsets o = offsets_of(source_is_rgb ? PixelLayout::rgb : PixelLayout::bgra);
  // Column ranges are the same for every row: computed once.
  std::vector<std::uint64_t> x0(out_width), x1(out_width);
  for (std::uint64_t i = 0; i < out_width; ++i) {
    // i is 64-bit, so the product does not wrap at 32 bits. Width 5 to 2 gives the half-open
    // ranges 0 to 2 and 2 to 5.
    x0[i] = width * i / out_width;
    // x0 + 1 keeps a block from being empty when enlarging: for 2 columns to 4, the first end
    // would be 0 and is raised to 1.
    x1[i] = std::min<std::uint64_t>(width, std::max<std::uint64_t>(width * (i + 1) / out_width, x0[i] + 1));
  }
  const std::size_t row_bytes = std::size_t{width} * o.bpp;
  run_rows_in_parallel(std::span<std::uint8_t>(out.pixels), std::size_t{out_width} * 3,
                       rows_per_worker(out_height, workers == 0 ? row_worker_count() : workers),
                       [&](std::span<std::uint8_t> row, std::size_t y) {
                         const std::uint64_t Y = y;
                         const std::uint64_t y0 = height * Y / out_height;
                         const std::uint64_t y1 = std::min<std::uint64_t>(
                             height, std::max<std::uint64_t>(height * (Y + 1) / out_height, y0 + 1));
                         // Happens only when height is 0; the row keeps its initial zeros.
                         if (y0 >= y1) return;
                         for (std::size_t i = 0; i < out_width; ++i) {
                           std::uint64_t r = 0, g = 0, b = 0;
                           for (std::uint64_t sy = y0; sy < y1; ++sy) {
                             const std::uint8_t* s = source.data() + sy * row_bytes + x0[i] * o.bpp;
                             for (std::uint64_t sx = x0[i]; sx < x1[i]; ++sx, s += o.bpp) {
                               r += s[o.red];
                               g += s[1];
                               b += s[o.blue];
                             }
                           }
                           std::uint64_t count = (y1 - y0) * (x1[i] - x0[i]);
                           // A zero count means width is 0; the sums are 0 too, so the pixel comes
                           // out black instead of dividing by zero.
                           if (count == 0) count = 1;
                           row[i * 3] = static_cast<std::uint8_t>(r / count);
                           row[i * 3 + 1] = static_cast<std::uint8_t>(g / count);
                           row[i * 3 + 2] = static_cast<std::uint8_t>(b / count);
                         }
                       });
  return out;
}

}  // namespace lumivora::row_workers
