// The row passes of the CPU adjustment path, 8 to 48 pixels at a time. Every
// lane goes through the IEEE operations of adjust_pixel in its order, so a
// row gives the bytes of the formula one pixel at a time.
#pragma once

#include <cstdint>

#include "photo_engine/adjustments.h"

namespace lumivora::photo_engine {

// Steps worth skipping when their coefficients leave every value exactly as
// it is: x + 0, (x - 0) / 1, y + (x - y) * 1 and the definition term at 0.
struct ActiveSteps {
  bool tone = false, black_point = false, vibrance = false, definition = false;
  // Every x - P the black point divides stays zero or within 2^-100 .. 2^100
  // in size, where a remainder-corrected product gives the division's bytes.
  bool black_point_in_range = false;
};
ActiveSteps active_steps(const RenderConstants& k);

// Definition's inputs for one row: the row's source luminance and, for
// k = 1..radius, the rows k above and below (unused when the step is off).
struct DefinitionRows {
  const float* row = nullptr;
  const float* const* up = nullptr;
  const float* const* down = nullptr;
  std::uint32_t width = 0, radius = 0;
};

// A row of RGBA bytes of the same width and where its source luminance goes.
struct LumaRow {
  const std::uint8_t* rgba = nullptr;
  float* out = nullptr;
};

// The source luminance of a row of RGBA bytes: luminance(byte / 255, ...).
void luma_row(const std::uint8_t* rgba, std::uint32_t width, float* out, RowLanes lanes);

// Steps 1 to 9 and the quantisation over one row in place; alpha is kept.
// The luminance of `measured` (when given) is taken in the same pass: its
// short chains fill the gaps the long chain of each pixel leaves.
void adjust_row(std::uint8_t* rgba, std::uint32_t width, const RenderConstants& k, const ActiveSteps& steps,
                const DefinitionRows& definition, RowLanes lanes, LumaRow measured = {});

}  // namespace lumivora::photo_engine
