/*
 * Checks the path from an Insta360 file to its video motion: finding records in the trailer,
 * splitting protobuf fields, decoding metadata and calibration text, then parsing, filtering,
 * resampling and quantising the motion measurements. Small builders write the trailer, the
 * metadata messages and both kinds of measurement record byte by byte, and each stage is tested on
 * its own input. The last test joins the stages, reading metadata from record 1 and measurements
 * from record 3 of one trailer. Trailer fields are located from the end of the file, so the
 * builders and the hand-patched offsets have to agree on the byte layout.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "test_support.h"
#include "video/byte_source.h"
#include "video/insta360_motion.h"
#include "video/insta360_trailer.h"
#include "video/protobuf_splitter.h"

namespace lumivora::video::insta360_cases {
namespace {

using namespace testing;

// These 32 characters are the last bytes of a trailer, and one differing character makes the whole
// trailer unreadable.
const std::string kMagic = "8db42d694ccc418790edff439fe026bf";

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void put_le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_le16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

struct Record {
  std::uint8_t id;
  Bytes payload;
};

// A file of `prefix` bytes followed by a trailer holding the records in order,
// optionally closed by an index whose entry ids can be altered.
Bytes trailer_file(const Bytes& prefix, const std::vector<Record>& records, bool with_index = false,
                   std::uint8_t index_id_offset = 0, const Bytes& decoy = {}) {
  // The decoy goes first, so it lies at trailer offset 0, which is where the index entries point
  // when there is one.
  Bytes trailer = decoy;
  Bytes index;
  for (const auto& r : records) {
    // Offsets count from the start of the trailer, not of the file, so the prefix length plays no
    // part.
    std::uint32_t offset = static_cast<std::uint32_t>(trailer.size());
    trailer.insert(trailer.end(), r.payload.begin(), r.payload.end());
    // Each payload is followed by six bytes: a zero, the id and the payload size. With the size
    // behind the data, records can be walked from the end backwards.
    trailer.push_back(0);
    trailer.push_back(r.id);
    put_le32(trailer, static_cast<std::uint32_t>(r.payload.size()));
    // An index entry takes ten bytes: id, zero, size and offset. The id offset damages this copy
    // alone and leaves the id stored behind the payload intact.
    index.push_back(static_cast<std::uint8_t>(r.id + index_id_offset));
    index.push_back(0);
    put_le32(index, static_cast<std::uint32_t>(r.payload.size()));
    put_le32(index, decoy.empty() ? offset : 0);  // with a decoy, every entry points at it
  }
  if (with_index) {
    // The index is stored like a record with id 0. It comes after the others, so a backward walk
    // meets it first.
    trailer.insert(trailer.end(), index.begin(), index.end());
    trailer.push_back(0);
    trailer.push_back(0);
    put_le32(trailer, static_cast<std::uint32_t>(index.size()));
  }
  trailer.resize(trailer.size() + 32, 0);
  // The length covers the whole trailer. Still to come are this field, the four zero bytes and the
  // 32 magic characters, hence the 40. The closing block is 72 bytes in all, with the length 40
  // bytes from the end.
  put_le32(trailer, static_cast<std::uint32_t>(trailer.size() + 40));
  put_le32(trailer, 0);
  trailer.insert(trailer.end(), kMagic.begin(), kMagic.end());
  return cat({prefix, trailer});
}

// Keeps two outcomes apart: a failed read fails the test, while a record that is absent or refused
// comes back as nullopt.
std::optional<Bytes> find(const Bytes& file, std::uint8_t id, std::uint64_t cap = 1 << 20) {
  MemorySource source(file);
  auto r = read_insta360_record(source, file.size(), id, cap);
  EXPECT_TRUE(r.has_value());
  return r ? *r : std::nullopt;
}

TEST(Insta360Trailer, FindsRecordsByWalkAndByIndex) {
  Bytes prefix = cat({ftyp_box(), box("mdat", Bytes(100, 9))});
  std::vector<Record> records = {{1, text("metadata")}, {2, text("preview-jpeg")}, {3, Bytes(40, 3)}};
  Bytes walked = trailer_file(prefix, records);
  EXPECT_EQ(find(walked, 1), text("metadata"));
  EXPECT_EQ(find(walked, 2), text("preview-jpeg"));
  EXPECT_EQ(find(walked, 3), Bytes(40, 3));
  EXPECT_FALSE(find(walked, 4).has_value());

  // Every index entry points at a decoy of the preview's length: the index wins.
  Bytes decoy = text("decoy-bytes!");
  // "decoy-bytes!" and "preview-jpeg" are both 12 bytes long, so the size in the index entry suits
  // the decoy and the content shows which route was taken.
  EXPECT_EQ(find(trailer_file(prefix, records, true, 0, decoy), 2), decoy);
  // A damaged entry id: the backward walk still finds the record.
  EXPECT_EQ(find(trailer_file(prefix, records, true, 10, decoy), 2), text("preview-jpeg"));

  // The file is still an MP4 to the container reader.
  MemorySource source(walked);
  auto c = inspect_video_container(source, walked.size());
  EXPECT_FALSE(c.has_value());  // no moov in this prefix, but no crash on the trailer
  EXPECT_EQ(c.error(), kNoMovieHeader);
}

// Damages one good trailer in several ways and expects record 1 to be reported as missing, not as
// a read error. The smallest trailer is 78 bytes: the 72-byte closing block and one six-byte
// record ending.
TEST(Insta360Trailer, RefusesDamagedTrailers) {
  std::vector<Record> records = {{1, text("metadata")}};
  Bytes good = trailer_file(Bytes(10, 0), records);
  Bytes bad_magic = good;
  bad_magic.back() = 'X';
  Bytes long_trailer = good;
  put_le32(long_trailer, 0);
  // Four zero bytes were just appended, so 44 from the new end is 40 from the old one, where the
  // trailer length is stored. The resize then drops the added bytes.
  std::copy(long_trailer.end() - 4, long_trailer.end(), long_trailer.end() - 44);  // T = 0
  long_trailer.resize(good.size());
  Bytes claims_past_start = good;
  // Setting the two low bytes makes the length 65535, far more than this small file holds.
  claims_past_start[claims_past_start.size() - 40] = 0xFF;  // T larger than the file
  claims_past_start[claims_past_start.size() - 39] = 0xFF;
  Bytes record_past_trailer = good;
  // Counting back 72 bytes for the closing block and 6 for the record ending, then 5 forward,
  // reaches the top byte of the payload size. The size becomes 0x10000008 instead of 8.
  record_past_trailer[record_past_trailer.size() - 72 - 6 + 5] = 0x10;  // payload size far past the trailer
  std::vector<Record> many;
  for (int i = 0; i < 300; ++i) many.push_back({7, {}});
  // The wanted record goes in front, so a backward walk has to pass 300 empty records before
  // reaching it.
  many.insert(many.begin(), Record{1, text("too deep")});
  struct Case {
    std::string name;
    Bytes file;
  } cases[] = {
      {"77-byte file", Bytes(77, 0)},
      {"magic differs in one character", bad_magic},
      {"trailer length below 78", long_trailer},
      {"trailer longer than the file", claims_past_start},
      {"record reaching before the trailer", record_past_trailer},
      {"record beyond 256 visits", trailer_file({}, many)},
  };
  // The control: the undamaged trailer yields its record.
  ASSERT_EQ(find(good, 1), text("metadata"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(find(c.file, 1).has_value());
  }
  // The cap: a record one byte over is not read at all.
  Bytes big = trailer_file({}, {{1, Bytes(kInsta360MetadataCap + 1, 0x0A)}});
  EXPECT_FALSE(find(big, 1, kInsta360MetadataCap).has_value());
  MemorySource source(big);
  EXPECT_FALSE(read_insta360_video_metadata(source, big.size()).has_value());
}

// Appends one unreadable field 5 to four good ones. The tags are 5 * 8 plus the wire type, so 0x2B
// is type 3 and 0x2F is type 7.
TEST(ProtobufSplitter, StopsSilentlyAtTheFirstUnreadableField) {
  Proto p;
  p.varint(1, 300).f64(2, 2.5).str(3, "abc").f32(4, 1.5f);
  auto fields = read_protobuf_fields(p.b);
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].value, 300u);
  EXPECT_EQ(fields[1].as_double(), 2.5);
  // A field does not stand alone here: its bytes are looked up in the message it was read from, so
  // the same buffer has to be passed.
  EXPECT_EQ(fields[2].bytes_in(p.b).size(), 3u);
  EXPECT_EQ(fields[3].as_float(), 1.5f);

  struct Case {
    std::string name;
    Bytes tail;
  } cases[] = {
      {"group field", {0x2B, 0x01}},
      {"wire type 7", {0x2F}},
      {"truncated varint value", {0x28, 0x80}},
      {"varint of 11 bytes", cat({Bytes{0x28}, Bytes(10, 0x80), Bytes{0x01}})},
      {"length past the end", {0x2A, 0x05, 'a'}},
      {"truncated fixed64", {0x29, 1, 2, 3}},
      {"truncated fixed32", {0x2D, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fields before the damage are kept and the unreadable one adds nothing.
    EXPECT_EQ(read_protobuf_fields(cat({p.b, c.tail})).size(), 4u);
  }
}

Proto window(std::uint64_t sw, std::uint64_t sh, std::int32_t ox, std::int32_t oy) {
  Proto w;
  w.varint(1, sw).varint(2, sh).varint(3, 1440).varint(4, 1440);
  // Negative offsets are written in two ways, both of which must decode: ox as 32 bits without
  // sign extension, so -12 is 4294967284, and oy sign-extended to 64 bits.
  w.varint(5, static_cast<std::uint32_t>(ox)).varint(6, static_cast<std::uint64_t>(static_cast<std::int64_t>(oy)));
  return w;
}

TEST(Insta360Metadata, DecodesFieldsWithTheirRules) {
  Proto ranges;
  // 2^32 does not fit in 32 bits. The gyro range has to stay unset while the accel range beside it
  // is kept.
  ranges.varint(1, 8).varint(2, 1ull << 32);
  Proto p;
  p.str(2, " Insta360 X4 ").str(5, "first").bytes(5, Bytes{0xFF, 0xFE});  // invalid UTF-8 clears it
  // For a repeated field the last occurrence counts, so "2_b" replaces "2_a".
  p.str(54, "2_a").str(54, "2_b").varint(24, 123456).f64(25, -40.0).message(27, window(2880, 2880, -12, -3));
  p.message(27, window(0, 2880, 5, 5));  // ignored: leaves the earlier window
  p.f64(28, 12.5).varint(62, 1).message(65, ranges).varint(80, 1).varint(79, 7).varint(131, 9);
  Insta360Metadata m = parse_insta360_metadata(p.b);
  EXPECT_EQ(m.camera_model, "Insta360 X4");
  EXPECT_FALSE(m.calibration_6.has_value());
  EXPECT_EQ(m.calibration_19, "2_b");
  EXPECT_EQ(m.imu_time_origin, 123456u);
  EXPECT_EQ(m.imu_time_shift, -40.0);
  ASSERT_TRUE(m.lens_window.has_value());
  EXPECT_EQ(m.lens_window->src_width, 2880u);
  EXPECT_EQ(m.lens_window->offset_x, -12);
  EXPECT_EQ(m.lens_window->offset_y, -3);
  // Field 28 alone is not enough: its 12.5 takes effect once field 29 is set, as happens further
  // down.
  EXPECT_FALSE(m.imu_time_offset.has_value());  // field 29 absent
  EXPECT_TRUE(m.imu_short_records);
  EXPECT_EQ(m.imu_ranges->accel, 8u);
  EXPECT_FALSE(m.imu_ranges->gyro.has_value());
  EXPECT_EQ(m.lens_order, 1u);
  EXPECT_EQ(m.value_79, 7u);
  EXPECT_EQ(m.value_131, 9u);

  // These are appended to the same message, so they override the earlier values. A blank name and
  // an infinite shift clear what was set before instead of leaving it in place.
  p.varint(29, 1).str(2, "  ").f64(25, INFINITY);
  m = parse_insta360_metadata(p.b);
  EXPECT_EQ(m.imu_time_offset, 12.5);
  EXPECT_FALSE(m.camera_model.has_value());
  EXPECT_FALSE(m.imu_time_shift.has_value());
  EXPECT_FALSE(parse_insta360_metadata(window(0, 1, 0, 0).b).lens_window.has_value());
}

// Gives fields + 1 pieces after the lens count, because the closing "0" is a piece too.
std::string calibration(int lenses, int fields) {
  std::string s = std::to_string(lenses) + "_";
  for (int i = 0; i < fields; ++i) s += "0.5_";
  return s + "0";
}

// A text fits when its count is a usable number and at least count times per_lens pieces follow.
// Two lenses of 19 need 38, so 37 fails, while extra or empty pieces do no harm. Three lenses are
// refused even with 81 pieces, more than the 57 they would need.
TEST(Insta360Metadata, CalibrationTextsAndLensCount) {
  struct Case {
    std::string text;
    std::size_t per_lens;
    bool fits;
  } cases[] = {
      {calibration(2, 37), 19, true},   // "2_" + 38 pieces
      {calibration(2, 36), 19, false},  // 37 pieces
      {calibration(3, 80), 19, false},
      {"+1_" + std::string(20, '_'), 19, true},
      {"-1_" + std::string(20, '_'), 19, false},
      {"01_" + std::string(20, '_'), 19, true},
      {"1x_" + std::string(20, '_'), 19, false},
      {calibration(1, 6), 6, true},
  };
  for (const auto& c : cases) EXPECT_EQ(lens_calibration_fits(c.text, c.per_lens), c.fits) << c.text;

  Insta360Metadata m;
  EXPECT_EQ(insta360_lens_count(m), 0);
  m.calibration_6 = calibration(1, 6);
  EXPECT_EQ(insta360_lens_count(m), 1);
  m.calibration_27 = calibration(2, 60);
  // The 27-value text takes precedence over the 6-value one, and below the 19-value text takes
  // precedence over both, which brings the count back to 1.
  EXPECT_EQ(insta360_lens_count(m), 2);
  EXPECT_EQ(insta360_calibration_text(m), m.calibration_27);
  m.calibration_19 = calibration(1, 30);
  EXPECT_EQ(insta360_lens_count(m), 1);

  // A record without a fitting calibration counts as no metadata.
  Bytes none = trailer_file({}, {{1, Proto().str(2, "Insta360 X4").str(54, "2_1_2").b}});
  MemorySource a(none);
  EXPECT_FALSE(read_insta360_video_metadata(a, none.size()).has_value());
  Bytes some = trailer_file({}, {{1, Proto().str(2, "Insta360 X4").str(54, calibration(2, 40)).b}});
  MemorySource b(some);
  EXPECT_EQ(read_insta360_video_metadata(b, some.size())->camera_model, "Insta360 X4");
}

TEST(Insta360Motion, SupportedModels) {
  // Surrounding spaces and a repeated "Insta360" prefix are tolerated, and the prefix may be
  // missing.
  for (std::string model : {"Insta360 X4", "  X4 Air  ", "Insta360Insta360 X5", "X3", "Insta360 X6"})
    EXPECT_TRUE(is_supported_insta360_model(model)) << model;
  // Matching is case-sensitive: "X4 AIR" is refused although "X4 Air" is accepted.
  for (std::string model : {"Insta360 X4 AIR", "Insta360 ONE X2", "", "Insta360"})
    EXPECT_FALSE(is_supported_insta360_model(model)) << model;
}

// Twenty bytes: an 8-byte time, then three accel and three gyro values of 16 bits. A raw value of
// 32768 stands for zero.
Bytes short_record(std::uint64_t t, std::array<std::uint16_t, 6> raw) {
  Bytes b;
  put_le64(b, t);
  for (auto v : raw) put_le16(b, v);
  return b;
}

// Fifty-six bytes: the time followed by six doubles, whose bit patterns are written unchanged.
Bytes long_record(std::uint64_t t, Vec3 accel, Vec3 gyro) {
  Bytes b;
  put_le64(b, t);
  for (double v : accel) put_le64(b, std::bit_cast<std::uint64_t>(v));
  for (double v : gyro) put_le64(b, std::bit_cast<std::uint64_t>(v));
  return b;
}

TEST(Insta360Motion, DecodesMeasurementRecords) {
  ImuDecoding d;
  d.short_records = true;
  d.time_origin = 1'000'000;
  d.time_offset = 0.5;
  // accel x = +1 g (raw 32768 + 2048 at 16 g), gyro all zero; 5 trailing bytes ignored.
  Bytes record = cat({short_record(3'000'000, {34816, 32768, 32768, 32768, 32768, 32768}),
                      short_record(3'000'000, {32768, 32768, 32768, 40960, 32768, 32768}),  // same time: dropped
                      short_record(3'010'000, {32768, 32768, 30720, 32768, 32768, 49152}), Bytes(5, 0)});
  auto samples = parse_insta360_imu_samples(record, d);
  ASSERT_EQ(samples.size(), 2u);
  // (3'000'000 - 1'000'000) microseconds is 2 s, less the 0.5 s offset.
  EXPECT_DOUBLE_EQ(samples[0].time, 1.5);
  EXPECT_EQ(samples[0].accel, (Vec3{0, 1, 0}));  // (z, x, y)
  EXPECT_EQ(samples[0].gyro, (Vec3{0, 0, 0}));
  // The third raw value is 30720, 2048 below zero level, so it is -1 g, and reordering puts it
  // first.
  EXPECT_EQ(samples[1].accel, (Vec3{-1, 0, 0}));
  // 49152 is 16384 above zero level, half of full scale. At a range of 2000 degrees a second that
  // is 1000, converted to radians.
  EXPECT_NEAR(samples[1].gyro[0], 1000 * std::numbers::pi / 180, 1e-12);

  d.short_records = false;
  Bytes longs =
      cat({long_record(2'000'000, {0, -1, 0}, {0.1, 0.2, 0.3}), long_record(2'001'000, {NAN, 0, 0}, {0, 0, 0})});
  samples = parse_insta360_imu_samples(longs, d);
  // The record with a NaN is dropped, not repaired.
  ASSERT_EQ(samples.size(), 1u);
  // Long records get the same (z, x, y) reordering, but their values are taken without scaling.
  EXPECT_EQ(samples[0].gyro, (Vec3{0.3, 0.1, 0.2}));
}

// Makes n identical samples dt apart. Gyro comes before accel here, the reverse of the record
// builders.
std::vector<ImuSample> steady(std::size_t n, double dt, Vec3 gyro, Vec3 accel, double start = 0) {
  std::vector<ImuSample> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = {start + static_cast<double>(i) * dt, gyro, accel};
  return s;
}

TEST(Insta360Motion, FilterIntegratesRotationAndLevelsTheStart) {
  // Turning at 1 rad/s about the b axis with no usable gravity (3 g): the angle grows with time.
  auto samples = steady(1001, 0.001, {0, 1, 0}, {0, -3, 0});
  auto q = filter_imu_orientations(samples);
  ASSERT_EQ(q.size(), samples.size());
  // 1000 steps of 0.001 s at 1 rad/s add up to 1 radian, and the quaternion holds half of it,
  // hence sin(0.5) below.
  EXPECT_NEAR(2 * std::acos(q.back().w), 1.0, 1e-9);
  EXPECT_NEAR(q.back().y, std::sin(0.5), 1e-9);

  // Upside down at the start: the half-turn.
  auto flipped = filter_imu_orientations(steady(2, 0.01, {0, 0, 0}, {0, 1, 0}));
  EXPECT_NEAR(flipped[0].w, 0, 1e-15);
  EXPECT_NEAR(flipped[0].z, -1, 1e-15);

  // A gap over 0.05 s integrates nothing.
  auto gap = steady(2, 0.06, {0, 5, 0}, {0, -3, 0});
  // Integrating this step would turn the camera by 5 * 0.06 = 0.3 rad, so an unchanged orientation
  // shows that it was skipped.
  auto g = filter_imu_orientations(gap);
  EXPECT_EQ(g[1].w, g[0].w);
  EXPECT_EQ(g[1].y, g[0].y);
  EXPECT_TRUE(filter_imu_orientations({}).empty());
}

TEST(Insta360Motion, ResamplesOnTheVideoClock) {
  auto samples = steady(2001, 0.005, {0, 0, 0}, {0, -1, 0});
  auto q = filter_imu_orientations(samples);
  auto motion = resample_video_orientations(samples, q, 10.0, 0.0);
  ASSERT_TRUE(motion.has_value());
  EXPECT_EQ(motion->orientations.size(), 1001u);
  VideoMotion encoded = encode_video_motion(*motion);
  EXPECT_EQ(encoded.count, 1001u);
  // 1001 orientations of four 16-bit values are 8008 bytes. Base64 turns each started group of 3
  // into 4 characters, 10680 in total.
  EXPECT_EQ(encoded.orientations.size(), (8008u + 2) / 3 * 4);
  EXPECT_EQ(encoded.orientations.substr(0, 8), "/38AAAAA");  // 32767, 0 little-endian

  // These samples span 9.8 s and cover the whole 9 s, so the refusal comes from their number and
  // not from coverage.
  auto few = steady(99, 0.1, {}, {0, -1, 0});
  EXPECT_FALSE(resample_video_orientations(few, filter_imu_orientations(few), 9.0, 0).has_value());
  auto partial = steady(401, 0.01, {}, {0, -1, 0});  // covers 4 s of 10
  EXPECT_FALSE(resample_video_orientations(partial, filter_imu_orientations(partial), 10.0, 0).has_value());
  EXPECT_FALSE(resample_video_orientations(samples, q, 0.0, 0).has_value());
  // A duration this long would ask for about 1e17 orientations and has to be refused before they
  // are allocated.
  EXPECT_FALSE(resample_video_orientations(samples, q, 1e15, 0).has_value());
}

TEST(Insta360Motion, QuantizesComponents) {
  // Values beyond 1 are clamped and NaN becomes 0, so every component fits in 16 bits. The scale
  // is 32767 on both sides, which makes -1 come out as -32767.
  Bytes b = quantize_orientations({{1, -1, 0.5, NAN}, {2, -2, -0.5, 0}});
  auto at = [&](int i) { return static_cast<std::int16_t>(le16(b, 2 * i)); };
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(at(0), 32767);
  EXPECT_EQ(at(1), -32767);
  EXPECT_EQ(at(2), 16384);  // 16383.5 rounds away from zero
  EXPECT_EQ(at(3), 0);
  EXPECT_EQ(at(4), 32767);
  EXPECT_EQ(at(6), -16384);
}

TEST(Insta360Motion, ReadsTheWholePipelineFromATrailer) {
  Bytes imu;
  // 400 records 5 ms apart cover 1.995 s. After reordering, the accel (-1, 0, 0) becomes (0, -1,
  // 0), the level position, and the turn is about that same axis.
  for (int i = 0; i < 400; ++i) imu = cat({imu, long_record(5'000'000 + i * 5000, {-1, 0, 0}, {0.5, 0, 0})});
  Proto meta;
  // Field 24 equals the time of the first record, so the measurements start at zero on the video
  // clock before the shift.
  meta.str(2, "Insta360 X4").str(54, calibration(2, 40)).varint(24, 5'000'000).f64(25, 40.0);
  Bytes file = trailer_file(Bytes(50, 0), {{1, meta.b}, {3, imu}});
  MemorySource source(file);
  auto m = read_insta360_video_metadata(source, file.size());
  ASSERT_TRUE(m.has_value());
  auto motion = insta360_video_motion(source, file.size(), *m, 2.0);
  ASSERT_TRUE(motion.has_value());
  EXPECT_EQ(motion->orientations.size(), 201u);
  EXPECT_EQ(motion->rate, 100);
  // Turning about gravity (the record's x axis) at 0.5 rad/s, shifted by 0.02 s.
  const Quaternion& last = motion->orientations[150];
  // Index 150 is 1.5 s of video, and the shift moves the lookup to 1.52 s, giving an angle of 0.76
  // rad.
  EXPECT_NEAR(2 * std::acos(last.w), 0.5 * 1.52, 0.02);

  // Each copy changes one value of metadata that has just worked, so the refusal is due to the
  // model here and to the absent time origin below.
  Insta360Metadata unsupported = *m;
  unsupported.camera_model = "Insta360 ONE X2";
  EXPECT_FALSE(insta360_video_motion(source, file.size(), unsupported, 2.0).has_value());
  Insta360Metadata no_origin = *m;
  no_origin.imu_time_origin.reset();
  EXPECT_FALSE(insta360_video_motion(source, file.size(), no_origin, 2.0).has_value());
}

}  // namespace
}  // namespace lumivora::video::insta360_cases
