// The scan of rendered walk-through clips: the camera's turns and travel come
// back from the frames, its stages give the motions of one serial flow chain,
// progress fills nine tenths, and bad recordings, a cancel and a missing second
// lens end the scan with their messages.
#include "tour/camera_motion_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "frame_motion/frame_motion.h"
#include "row_workers/frame_steps.h"
#include "tour/frame_pictures.h"
#include "tour/scene_pick.h"
#include "tour_motion/spherical_flow.h"
#include "video/native_video.h"
#include "walk_clip.h"

namespace lumivora::tour::camera_motion_scan_cases {
namespace {
namespace fs = std::filesystem;
using testing::Stretch;

// The process id keeps test programs running side by side apart. Tests within one process share
// the path, so each relies on the destructor of the one before to start with an empty folder.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("tour-scan-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// Turn left, walk forward, turn back: the known path of the clip.
const std::vector<Stretch> kPath = {{1.0, 30, 0}, {2.0, 0, 0.75}, {1.0, -30, 0}};

TEST(CameraMotionScan, RecoversTheTurnsAndTheWalkOfARenderedClip) {
  Folder dir;
  const auto clip = testing::render_walk_clip(dir.path / "walk.mp4", kPath);
  std::atomic<bool> cancel{false};
  std::vector<models::TourProgress> events;
  auto analysis = measure_camera_motion(EquirectSource{clip.path.string()}, cancel,
                                        [&](models::TourProgress p) { events.push_back(std::move(p)); });
  ASSERT_TRUE(analysis) << analysis.error();

  ASSERT_EQ(analysis->rows.size(), static_cast<std::size_t>(clip.frames));
  // Row 30 falls at one second, so the clip runs at 30 frames a second.
  EXPECT_NEAR(analysis->rows[30].time, 1.0, 1e-6);
  // Every fifth frame is a candidate, counted upwards: 120 frames would give 24 candidates, and
  // 121 would give 25. The same 120 frames would give 59 motions, as the first frame has no older
  // partner.
  EXPECT_EQ(analysis->candidates.size(), static_cast<std::size_t>((clip.frames + 4) / 5));
  ASSERT_EQ(analysis->motions.size(), static_cast<std::size_t>(clip.frames / 2 - 1));  // pairs (0,2), (2,4), ...
  for (const auto& c : analysis->candidates) ASSERT_EQ(c.print.size(), 384u);

  // Stretch by stretch, away from the changes of motion.
  auto within = [&](double from, double to, auto check) {
    // The count guards against a window that holds no motions, which would otherwise pass without
    // checking anything. The windows stop short of the stretch ends, so no pair of frames mixes
    // two kinds of motion.
    int seen = 0;
    for (const auto& m : analysis->motions)
      if (m.time > from && m.time < to) {
        ASSERT_TRUE(m.valid) << m.time;
        check(m);
        ++seen;
      }
    EXPECT_GT(seen, 5);
  };
  double first_turn = 0;
  within(0.2, 0.9, [&](const tour_motion::FrameMotion& m) {
    // The sign of a left turn is left open here. Only its size is checked, and the signed value is
    // kept so that the last stretch can be required to turn the opposite way.
    EXPECT_NEAR(std::abs(m.rotation[1]), 30, 3) << m.time;
    first_turn = m.rotation[1];
    EXPECT_LT(m.values[1], 0.1) << m.time;
  });
  within(1.3, 2.8, [&](const tour_motion::FrameMotion& m) {
    EXPECT_NEAR(m.values[1], 0.75, 0.12) << m.time;
    EXPECT_GT(m.direction[2], 0.95) << "forwards, " << m.time;
    EXPECT_NEAR(m.rotation[1], 0, 2) << m.time;
  });
  within(3.2, 3.9, [&](const tour_motion::FrameMotion& m) {
    EXPECT_NEAR(m.rotation[1], -first_turn, 4) << "turned back, " << m.time;
  });
  // The path walks 2 s at 0.75 heights a second, in path units of 1.7.
  const auto path = tour_pick::build_camera_path(analysis->motions, 1.7, 0.6);
  ASSERT_FALSE(path.empty());
  // 1.7 * 0.75 * 2 is 2.55, so a walked length between 2.05 and 3.05 passes.
  EXPECT_NEAR(path.back().walked, 1.7 * 0.75 * 2, 0.5);

  ASSERT_FALSE(events.empty());
  // Progress may stand still but must not go back.
  for (std::size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].fraction, events[i - 1].fraction);
  EXPECT_EQ(events.front().phase, "scan");
  EXPECT_LE(events.back().fraction, 0.9);
  EXPECT_GT(events.back().fraction, 0.8);
  EXPECT_NEAR(events.back().duration, 4.0, 0.1);
}

// Every second frame against the one two rows before, one pair after the other
// on one flow field, and every frame's sharpness from its whole picture: what
// the scan's stages must come to, bit for bit.
struct Serial {
  std::vector<tour_motion::FrameMotion> motions;
  std::vector<double> sharpness;
};

// Builds the reference by plain sequential steps. The function returns a value, so it cannot use
// ASSERT; a clip that does not open is reported and gives empty lists, which the caller's size
// checks then reject as well.
Serial serial_scan(const fs::path& clip) {
  using row_workers::PixelLayout;
  struct Small {
    std::vector<std::uint8_t> picture;
    std::vector<float> luma;
    double time = 0;
  };
  auto reader = video::open_native_video_reader(clip.string(), std::nullopt, 0, 1920, 960, 0, 0);
  EXPECT_TRUE(reader) << reader.error();
  if (!reader) return {};
  const auto grid = tour_motion::build_flow_sample_grid();
  // Two floats for each pixel of the halved 960 x 480 picture. The field lives outside the loop
  // and is handed to every pair in turn.
  std::vector<float> flow(std::size_t{960} * 480 * 2);
  std::vector<std::uint8_t> frame(reader->frame_bytes());
  std::vector<Small> smalls;
  Serial serial;
  while (true) {
    auto time = video::read_native_video_frame(*reader, frame);
    // A failed read and a read without a time both end the loop. If the reference stopped early,
    // its lists would be shorter than the scan's and the size checks would fail.
    if (!time || !*time) break;
    std::vector<std::uint8_t> small_picture;
    std::vector<float> small_luma;
    // Only the sharpness is used from this call. The small pictures it fills are dropped, and
    // those for the flow come from the separate halving steps below, so the reference motions do
    // not rest on the combined step.
    serial.sharpness.push_back(make_frame_pictures(frame, PixelLayout::bgra, 1920, 960, {small_picture, small_luma}));
    const auto luma = row_workers::luma_rows(frame, PixelLayout::bgra, 1920, 960);
    smalls.push_back({row_workers::halve_picture_rows(frame, PixelLayout::bgra, 1920, 960),
                      row_workers::halve_luma_rows(luma, 1920, 960), **time});
    const std::size_t r = smalls.size() - 1;
    // Pairs are formed at rows 2, 4, 6 and so on, each with the row two before it: (0,2), (2,4),
    // (4,6). Odd rows are still stored, because smalls is indexed by row number.
    if (r < 2 || r % 2 != 0) continue;
    const Small &older = smalls[r - 2], &newer = smalls[r];
    EXPECT_EQ(native_motion_flow(older.picture.data(), newer.picture.data(), 960, 480, flow.data(), nullptr, 0), 1);
    serial.motions.push_back(tour_motion::estimate_frame_motion(grid, flow, older.luma, older.time, newer.time, r));
  }
  return serial;
}

TEST(CameraMotionScan, ItsStagesGiveTheMotionsOfOneSerialFlowChainAndPrintsInFrameOrder) {
  Folder dir;
  const auto clip = testing::render_walk_clip(dir.path / "turn.mp4", {{0.8, 20, 0.5}}, 480);
  std::atomic<bool> cancel{false};
  auto analysis = measure_camera_motion(EquirectSource{clip.path.string()}, cancel, [](models::TourProgress) {});
  ASSERT_TRUE(analysis) << analysis.error();

  const Serial serial = serial_scan(clip.path);
  const auto& expected = serial.motions;
  ASSERT_EQ(analysis->motions.size(), expected.size());
  ASSERT_GT(expected.size(), 5u);
  // The comparisons are exact, without a tolerance, because the stages must do the same arithmetic
  // in the same order as the serial chain. A stage that reorders floating-point sums could fail
  // here.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto &got = analysis->motions[i], &want = expected[i];
    EXPECT_EQ(got.row, want.row);
    EXPECT_EQ(got.time, want.time);
    EXPECT_EQ(got.direction, want.direction) << "row " << want.row;
    EXPECT_EQ(got.rotation, want.rotation) << "row " << want.row;
    EXPECT_EQ(got.values, want.values) << "row " << want.row;
    EXPECT_EQ(got.weight, want.weight);
    EXPECT_EQ(got.inlier_share, want.inlier_share);
    EXPECT_EQ(got.valid, want.valid);
  }
  // Candidate i must come from row 5 * i, so prints finished out of turn must still be stored in
  // frame order.
  for (std::size_t i = 0; i < analysis->candidates.size(); ++i) EXPECT_EQ(analysis->candidates[i].row, 5 * i);
  ASSERT_EQ(analysis->rows.size(), serial.sharpness.size());
  for (std::size_t i = 0; i < serial.sharpness.size(); ++i)
    EXPECT_EQ(analysis->rows[i].sharpness, serial.sharpness[i]) << "row " << i;
}

TEST(CameraMotionScan, BadRecordingsAndACancelEndTheScanWithTheirMessage) {
  Folder dir;
  const auto clip = testing::render_walk_clip(dir.path / "short.mp4", {{0.5, 10, 0.3}}, 480);
  std::atomic<bool> cancel{false};
  auto no_progress = [](models::TourProgress) {};

  // Movie header last and cut off; movie header first and the frames cut or
  // overwritten half-way; no video at all; no file.
  const fs::path fast = dir.path / "fast.mp4";
  // Copies the streams without encoding them again and moves the movie header to the front. The
  // test needs the ffmpeg program on the path.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -i '" + clip.path.string() +
                         "' -c copy -movflags +faststart '" + fast.string() + "'")
                            .c_str()),
            0);
  auto bytes_of = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // The header's place decides which fault a cut makes: half of the first file has lost its
  // header, while six tenths of the second keeps it and loses only frames.
  const std::string tail_header = bytes_of(clip.path), head_header = bytes_of(fast);
  std::string damaged = head_header;
  // Overwrites 3000 bytes from the middle onwards, beyond the header at the front. The file must
  // have at least 6000 bytes for the indices to stay inside it.
  for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 3000; ++i) damaged[i] = static_cast<char>(i * 131);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"header-cut.mp4", tail_header.substr(0, tail_header.size() / 2)},
      {"frames-cut.mp4", head_header.substr(0, head_header.size() * 6 / 10)},
      {"damaged.mp4", damaged},
      {"junk.mp4", std::string(4096, 'j')},
  };
  // Each stream is a temporary that closes at the end of the statement, so the bytes are on file
  // before a scan opens them.
  for (const auto& [name, bytes] : files) std::ofstream(dir.path / name, std::ios::binary) << bytes;
  // Faults found on opening and faults met while reading have different messages. The last name is
  // never written, which makes it the absent file.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"header-cut.mp4", "This file has no video Lumivora can read."},
      {"frames-cut.mp4", "The video stopped reading: the file is damaged or incomplete"},
      {"damaged.mp4", "The video stopped reading: the file is damaged or incomplete"},
      {"junk.mp4", "This file has no video Lumivora can read."},
      {"missing.mp4", "The video can't be opened: no such file or directory"},
  };
  for (const auto& [name, message] : expected) {
    auto scan = measure_camera_motion(EquirectSource{(dir.path / name).string()}, cancel, no_progress);
    ASSERT_FALSE(scan) << name;
    EXPECT_EQ(scan.error(), message) << name;
  }

  // A cancel seen between frames stops before the next read.
  int frames_seen = 0;
  // The callback sets the flag during the first report, and the count of one shows that no further
  // report follows.
  auto scan = measure_camera_motion(EquirectSource{clip.path.string()}, cancel, [&](models::TourProgress) {
    ++frames_seen;
    cancel = true;
  });
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), kCancelled);
  EXPECT_TRUE(scan.error().is(lumivora::FailureKind::Cancelled));
  EXPECT_EQ(frames_seen, 1);
  // With the flag set beforehand, the scan must return the same error from the start.
  cancel = true;
  scan = measure_camera_motion(EquirectSource{clip.path.string()}, cancel, no_progress);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), kCancelled);

  // The flag must be cleared, or the cancel message would hide the one about the lens. The path is
  // a good clip, so the description is the only thing wrong.
  cancel = false;
  LensSource lenses;
  lenses.path = clip.path.string();
  lenses.lens_description = "not a lens description";
  scan = measure_camera_motion(lenses, cancel, no_progress);
  ASSERT_FALSE(scan);
  EXPECT_EQ(scan.error(), kLensDetailsUnreadable);
}

}  // namespace
}  // namespace lumivora::tour::camera_motion_scan_cases
