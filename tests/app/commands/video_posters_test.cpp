// Poster frames sent by the page become a library video's thumbnail byte for
// byte, and only a sound JPEG of the video as it is now is taken.
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "catalog/lookups.h"
#include "commands/video_posters.h"
#include "commands_fixture.h"
#include "platform/uuid_text.h"

namespace video_posters_cases {

using namespace lumivora;
using commands_test::CommandsTest;
namespace fs = std::filesystem;

namespace {

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string and not a failure, so a missing file shows up as a mismatch in the comparisons below.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string base64(const std::string& bytes) {
  // The length libsodium reports includes room for a terminating zero, which is why the last
  // character is popped below. Three input bytes give a length of 5: four base64 characters and
  // the zero.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

TEST_F(CommandsTest, APosterFrameBecomesTheVideosThumbnailAsSent) {
  library_road_test::make_mp4(folder() / "walk.mp4", 64, 32);
  const std::string video = import("walk.mp4");
  const std::string photo = add_jpeg("pano.jpg");
  const std::string fingerprint = catalog::get_photo(catalog(), video)->fingerprint;
  // Leaves a grey JPEG in the temporary folder and answers its encoded bytes, so a test can
  // compare files and not decoded pixels.
  auto picture = [&](const std::string& name, std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    photo_engine_test::write_jpeg(dir.file(name), photo_engine_test::solid(w, h, shade, shade, shade));
    return file_bytes(dir.file(name));
  };
  const std::string poster = picture("poster.jpg", 320, 160, 80);
  photo_engine_test::write_png(dir.file("poster.png"), photo_engine_test::solid(8, 8, 1, 1, 1));

  // Each row is expected to be refused with its own text. The photo row carries the video's
  // fingerprint and still gets the answer about its kind, so the kind has to be judged before the
  // fingerprint. A name that is no catalog id and a fresh uuid are told apart by their errors.
  struct Case {
    std::string id, fingerprint, jpeg, error;
  } cases[] = {
      {"walk.mp4", fingerprint, base64(poster), "The video is unavailable"},
      {video, fingerprint, base64(poster) + "\n", "The thumbnail is not a JPEG picture"},
      {video, fingerprint, base64(file_bytes(dir.file("poster.png"))), "The thumbnail is not a JPEG picture"},
      {video, fingerprint, base64(poster.substr(0, 3)), "The thumbnail is not a JPEG picture"},
      {video, fingerprint, base64(picture("wide.jpg", 2049, 8, 9)), "The thumbnail is too large"},
      {photo, fingerprint, base64(poster), "This item is not a video"},
      {video, fingerprint + "0", base64(poster), "The video changed since its thumbnail was taken"},
      {platform::new_uuid(), fingerprint, base64(poster), "The selected photo no longer exists in the catalog"},
  };
  for (const auto& c : cases) {
    auto answer = commands::library_video_thumbnail_save(host(), state, c.id, c.fingerprint, c.jpeg);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }

  // The answer is JSON text, hence the quotes inside the string. The version part is the first 16
  // characters of the fingerprint followed by "-t"; nothing of the picture goes into it, so the
  // second save below expects this same URL.
  const std::string url =
      "\"http://lumivora-photo.localhost/thumbnail/" + video + "?v=" + fingerprint.substr(0, 16) + "-t\"";
  EXPECT_EQ(
      commands::AnswerText(commands::library_video_thumbnail_save(host(), state, video, fingerprint, base64(poster)))
          .value_or(""),
      url);
  auto stored = catalog::resolve_photo_asset(catalog(), video, "thumbnail");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(file_bytes(*stored), poster) << "stored as received";

  // A second, different picture is accepted without an error, yet the file at the path resolved
  // earlier must still hold the first one.
  const std::string other = picture("other.jpg", 64, 32, 200);
  EXPECT_EQ(
      commands::AnswerText(commands::library_video_thumbnail_save(host(), state, video, fingerprint, base64(other)))
          .value_or(""),
      url);
  EXPECT_EQ(file_bytes(*stored), poster) << "the first poster of a fingerprint stays";
}

}  // namespace video_posters_cases
