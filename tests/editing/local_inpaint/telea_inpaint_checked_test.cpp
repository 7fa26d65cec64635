// The checked Telea call: its input checks, the all-clear mask shortcut and
// the cancellation asked before and after the native call.
#include "local_inpaint/telea_inpaint_checked.h"

#include <gtest/gtest.h>

namespace lumivora::local_inpaint::telea_inpaint_checked_cases {
namespace {

using photo_composition::GreyImage;
using photo_composition::RgbaImage;

// Opaque greys from 90 to 96 in a repeating run of seven: varied enough for a shifted copy to
// show, and narrow enough that a filled pixel must come out close to 90.
RgbaImage grey_image(std::uint32_t w, std::uint32_t h) {
  RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = static_cast<std::uint8_t>(90 + (i / 4) % 7);
    image.pixels[i + 3] = 255;
  }
  return image;
}

// Answers from a script, one per question, and counts the questions.
struct ScriptedProbe {
  std::vector<bool> answers;
  // Goes on counting after the script has run out, so a test can tell how many questions were
  // asked in total.
  std::size_t asked = 0;
  CancelProbe probe() {
    // The probe holds a pointer to this object, which must therefore outlive it and stay in place.
    // Past the end of the script the answer is false, meaning carry on.
    return [this] { return asked < answers.size() ? answers[asked++] : (++asked, false); };
  }
};

TEST(TeleaInpaintChecked, RefusesMismatchedSizesThenBadRadiiInThatOrder) {
  ScriptedProbe never;
  // Radius 0 is wrong as well, so the message shows which of the two checks comes first.
  auto mismatch = telea_inpaint_checked(grey_image(100, 50), GreyImage(100, 49), 0, never.probe());
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(quick_remove_error_message(mismatch.error()),
            "Image dimensions 100x50 do not match mask dimensions 100x49");
  // The values just outside both ends of the range, and a negative one; the sizes match, so the
  // radius alone is refused.
  for (int radius : {0, 33, -1}) {
    auto refused = telea_inpaint_checked(grey_image(8, 8), GreyImage(8, 8), radius, never.probe());
    ASSERT_FALSE(refused) << radius;
    EXPECT_EQ(quick_remove_error_message(refused.error()),
              "Invalid Quick Remove configuration: OpenCV Telea radius must be between 1 and 32 pixels");
  }
  EXPECT_EQ(never.asked, 0u) << "the checks come before the first cancellation question";
}

TEST(TeleaInpaintChecked, ClearMaskGivesACopyWithoutTheNativeCall) {
  ScriptedProbe probe;
  const RgbaImage image = grey_image(16, 16);
  // 1 and 32 are the ends of the accepted range. One probe serves both calls, so a second question
  // in each would bring the count below to 4.
  for (int radius : {1, 32}) {
    auto copy = telea_inpaint_checked(image, GreyImage(16, 16), radius, probe.probe());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->pixels, image.pixels);
  }
  EXPECT_EQ(probe.asked, 2u) << "asked once per call, never after";
}

TEST(TeleaInpaintChecked, CancellationBeforeOrAfterTheNativeCallWins) {
  GreyImage mask(16, 16);
  // A single masked pixel is enough to leave the shortcut and reach the native call.
  mask.at(8, 8) = 255;
  ScriptedProbe before{{true}};
  EXPECT_EQ(telea_inpaint_checked(grey_image(16, 16), mask, 5, before.probe()).error().kind,
            QuickRemoveErrorKind::Cancelled);
  // The first answer lets the native call run and the second cancels, so a finished result is
  // dropped in favour of the error.
  ScriptedProbe after{{false, true}};
  EXPECT_EQ(telea_inpaint_checked(grey_image(16, 16), mask, 5, after.probe()).error().kind,
            QuickRemoveErrorKind::Cancelled);
  EXPECT_EQ(after.asked, 2u);

  ScriptedProbe clear;
  RgbaImage image = grey_image(16, 16);
  // Pixel (8, 8) is number 136, whose grey was 90 + 136 % 7 = 93. Its neighbours lie between 90
  // and 96, so a fill taken from them stays well under 120.
  image.pixels[(8 * 16 + 8) * 4] = 255;  // a red speck under the mask
  auto filled = telea_inpaint_checked(image, mask, 5, clear.probe());
  ASSERT_TRUE(filled);
  EXPECT_LT(filled->pixels[(8 * 16 + 8) * 4], 120) << "the speck is painted over";
  EXPECT_EQ(clear.asked, 2u);
}

}  // namespace
}  // namespace lumivora::local_inpaint::telea_inpaint_checked_cases
