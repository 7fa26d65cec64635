// The session-free steps of saving an edit asset: PNG and data-URL checks,
// the display name, the staged write and the two texts of a removal operation.
#include "photo_edit_assets/asset_files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "composition_fixture.h"
#include "json/time_text.h"
#include "platform/text_encoding.h"
#include "models/spatial_operations.h"

namespace lumivora::photo_edit_assets::asset_files_cases {
namespace {

using namespace composition_test;

// value() makes an encoding failure end the test instead of handing on an empty picture.
std::vector<std::uint8_t> png_of(const RgbaImage& image) { return photo_composition::encode_rgba_png(image).value(); }

// Keeps the base64 padding, which the strict parser under test insists on.
std::string data_url(const std::vector<std::uint8_t>& bytes) {
  return std::string(kPngDataUrlPrefix) + platform::base64_standard(bytes);
}

// Reads in binary so that the bytes compare exactly. A file that can't be opened comes back as an
// empty vector.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EditAssetFileName, DisplayNameRule) {
  // A lower-case .png ending is set aside and put back, and what remains is cleaned. Slashes,
  // colons and tabs become dashes, and dashes, dots and spaces at the ends go: "-note-.png  "
  // becomes "note.png". If nothing is left, as with "..png", the name is "Edit asset". The stem is
  // cut at 120 characters.
  const std::pair<std::string, std::string> cases[] = {
      {"Quick Remove patch.png", "Quick Remove patch.png"},
      {"a/b:c.png", "a-b-c.png"},
      {"photo.PNG", "photo.PNG.png"},
      {"..png", "Edit asset.png"},
      {"  ", "Edit asset.png"},
      {"-note-.png  ", "note.png"},
      {"tab\there.png", "tab-here.png"},
      {std::string(200, 'x') + ".png", std::string(120, 'x') + ".png"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(asset_file_name(name), shown) << name;
}

TEST(EditAssetPng, ChecksSizeHeaderPixelsAndData) {
  const std::vector<std::uint8_t> one = png_of(solid(1, 1, 1, 2, 3));
  auto ok = check_png_asset(one);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->width, 1u);

  std::vector<std::uint8_t> truncated = png_of(solid(64, 64, 9, 9, 9));
  // Cutting 20 bytes takes the closing 12-byte IEND chunk and the 8 bytes before it. The header
  // stays intact, so reading the size alone would not reveal the damage.
  truncated.resize(truncated.size() - 20);
  photo_engine_test::TempDir dir;
  photo_engine_test::write_jpeg(dir.file("a.jpg"), photo_engine_test::solid(4, 4, 1, 2, 3));
  // The order of the checks shows here. Too many zero bytes are no PNG either, yet the size text
  // wins, and files with nothing but a header fail on their dimensions, before their pixels are
  // decoded. Empty input shares the size text.
  const std::pair<std::vector<std::uint8_t>, std::string_view> refused[] = {
      {{}, kAssetTooLarge},
      {std::vector<std::uint8_t>(kMaxAssetBytes + 1, 0), kAssetTooLarge},
      {file_bytes(dir.file("a.jpg")), kAssetNotPng},
      {truncated, kAssetNotPng},
      {header_only_png(8193, 8192), kAssetDimensions},
      {header_only_png(0, 10), kAssetDimensions},
      {header_only_png(10, 0), kAssetDimensions},
  };
  for (const auto& [bytes, text] : refused) {
    auto result = check_png_asset(bytes);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
  }
}

TEST(EditAssetPng, DataUrlsAreStrictAndNormalisedToRgba) {
  GreyImage grey_picture = grey(3, 2, 77);
  const auto grey_png = photo_composition::encode_grey_png(grey_picture).value();
  auto normalised = png_from_data_url(data_url(grey_png));
  ASSERT_TRUE(normalised) << normalised.error();
  // Index 25 follows the 8-byte signature, 4 bytes each of chunk length, chunk type, width and
  // height, and 1 byte of bit depth.
  EXPECT_EQ((*normalised)[25], 6) << "IHDR colour type 6: 8-bit RGBA";
  auto decoded = photo_composition::decode_png_rgba(*normalised);
  ASSERT_TRUE(decoded);
  // The grey level is copied into the colour channels, and the missing alpha becomes fully opaque.
  EXPECT_EQ(decoded->pixels[0], 77);
  EXPECT_EQ(decoded->pixels[3], 255);

  const std::string good = platform::base64_standard(png_of(solid(2, 2, 5, 5, 5)));
  // This differs from the good text only if that text ends in padding, which requires a PNG whose
  // byte count is not a multiple of three.
  std::string unpadded = good;
  while (unpadded.back() == '=') unpadded.pop_back();
  // Six bytes encode to eight characters without padding, so this is valid base64 and gets as far
  // as the PNG check.
  const std::string jpeg = platform::base64_standard(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2});
  const std::string prefix_error = "Generated edit assets must be PNG data URLs";
  const std::string base64_error = "The generated edit asset is not valid base64";
  // Faults are met in the order of parsing: the exact, case-sensitive prefix, then the base64,
  // then the picture. The overlong text is all valid characters but no PNG, and is still refused
  // for its size.
  const std::pair<std::string, std::string> refused[] = {
      {"data:image/PNG;base64," + good, prefix_error},
      {"data:image/png," + good, prefix_error},
      {std::string(kPngDataUrlPrefix) + unpadded, base64_error},
      {std::string(kPngDataUrlPrefix) + good.substr(0, 8) + " " + good.substr(8), base64_error},
      {std::string(kPngDataUrlPrefix) + "QR==", base64_error},  // stray bits in the last character
      {std::string(kPngDataUrlPrefix) + jpeg, "The generated edit asset is not a valid PNG"},
      {data_url(header_only_png(0, 10)), std::string(kAssetDimensions)},
      {data_url(header_only_png(8193, 8192)), std::string(kAssetDimensions)},
      {std::string(kPngDataUrlPrefix) + std::string(kMaxDataUrlBase64 + 1, 'A'),
       "The generated edit asset is larger than 32 MB"},
  };
  for (const auto& [url, text] : refused) {
    auto result = png_from_data_url(url);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), text);
  }
}

TEST(EditAssetWrite, WholeFileAppearsAndNoStagingFileStays) {
  photo_engine_test::TempDir dir;
  const std::vector<std::uint8_t> bytes = png_of(solid(4, 4, 1, 2, 3));
  const auto destination = dir.file(stored_asset_name(sha256_hex(bytes), "0b8f5c1e-6d2a-4f4e-9a57-3c1f0d9e2a11"));
  ASSERT_TRUE(write_asset_file(destination, bytes));
  EXPECT_EQ(file_bytes(destination), bytes);
  // The name is 24 characters of the digest, a separator, the 36-character UUID and ".png", 65 in
  // all.
  EXPECT_EQ(destination.filename().string().size(), 24u + 1 + 36 + 4);
  // The parent folder doesn't exist and the write does not create it; the caller gets the system's
  // own error text.
  auto missing_folder = write_asset_file(dir.file("gone") / "x.png", bytes);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), "No such file or directory");
  // Counted after both the successful and the failed write, so a leftover from either would raise
  // the number above 1.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.file(""))) ++entries;
  EXPECT_EQ(entries, 1u) << "only the stored file: no staging file is left";
}

TEST(EditAssetTexts, OperationHashAndTime) {
  // The hash covers the exact JSON bytes, so added whitespace or a line break would change it and
  // break the chain of parent hashes.
  EXPECT_EQ(json_sha256_hex(std::vector<models::PhotoSpatialOperation>{}),
            "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945")
      << "the first removal's parent hash is the SHA-256 of []";
  const std::string now = now_rfc3339();
  EXPECT_EQ(now.back(), 'Z');
  auto parsed = json::unix_ms_from_rfc3339(now);
  ASSERT_TRUE(parsed) << now;
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The clock is read after the stamp, so the difference is the time spent in between plus any
  // fraction lost in the text. A minute leaves room for a slow machine, while a stamp an hour
  // behind UTC would fail.
  EXPECT_LE(wall - *parsed, 60'000);
}

}  // namespace
}  // namespace lumivora::photo_edit_assets::asset_files_cases
