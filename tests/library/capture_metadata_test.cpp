/*
 * Writes small JPEG and HEIC files with hand-built Exif data and reads them back through
 * read_capture_time and read_exif_capture_metadata. camera_block builds the Exif data, and photo
 * or heic_photo wraps it in a file whose path goes to both readers. The tests cover both byte
 * orders, accepted and refused date texts, the limit on how far into a file Exif is looked for,
 * and files cut short.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "exif_builder.h"
#include "fixtures.h"
#include "library/capture_metadata.h"

namespace capture_metadata_cases {

using namespace exif_test;
using namespace lumivora::library;

namespace {

// Each entry holds a tag, a type, a count and the value. Text counts include the closing NUL, so
// "Maker" has 6, but the date is written with exactly the bytes given, which lets a test leave the
// NUL out or add more. The bias of -2/3 is stored as a signed rational, hence the cast to unsigned
// bits and type 10 in place of 5.
Buffer camera_block(bool le, const std::string& datetime, std::uint16_t pointer_type = 4) {
  return tiff_block(le, {{0x010F, 2, 6, ascii("Maker")}, {0x0110, 2, 4, ascii("Cam")}},
                    {{0x9003, 2, static_cast<std::uint32_t>(datetime.size()), Buffer(datetime.begin(), datetime.end())},
                     {0x8827, 3, 1, u16(400, le)},
                     {0x920A, 5, 1, rational(35, 10, le)},
                     {0x9204, 10, 1, rational(static_cast<std::uint32_t>(-2), 3, le)},
                     {0x829D, 5, 1, rational(28, 10, le)},
                     {0x829A, 5, 1, rational(1, 250, le)},
                     {0xA403, 3, 1, u16(1, le)},
                     {0xA434, 2, 5, ascii("Lens")}},
                    pointer_type);
}

// With no padding the Exif segment is the first one handed to jpeg().
std::string photo(const Buffer& tiff, const std::string& name, std::size_t padding = 0) {
  std::vector<Buffer> segments;
  for (std::size_t left = padding; left > 0;) {  // filler APP2 segments ahead of the Exif block
    // A JPEG segment stores its length in 16 bits, so a filler has to stay below 64 KiB. Padding
    // of 614400 bytes becomes nine segments of 65000 and one of 29400.
    std::size_t n = std::min<std::size_t>(left, 65000);
    segments.push_back(segment(0xE2, Buffer(n, 0x20)));
    left -= n;
  }
  segments.push_back(segment(0xE1, exif_payload(tiff)));
  return write_temp(jpeg(segments), name);
}

}  // namespace

TEST(CaptureTime, ReadsDateTimeOriginalAsUtc) {
  struct Case {
    std::string text;
    bool le;
    std::uint16_t pointer;
    std::optional<std::int64_t> expected;
  };
  // The text must be exactly `YYYY:MM:DD HH:MM:SS`, with no NUL, one or several after it; dashes
  // or a fraction of a second give no time. The date must also exist: 29 February is refused for
  // 2023 and read for 2024.
  const std::vector<Case> cases = {
      {std::string("2024:05:01 12:30:00\0", 20), true, 4, 1'714'566'600'000},
      {std::string("2024:05:01 12:30:00\0\0\0", 23), false, 4, 1'714'566'600'000},
      {"2024-05-01 12:30:00", true, 4, std::nullopt},
      {"2024:05:01 12:30:00.5", true, 4, std::nullopt},
      {"2023:02:29 00:00:00", true, 4, std::nullopt},
      {"2024:02:29 23:59:59", true, 4, 1'709'251'199'000},
      {"2024:05:01 12:30:00", true, 3, std::nullopt},  // SHORT pointer is not enough for the time
  };
  int n = 0;
  for (const auto& c : cases) {
    auto path = photo(camera_block(c.le, c.text, c.pointer), "time" + std::to_string(n++));
    EXPECT_EQ(read_capture_time(path), c.expected) << c.text;
    ::unlink(path.c_str());
  }
}

TEST(CaptureTime, CalendarArithmetic) {
  // Times before 1970 are negative, so one second before the epoch is -1000 ms. 2000 is a leap
  // year because 400 divides it, 1900 is not, and an impossible date gives an empty result.
  EXPECT_EQ(utc_epoch_ms(1970, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(utc_epoch_ms(1969, 12, 31, 23, 59, 59), -1000);
  EXPECT_EQ(utc_epoch_ms(2000, 2, 29, 0, 0, 0), 951'782'400'000);
  EXPECT_FALSE(utc_epoch_ms(1900, 2, 29, 0, 0, 0));
  EXPECT_FALSE(utc_epoch_ms(2024, 13, 1, 0, 0, 0));
}

TEST(ExifCaptureMetadata, FillsTheTenFieldsInBothByteOrders) {
  for (bool le : {true, false}) {
    auto path = photo(camera_block(le, "2024:05:01 12:30:00"), le ? "meta-le" : "meta-be");
    const auto m = read_exif_capture_metadata(path);
    EXPECT_EQ(m.camera_make, "Maker");
    EXPECT_EQ(m.camera_model, "Cam");
    EXPECT_EQ(m.lens_model, "Lens");
    // camera_block writes no lens maker, so this field has to stay empty while the other nine are
    // filled.
    EXPECT_FALSE(m.lens_make);
    EXPECT_EQ(m.iso, 400u);
    EXPECT_DOUBLE_EQ(m.focal_length_mm.value(), 3.5);
    EXPECT_NEAR(m.exposure_bias_ev.value(), -2.0 / 3, 1e-12);
    EXPECT_DOUBLE_EQ(m.aperture_f_number.value(), 2.8);
    EXPECT_DOUBLE_EQ(m.exposure_time_seconds.value(), 0.004);
    EXPECT_EQ(m.white_balance, "manual");
    ::unlink(path.c_str());
  }
}

TEST(ExifCaptureMetadata, ShortPointerCountsAndOddValuesStayAbsent) {
  // The same SHORT pointer that read_capture_time refuses is followed here, since the ISO value
  // behind it is read, even though it is stored as a LONG. A maker of only spaces and a white
  // balance of 2 count as absent.
  auto tiff = tiff_block(true, {{0x010F, 2, 4, ascii("   ")}},
                         {{0xA403, 3, 1, u16(2, true)}, {0x8827, 4, 1, u32(100, true)}}, 3);
  auto path = photo(tiff, "short-pointer");
  const auto m = read_exif_capture_metadata(path);
  EXPECT_FALSE(m.camera_make);
  EXPECT_FALSE(m.white_balance);
  EXPECT_EQ(m.iso, 100u);
  ::unlink(path.c_str());
}

TEST(ExifCaptureMetadata, ExifBeyondTheFirst512KiBIsNotRead) {
  // 600 KiB of filler puts the Exif segment past the 512 KiB limit, so both readers find nothing.
  // A path that cannot be opened likewise gives empty fields and no error.
  auto path = photo(camera_block(true, "2024:05:01 12:30:00"), "far", 600 * 1024);
  EXPECT_FALSE(read_capture_time(path));
  EXPECT_FALSE(read_exif_capture_metadata(path).camera_make);
  ::unlink(path.c_str());
  EXPECT_FALSE(read_exif_capture_metadata("/no/such/file.jpg").iso);
}

// A HEIC photo written by libheif with its Exif item, as a phone keeps its capture details.
std::string heic_photo(const Buffer& tiff, const std::string& name) {
  // write_temp supplies the path by creating an empty file, which write_heic then fills.
  const std::string path = write_temp({}, name + ".heic");
  photo_engine_test::write_heic(path, photo_engine_test::solid(64, 48, 30, 120, 200), {}, 1, tiff);
  return path;
}

TEST(ExifCaptureMetadata, HeicPhotosAreReadAsJpegOnesAre) {
  for (bool le : {true, false}) {
    const auto path = heic_photo(camera_block(le, "2024:05:01 12:30:00"), le ? "heic-le" : "heic-be");
    EXPECT_EQ(read_capture_time(path), 1'714'566'600'000) << le;
    const auto m = read_exif_capture_metadata(path);
    EXPECT_EQ(m.camera_make, "Maker");
    EXPECT_EQ(m.iso, 400u);
    EXPECT_EQ(m.white_balance, "manual");

    // Cut anywhere, the file answers nothing rather than a wrong value or a crash.
    std::ifstream in(path, std::ios::binary);
    const Buffer full((std::istreambuf_iterator<char>(in)), {});
    // The cut stays below the full size, so each part lacks at least one byte. A part that still
    // holds the whole Exif item may give the right time, which is why the check accepts either no
    // time or the exact one.
    for (std::size_t cut = 0; cut < full.size(); cut += 13) {
      auto part = write_temp(Buffer(full.begin(), full.begin() + std::ptrdiff_t(cut)), "heic-cut");
      const auto time = read_capture_time(part);
      EXPECT_TRUE(!time || *time == 1'714'566'600'000) << cut;
      (void)read_exif_capture_metadata(part);
      ::unlink(part.c_str());
    }
    ::unlink(path.c_str());
  }
  const auto bare = heic_photo({}, "heic-bare");
  EXPECT_FALSE(read_capture_time(bare)) << "a HEIC without Exif has no capture time";
  ::unlink(bare.c_str());
}

// There is nothing to compare here: the test passes if both readers return for every length tried,
// from an empty file upwards in steps of 7 bytes.
TEST(ExifCaptureMetadata, TruncatedBlocksNeverCrash) {
  const Buffer full = jpeg({segment(0xE1, exif_payload(camera_block(false, "2024:05:01 12:30:00")))});
  for (std::size_t cut = 0; cut < full.size(); cut += 7) {
    Buffer part(full.begin(), full.begin() + cut);
    auto path = write_temp(part, "cut");
    (void)read_capture_time(path);
    (void)read_exif_capture_metadata(path);
    ::unlink(path.c_str());
  }
}

}  // namespace capture_metadata_cases
