// The flat inpainting entry point: argument statuses, the error buffer, and
// what it writes into masked and unmasked pixels.
#include "inpaint/telea_inpaint.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace telea_inpaint_cases {

namespace {

// Side of the square test image, in pixels.
constexpr uint32_t kSide = 32;

// Buffers for one call: four bytes per pixel in the images, one in the mask. The error text starts
// zeroed, so a call that writes no message leaves an empty string.
struct Fixture {
  std::vector<uint8_t> image = std::vector<uint8_t>(kSide * kSide * 4);
  std::vector<uint8_t> mask = std::vector<uint8_t>(kSide * kSide, 0);
  std::vector<uint8_t> out = std::vector<uint8_t>(kSide * kSide * 4, 0);
  std::array<char, 256> error{};
};

// A soft horizontal gradient with a red square in the middle (the "object"),
// the square covered by the mask with `mask_value`.
Fixture object_on_gradient(uint8_t mask_value, uint8_t object_alpha) {
  Fixture f;
  for (uint32_t y = 0; y < kSide; ++y) {
    for (uint32_t x = 0; x < kSide; ++x) {
      uint8_t* p = f.image.data() + (y * kSide + x) * 4;
      // The object is 8 x 8 pixels, columns and rows 12 to 19, with 12 pixels of background on
      // each side.
      const bool object = x >= 12 && x < 20 && y >= 12 && y < 20;
      p[0] = object ? 250 : static_cast<uint8_t>(40 + x * 2);
      p[1] = object ? 10 : 120;
      p[2] = object ? 10 : static_cast<uint8_t>(200 - y * 2);
      p[3] = object ? object_alpha : 255;
      if (object) f.mask[y * kSide + x] = mask_value;
    }
  }
  return f;
}

// Passes the fixture's own buffers; results land in its `out` and `error`.
int32_t call(Fixture& f, float radius, uint32_t width = kSide, uint32_t height = kSide) {
  return native_telea_inpaint(f.image.data(), f.mask.data(), width, height, radius, f.out.data(), f.error.data(),
                              f.error.size());
}

TEST(NativeTeleaInpaint, RefusesBadArgumentsBeforeTouchingOpenCv) {
  struct Case {
    const char* name;
    bool null_output;
    uint32_t width, height;
    float radius;
    int32_t status;
  };
  // NaN compares false with every number, so a check written only as "too small or too large"
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first row is wrong in two ways and so fixes the order: the null check, status 1, comes
  // before the dimension check, status 2. 2147483648 is one more than a signed 32-bit integer can
  // hold.
  const Case cases[] = {
      {"null output beats bad dimensions", true, 0, 0, 5, 1},
      {"zero width", false, 0, kSide, 5, 2},
      {"zero height", false, kSide, 0, 5, 2},
      {"width above 2^31-1", false, 2147483648u, 1, 5, 2},
      {"radius zero", false, kSide, kSide, 0, 2},
      {"negative radius", false, kSide, kSide, -1, 2},
      {"radius NaN", false, kSide, kSide, nan, 2},
      {"radius just above 32", false, kSide, kSide, 32.0001f, 2},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's message from satisfying the next.
    Fixture f = object_on_gradient(255, 255);
    const int32_t status = native_telea_inpaint(f.image.data(), f.mask.data(), c.width, c.height, c.radius,
                                                c.null_output ? nullptr : f.out.data(), f.error.data(), f.error.size());
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_STREQ(f.error.data(), c.status == 1 ? "OpenCV received a null image buffer"
                                               : "OpenCV received invalid image dimensions or radius")
        << c.name;
  }
}

TEST(NativeTeleaInpaint, ErrorBufferIsTruncatedAndTerminatedWithinItsLength) {
  Fixture f = object_on_gradient(255, 255);
  std::array<char, 8> buffer;
  // The filler makes bytes the call left alone visible.
  buffer.fill('x');
  EXPECT_EQ(native_telea_inpaint(f.image.data(), f.mask.data(), 0, 1, 5, f.out.data(), buffer.data(), 0), 2);
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "xxxxxxxx") << "length 0 writes nothing";
  EXPECT_EQ(native_telea_inpaint(f.image.data(), f.mask.data(), 0, 1, 5, f.out.data(), buffer.data(), 1), 2);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x') << "length 1 holds only the terminator";
  EXPECT_EQ(native_telea_inpaint(f.image.data(), f.mask.data(), 0, 1, 5, f.out.data(), buffer.data(), 8), 2);
  // Eight bytes hold seven characters, the space included, and the terminator.
  EXPECT_STREQ(buffer.data(), "OpenCV ");
  // A null buffer is accepted even with a non-zero length, and the status is still returned.
  EXPECT_EQ(native_telea_inpaint(f.image.data(), f.mask.data(), 0, 1, 5, f.out.data(), nullptr, 64), 2);
}

TEST(NativeTeleaInpaint, FillsMaskedColourFromSurroundingsAndKeepsEverythingElse) {
  // Mask value 1 marks pixels as much as 255 does; the object is half transparent.
  Fixture f = object_on_gradient(1, 128);
  // Copied before the call, so the comparison below does not depend on the input buffer staying
  // unchanged.
  const std::vector<uint8_t> before = f.image;
  // 32 is the largest radius accepted; the refusal cases above start just beyond it.
  ASSERT_EQ(call(f, 32), 0) << f.error.data();
  EXPECT_EQ(f.error[0], '\0') << "success leaves the error buffer alone";
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    const uint8_t* in = before.data() + i * 4;
    const uint8_t* out = f.out.data() + i * 4;
    if (f.mask[i] == 0) {
      // Compares alpha as well as colour.
      ASSERT_EQ(std::memcmp(in, out, 4), 0) << "unmasked pixel " << i << " changed";
      continue;
    }
    EXPECT_EQ(out[3], 128) << "masked pixel keeps its alpha";
    // The three limits separate object from background. The background has red 40 to 102, green
    // 120 and blue 138 to 200, while the object is 250, 10, 10.
    EXPECT_LT(out[0], 130) << "no red object left at " << i;
    EXPECT_GT(out[1], 90) << "green comes from the background at " << i;
    EXPECT_GT(out[2], 120) << "blue comes from the background at " << i;
  }
}

TEST(NativeTeleaInpaint, TransparentMaskedPixelsStayTransparent) {
  // With alpha 0 inside the mask and 255 around it, any blending of alpha from the surroundings
  // would show as a non-zero value.
  Fixture f = object_on_gradient(255, 0);
  ASSERT_EQ(call(f, 5), 0) << f.error.data();
  for (uint32_t i = 0; i < kSide * kSide; ++i) {
    EXPECT_EQ(f.out[i * 4 + 3], f.mask[i] ? 0 : 255) << i;
  }
}

}  // namespace

}  // namespace telea_inpaint_cases
