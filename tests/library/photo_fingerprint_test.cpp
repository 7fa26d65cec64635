/*
 * Checks that a photo's fingerprint depends on its file stamp and not on its contents. A fixed
 * stamp pins the exact hash, and real files in a temporary folder show what keeps or changes it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "library/photo_fingerprint.h"

namespace photo_fingerprint_cases {

using namespace lumivora::library;
namespace fs = std::filesystem;

TEST(PhotoFingerprint, HashesTheFourFieldsLittleEndian) {
  // Another field order, width or byte order would give a different digest, and fingerprints
  // already stored would stop matching.
  EXPECT_EQ(photo_fingerprint({1000, 1'700'000'000'000, 4660, 42}),
            "0ea444d60b0926da7fb003934716bae570bd29eca438adeb5635b3575707c37c");
}

TEST(PhotoFileStamp, FollowsTheFileAndChangesWhenItIsTouched) {
  auto dir = fs::temp_directory_path() / ("lumivora-stamp-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "a.jpg") << "same";
  std::ofstream(dir / "b.jpg") << "same";
  auto a = read_photo_file_stamp(dir / "a.jpg").value();
  EXPECT_EQ(a.size_bytes, 4u);
  EXPECT_NE(a.inode, 0u);
  // Both files hold the same four bytes, so the difference must come from the stamp.
  EXPECT_NE(photo_fingerprint(a), photo_fingerprint(read_photo_file_stamp(dir / "b.jpg").value()));

  fs::rename(dir / "a.jpg", dir / "renamed.jpg");
  EXPECT_EQ(photo_fingerprint(read_photo_file_stamp(dir / "renamed.jpg").value()), photo_fingerprint(a));

  // UTIME_OMIT leaves the access time alone. The modification time goes to one day before 1970,
  // which the stamp reports as 0 and not as a negative number.
  struct timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "renamed.jpg").c_str(), times, 0), 0);
  auto old = read_photo_file_stamp(dir / "renamed.jpg").value();
  EXPECT_EQ(old.modified_at_ms, 0);
  EXPECT_NE(photo_fingerprint(old), photo_fingerprint(a));

  EXPECT_EQ(read_photo_file_stamp(dir).error(), "The selected photo is unavailable");
  EXPECT_FALSE(read_photo_file_stamp(dir / "missing.jpg").has_value());
  fs::remove_all(dir);
}

}  // namespace photo_fingerprint_cases
