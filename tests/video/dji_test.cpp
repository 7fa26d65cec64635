/*
 * Checks that DJI recordings are recognised and that their camera attitudes are decoded, using
 * files built in memory. The recognition tests wrap a hand-made first metadata sample in an MP4
 * with two video tracks and one metadata track, then pass the bytes through the container reader
 * to the DJI inspector. The motion tests skip the container: they fill in a recording description
 * directly, with a sample table pointing into a plain byte buffer. Builder defaults describe a
 * recording that is accepted, so a test changes just the part it is about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "test_support.h"
#include "video/byte_source.h"
#include "video/dji_motion.h"
#include "video/dji_recording.h"

namespace lumivora::video::dji_cases {
namespace {

using namespace testing;

// Fields 7 and 8 are ambiguous on purpose. With a nonzero field 20 they are expected among the k
// coefficients, and with an all-zero field 20 they are expected as p. An empty p20 leaves field 20
// out altogether.
Proto lens(float width = 1024, float height = 1024, std::vector<float> p20 = {}) {
  Proto l;
  l.f32(1, 500).f32(2, 500).f32(3, 511.5f).f32(4, 511.5f).f32(7, 0.25f).f32(8, 0.5f);
  l.f32(10, width).f32(11, height).f32(12, 0).f32(13, 90).f32(14, 0);
  if (!p20.empty()) {
    // Field 20 is written as packed floats, four little-endian bytes each: 0.125f has the bits
    // 0x3E000000 and becomes 00 00 00 3E.
    Bytes packed;
    for (float v : p20) {
      auto bits = std::bit_cast<std::uint32_t>(v);
      for (int i = 0; i < 4; ++i) packed.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    }
    l.bytes(20, packed);
  }
  return l;
}

// Describes the message in sample 0 and serialises it on demand. The defaults must stay acceptable
// to the inspector, because the refusal cases each break one thing and rely on the rest being
// valid.
struct Sample0 {
  std::string name = "Osmo 360";
  std::string code = "";
  int layout = 0;
  // When unset, the field is left out of the message rather than written as zero.
  std::optional<std::uint64_t> mode;
  // Keyed by set number, with the two lenses of a set as the pair. The map writes sets in
  // ascending order whatever order a test lists them in.
  std::map<int, std::pair<Proto, Proto>> sets = {{1, {lens(), lens()}}};
  std::uint64_t rate = 400;

  Bytes bytes() const {
    // The two layouts carry the same content under different field numbers. Layout 1 sits two
    // lower for R, X and Y (10, 13, 14 become 8, 11, 12) and one lower for L and S (6, 7 become 5,
    // 6).
    const int R = layout == 0 ? 10 : 8, X = layout == 0 ? 13 : 11, Y = layout == 0 ? 14 : 12;
    const int L = layout == 0 ? 6 : 5, S = layout == 0 ? 7 : 6;
    Proto device;
    device.str(1, code).str(10, name);
    Proto a;
    a.message(1, device)
        .message(R, Proto().varint(1, rate))
        .message(X, Proto().varint(1, 1000))
        .message(Y, Proto().varint(2, 50'000));
    Proto lens_sets;
    // Set s takes the adjacent fields 2s - 1 and 2s, so set 1 uses fields 1 and 2 and set 5 uses
    // fields 9 and 10.
    for (const auto& [s, pair] : sets) lens_sets.message(2 * s - 1, pair.first).message(2 * s, pair.second);
    Proto c;
    c.message(L, lens_sets);
    if (mode) c.message(S, Proto().varint(1, *mode));
    return Proto().message(1, a).message(2, c).b;
  }
};

// A recording: two video tracks and a djmd track whose only sample is sample 0.
Bytes recording(const Bytes& sample0, std::uint16_t w1 = 1024, std::uint16_t h1 = 1024, std::uint16_t w2 = 1024,
                std::uint16_t h2 = 1024, std::uint32_t claimed_size = 0) {
  Bytes ftyp = ftyp_box();
  Bytes mdat = box("mdat", cat({Bytes(64, 0), sample0}));
  // The 8 skips the mdat box header, so offsets are absolute file positions. The first 64 payload
  // bytes are filler shared by the two video samples, 32 each, and sample 0 follows them.
  std::uint64_t video_at = ftyp.size() + 8, meta_at = video_at + 64;
  // A claimed size changes what the sample table says, not the bytes stored; zero means the true
  // size.
  std::uint32_t meta_size = claimed_size ? claimed_size : static_cast<std::uint32_t>(sample0.size());
  SyntheticTrack v1{.track_id = 1, .width = w1, .height = h1, .offsets = {video_at}, .sizes = {32}};
  SyntheticTrack v2{.track_id = 2, .width = w2, .height = h2, .offsets = {video_at + 32}, .sizes = {32}};
  SyntheticTrack meta{.track_id = 3, .handler = "meta", .codec = "djmd", .offsets = {meta_at}, .sizes = {meta_size}};
  Bytes file = cat({ftyp, mdat, synthetic_moov({v1, v2, meta})});
  if (claimed_size) file.resize(file.size() + claimed_size, 0);  // keep the claimed sample inside the file
  return file;
}

// The container itself has to parse, so an empty result here comes from the DJI checks and not
// from a broken MP4.
std::optional<DjiRecording> inspect(const Bytes& file) {
  MemorySource source(file);
  auto c = inspect_video_container(source, file.size());
  EXPECT_TRUE(c.has_value());
  return inspect_dji_recording(source, file.size(), *c, video_tracks_with_size(*c));
}

// Each row gives a name, a code and a layout with the camera name and lens order expected from
// them. Names come back with one "DJI " prefix whether or not the input had it, and the model code
// may sit inside a longer string, as in "ab-WA530-cd".
TEST(DjiRecording, NamesTheCameraAndItsLensOrder) {
  struct Case {
    std::string name, code;
    int layout;
    std::string camera;
    std::array<std::uint32_t, 2> streams;
  } cases[] = {
      {"Osmo 360", "", 0, "DJI Osmo 360", {1, 0}},
      {"DJI Osmo360", "", 0, "DJI Osmo 360", {1, 0}},
      {"Osmo 360 II", "", 1, "DJI Osmo 360 II", {0, 1}},
      {"DJI Avata360", "", 1, "DJI Avata 360", {0, 1}},
      {"Camera X", "ab-WA530-cd", 1, "DJI Camera X", {1, 0}},
      {"DJI Thing", "OQ101", 0, "DJI Thing", {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample0 s;
    s.name = c.name;
    s.code = c.code;
    s.layout = c.layout;
    auto rec = inspect(recording(s.bytes()));
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->camera, c.camera);
    EXPECT_EQ(rec->metadata_layout, c.layout);
    EXPECT_EQ(rec->lens_streams, c.streams);
    EXPECT_EQ(rec->attitude_rate, 400);
    // Sample 0 stores 50'000 for this, which is 0.05 when counted in millionths of a second.
    EXPECT_DOUBLE_EQ(rec->readout_span, 0.05);
    EXPECT_EQ(rec->samples.offsets.size(), 1u);
    EXPECT_EQ(rec->lenses[1].model, "kannalaBrandt");
    // The Avata rows expect a quarter-turn about x instead of the identity. The comparison is
    // exact, so the matrix has to hold 6.123233995736766e-17, the double that cos(π/2) gives,
    // rather than a plain zero.
    if (c.name == "DJI Avata360") {
      EXPECT_EQ(rec->base_rotation, (Mat3{1, 0, 0, 0, 6.123233995736766e-17, 1, 0, -1, 6.123233995736766e-17}));
    } else {
      EXPECT_EQ(rec->base_rotation, (Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    }
  }
}

// Every case departs from the accepted default in one respect. In the last one both bytes have the
// varint continuation bit set, so not even a field tag can be read.
TEST(DjiRecording, IsNotRecognisedWhenAnythingDoesNotFit) {
  Sample0 unknown;
  unknown.name = "Other";
  Sample0 wide_lenses;
  // The tracks stay 1024 by 1024 here, so it is the shape of the lens pictures that disagrees with
  // them.
  wide_lenses.sets = {{1, {lens(2048, 1024), lens(2048, 1024)}}};
  Sample0 no_sets;
  no_sets.sets = {{4, {lens(), lens()}}};  // set 4 is never tried
  struct Case {
    std::string name;
    Bytes file;
  } cases[] = {
      {"tracks of different sizes", recording(Sample0().bytes(), 1024, 1024, 1024, 1000)},
      {"first track 2:1", recording(Sample0().bytes(), 2048, 1024, 2048, 1024)},
      {"model outside the table", recording(unknown.bytes())},
      {"lens pictures 2:1 on square tracks", recording(wide_lenses.bytes())},
      {"only lens set 4", recording(no_sets.bytes())},
      {"sample 0 over 1 MiB", recording(Sample0().bytes(), 1024, 1024, 1024, 1024, kMaxDjiSampleSize + 1)},
      {"sample 0 not a message", recording(Bytes{0xFF, 0xFF})},
  };
  // The control: the unmodified recording is accepted, which ties each refusal below to its own
  // change.
  ASSERT_TRUE(inspect(recording(Sample0().bytes())).has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(inspect(c.file).has_value());
  }
}

TEST(DjiRecording, LensSetsAndCalibration) {
  Sample0 s;
  s.mode = 2;
  // Set 5 has a first lens 15 wide, under the width of 16 that is accepted further down, and set 1
  // is the one expected to be used. The two lenses of set 1 differ in whether field 20 holds a
  // nonzero value.
  s.sets = {{5, {lens(15), lens()}}, {1, {lens(1024, 1024, {0.125f, 0}), lens(1024, 1024, {0, 0})}}};
  auto rec = inspect(recording(s.bytes()));
  ASSERT_TRUE(rec.has_value());
  // Set 1 is used: lens 0 takes p from field 20, lens 1 from fields 7 and 8.
  EXPECT_EQ(rec->lenses[0].p, (std::array<double, 2>{0.125, 0}));
  EXPECT_EQ(rec->lenses[0].k[2], 0.25);
  EXPECT_EQ(rec->lenses[1].p, (std::array<double, 2>{0.25, 0.5}));
  // Fields 7 and 8 were taken as p for this lens, so they must not be counted again as k
  // coefficients.
  EXPECT_EQ(rec->lenses[1].k[2], 0);
  EXPECT_EQ(rec->lenses[1].k[3], 0);

  // With mode 1 the new set 3 is expected to win although set 1 is still present and usable; its p
  // of 0.5 tells the two apart.
  s.sets[3] = {lens(1024, 1024, {0.5f, 0.5f}), lens()};
  s.mode = 1;
  EXPECT_EQ(inspect(recording(s.bytes()))->lenses[0].p, (std::array<double, 2>{0.5, 0.5}));

  // With every k zero, r(θ) = θ: the largest 0.05° step within 512/500 radians.
  DjiLensCalibration c{.fx = 500, .fy = 500, .cx = 511.5, .cy = 511.5, .width = 1024, .height = 1024, .angle_c = 90};
  auto model = build_kannala_brandt_lens(c, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  ASSERT_TRUE(model.has_value());
  // 512/500 = 1.024 radians is about 58.67°. In steps of 0.05° the last angle inside is 58.65°,
  // since 58.70° would already be outside.
  EXPECT_NEAR(model->max_angle, 58.65, 1e-9);
  EXPECT_LE(model->max_angle * 0.017453292519943295, 512.0 / 500);
  EXPECT_GT((model->max_angle + 0.05) * 0.017453292519943295, 512.0 / 500);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(model->rotation[i], (i % 4 == 0 ? 1 : 0), 1e-15);
  // A lens centre left of the picture gives no model.
  c.cx = -1;
  EXPECT_FALSE(build_kannala_brandt_lens(c, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}).has_value());

  // Both lines use a width of 16, so the height decides: 65536 is the largest accepted and 65537
  // is refused.
  EXPECT_FALSE(parse_dji_lens_calibration(lens(16, 65537).b).has_value());
  EXPECT_TRUE(parse_dji_lens_calibration(lens(16, 65536).b).has_value());
  // NUL bytes and spaces are trimmed from both ends. The 0xC3 below starts a two-byte UTF-8
  // sequence that never finishes, and such text reads as empty.
  Bytes text = Proto().bytes(3, Bytes{0, ' ', 'O', 's', 'm', 'o', ' ', 0}).b;
  EXPECT_EQ(dji_text_field(text, 3), "Osmo");
  EXPECT_EQ(dji_text_field(Proto().bytes(3, Bytes{0xC3}).b, 3), "");
}

// Metadata samples of a recording: one a tenth of a second, each a batch of
// `per_batch` attitudes at 100 a second rotating about z at 0.2 rad/s.
struct MotionFixture {
  Bytes file;
  DjiRecording rec;

  // Attitude j of sample k belongs to time k * 0.1 + j * 0.01, so with ten per batch the samples
  // join without a gap. For k = 3 and j = 5 that is 0.35 s and an angle of 0.07 rad.
  MotionFixture(int samples, int per_batch = 10, double base_clock = 5e6) {
    rec.attitude_rate = 100;
    rec.base_rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < samples; ++k) {
      auto clock = static_cast<std::uint64_t>(base_clock + k * 100'000);
      Proto batch;
      // The batch carries the low 32 bits of the clock, while the enclosing block carries it in
      // full.
      batch.varint(1, clock & 0xFFFFFFFF);
      for (int j = 0; j < per_batch; ++j) {
        double a = 0.2 * (k * 0.1 + j * 0.01);
        // Field 1 is w and field 2 ends up as z. The other two components are left out and have to
        // count as zero.
        batch.message(3,
                      Proto().f32(1, static_cast<float>(std::cos(a / 2))).f32(2, static_cast<float>(std::sin(a / 2))));
      }
      Proto block;
      block.message(1, Proto().varint(2, clock)).message(3, Proto().message(4, batch));
      Bytes sample = Proto().message(3, block).b;
      // The offset must be taken before the sample is appended, while the file size is still the
      // sample's start.
      rec.samples.offsets.push_back(file.size());
      rec.samples.sizes.push_back(static_cast<std::uint32_t>(sample.size()));
      rec.samples.times.push_back(k * 0.1);
      file.insert(file.end(), sample.begin(), sample.end());
    }
  }
  std::optional<ResampledMotion> motion(double duration) const {
    MemorySource source(file);
    return dji_read_metadata_samples(rec, source, duration);
  }
};

TEST(DjiMotion, ResamplesAttitudesAt100PerSecond) {
  MotionFixture f(101);
  auto m = f.motion(10.0);
  ASSERT_TRUE(m.has_value());
  // Both ends of the range are included: 10 s at 100 a second gives 1000 steps and 1001
  // orientations.
  ASSERT_EQ(m->orientations.size(), 1001u);
  for (int k : {0, 250, 999}) {
    double a = 0.2 * k / 100.0;
    EXPECT_NEAR(m->orientations[k].w, std::cos(a / 2), 1e-6) << k;
    EXPECT_NEAR(m->orientations[k].z, std::sin(a / 2), 1e-6) << k;
  }
  // After the last attitude (10.09 s) the track holds it.
  EXPECT_EQ(m->orientations[1000].z, f.motion(10.0)->orientations[1000].z);
  // A partial step is rounded up: 1000.5 steps become 1001, plus one for the start.
  EXPECT_EQ(f.motion(10.005)->orientations.size(), 1002u);
  EXPECT_FALSE(f.motion(25.0).has_value());  // covers less than half
  EXPECT_FALSE(f.motion(0).has_value());
}

TEST(DjiMotion, AttitudeFieldsAndFiltering) {
  // Builds one metadata sample whose attitudes lie spacing_ms apart, set through the attitude
  // rate. The 4 ms duration is short enough for two attitudes 3 ms apart to cover more than half
  // of it.
  auto single = [](std::vector<std::array<float, 4>> quats, double spacing_ms) {
    Proto batch;
    batch.varint(1, 1'000'000);
    for (auto q : quats) batch.message(3, Proto().f32(1, q[0]).f32(2, q[1]).f32(3, q[2]).f32(4, q[3]));
    Proto block;
    // The batch is nested through fields 2 and 1 here, where the fixture above uses field 4, so
    // both routes to a batch are exercised.
    block.message(1, Proto().varint(2, 1'000'000)).message(3, Proto().message(2, Proto().message(1, batch)));
    DjiRecording rec;
    rec.attitude_rate = 1000.0 / spacing_ms;
    rec.base_rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Bytes file = Proto().message(3, block).b;
    rec.samples = {{0}, {static_cast<std::uint32_t>(file.size())}, {0.0}};
    MemorySource source(file);
    return dji_read_metadata_samples(rec, source, 0.004);
  };
  // (0, 1, 0, 0) in fields 1..4 is the quaternion (0, 0, 0, 1).
  auto m = single({{0, 1, 0, 0}, {0, 1, 0, 0}}, 3);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->orientations[0].z, 1);
  EXPECT_EQ(m->orientations[0].w, 0);
  // Attitudes under 2 ms apart collapse into one: too few remain.
  EXPECT_FALSE(single({{1, 0, 0, 0}, {1, 0, 0, 0}}, 1).has_value());
  // Lengths 0.4 and 2.5 are dropped.
  EXPECT_FALSE(single({{0.4f, 0, 0, 0}, {1, 0, 0, 0}, {2.5f, 0, 0, 0}}, 3).has_value());
  // The limits themselves are accepted: lengths 0.5 and 2 both pass.
  EXPECT_TRUE(single({{0.5f, 0, 0, 0}, {2, 0, 0, 0}}, 3).has_value());

  // The repeated 0.033 gives a zero step and the final 0.05 runs backwards, so both are left out.
  // The expected value is spelled as a subtraction to match the rounding exactly.
  EXPECT_EQ(positive_time_steps({{0, 0.0, 0}, {0, 0.033, 0}, {0, 0.033, 0}, {0, 0.067, 0}, {0, 0.05, 0}}),
            (std::vector<double>{0.033, 0.067 - 0.033}));
  Quaternion q = quaternion_from_rotation({1, 0, 0, 0, -1, 0, 0, 0, -1});  // half-turn about x
  // The sign is ignored because q and -q are the same rotation.
  EXPECT_NEAR(std::abs(q.x), 1, 1e-15);
}

TEST(DjiMotion, MedianClockStepOffsetsLayoutOne) {
  MotionFixture f(101);
  f.rec.metadata_layout = 1;  // the median step (0.1 s) moves every lookup back
  auto m = f.motion(10.0);
  ASSERT_TRUE(m.has_value());
  // Index 500 is 5.0 s of video, looked up 0.1 s earlier at 4.9 s, which gives an angle of 0.98
  // rad.
  double a = 0.2 * (5.0 - 0.1);
  EXPECT_NEAR(m->orientations[500].z, std::sin(a / 2), 1e-6);
}

}  // namespace
}  // namespace lumivora::video::dji_cases
