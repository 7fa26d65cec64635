/*
 * Derives camera orientation from the raw accelerometer and gyroscope record of a file. The record
 * is decoded into samples with strictly rising times, a filter turns these into one orientation
 * per sample, and the result is resampled at 100 per second of video. The filter starts from the
 * measured gravity, then integrates the gyroscope and pulls the tilt slowly back towards gravity.
 * The steps depend on each other: the resampler needs both lists to have equal length and divides
 * by the gaps between sample times.
 */
#include "video/insta360_motion.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/text_encoding.h"

namespace lumivora::video {

namespace {

// Down is the negative y axis; the start orientation and the drift correction must share it.
constexpr Vec3 kDown = {0, -1, 0};

// Values are unsigned with 32768 as zero, and the constant is 1/32768. A raw 49152 with range 16
// gives 16384 * 16 / 32768 = 8.
Vec3 decode_short(ByteView r, std::size_t at, double range, double factor) {
  Vec3 v;
  for (int i = 0; i < 3; ++i)
    v[i] = (static_cast<double>(le16(r, at + 2 * i)) - 32768.0) * range * 0.000030517578125 * factor;
  return v;
}

Vec3 decode_long(ByteView r, std::size_t at) {
  return {std::bit_cast<double>(le64(r, at)), std::bit_cast<double>(le64(r, at + 8)),
          std::bit_cast<double>(le64(r, at + 16))};
}

bool all_finite(const Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The shortest rotation turning the measured gravity into "down".
Quaternion initial_orientation(const std::vector<ImuSample>& samples) {
  Vec3 sum{};
  // Averages the first 0.1 s to even out noise; the first sample counts in any case.
  const double until = samples.front().time + 0.1;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i > 0 && !(samples[i].time < until)) continue;
    sum = sum + samples[i].accel;
  }
  double n = norm(sum);
  if (n <= 1e-9) return {};
  Vec3 a = scaled(sum, 1 / n);
  double c = dot(a, kDown);
  // The quaternion (1 + c, a x down) normalises to the shortest turn. Close to c = -1 all its
  // parts approach zero and the axis is lost, so that case is handled below.
  if (c >= -0.999999) {
    Vec3 v = cross(a, kDown);
    Quaternion q{1 + c, v[0], v[1], v[2]};
    return normalized_or_identity(q);
  }
  // A half turn about any axis at right angles to a will do. The z axis is tried when a lies along
  // x, where this cross product vanishes.
  Vec3 axis = cross(a, {1, 0, 0});
  if (norm(axis) > 1e-9) {
    axis = scaled(axis, 1 / norm(axis));
  } else if (axis = cross(a, {0, 0, 1}); norm(axis) > 1e-9) {
    axis = scaled(axis, 1 / norm(axis));
  } else {
    axis = {0, 0, 1};
  }
  return {0, axis[0], axis[1], axis[2]};
}

// Advances q by one time step. The turn is measured in the sensor's own frame, so the small
// rotation is multiplied on the right.
Quaternion integrate(const Quaternion& q, const ImuSample& s, double dt) {
  Vec3 omega = s.gyro;
  double a_len = norm(s.accel);
  // Only a reading close to 1 in length is mostly gravity; during strong acceleration the
  // gyroscope is used alone.
  if (std::abs(a_len - 1) < 0.2) {
    // Brings down into the sensor's frame. Its cross product with the measured direction is zero
    // when they agree and otherwise turns q towards agreement.
    Quaternion e = conjugate(q) * Quaternion{0, kDown[0], kDown[1], kDown[2]} * q;
    Vec3 a = scaled(s.accel, 1 / a_len);
    omega = omega + scaled(cross(a, {e.x, e.y, e.z}), 0.5);
  }
  Vec3 theta = scaled(omega, dt);
  double t = norm(theta);
  Quaternion delta;
  // Avoids dividing by a zero angle when the camera is still.
  if (t >= 1e-12) {
    double s2 = std::sin(t / 2) / t;
    delta = {std::cos(t / 2), theta[0] * s2, theta[1] * s2, theta[2] * s2};
  } else {
    delta = normalized_or_identity({1, theta[0] / 2, theta[1] / 2, theta[2] / 2});
  }
  return normalized_or_identity(q * delta);
}

}  // namespace

// Strips the brand however often it is repeated, so "Insta360 X4" becomes "X4". The rest must
// match exactly, including case.
bool is_supported_insta360_model(std::string_view model) {
  std::string_view text = platform::trim_unicode_whitespace(model);
  constexpr std::string_view prefix = "Insta360";
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  text = platform::trim_unicode_whitespace(text);
  return text == "X3" || text == "X4" || text == "X4 Air" || text == "X5" || text == "X6";
}

// A record is an 8-byte time, then three accelerometer and three gyroscope values: 8 + 6 + 6 = 20
// bytes short, 8 + 24 + 24 = 56 long. An incomplete record at the end is ignored.
std::vector<ImuSample> parse_insta360_imu_samples(ByteView record, const ImuDecoding& d) {
  const std::size_t size = d.short_records ? 20 : 56;
  constexpr double kDegreesToRadians = 0.017453292519943295;
  std::vector<ImuSample> out;
  out.reserve(record.size() / size);
  for (std::size_t at = 0; record.size() - at >= size; at += size) {
    ImuSample s;
    // A stamp of 2,500,000 with origin 1,000,000 and offset 0.01 becomes 1.49 s.
    s.time = (static_cast<double>(le64(record, at)) - static_cast<double>(d.time_origin)) / 1'000'000.0 - d.time_offset;
    Vec3 accel, gyro;
    if (d.short_records) {
      accel = decode_short(record, at + 8, d.accel_range, 1.0);
      gyro = decode_short(record, at + 14, d.gyro_range, kDegreesToRadians);
    } else {
      accel = decode_long(record, at + 8);
      gyro = decode_long(record, at + 32);
    }
    // Both vectors get the same change of axes; altering only one would break the gravity
    // correction.
    s.gyro = {gyro[2], gyro[0], gyro[1]};
    s.accel = {accel[2], accel[0], accel[1]};
    if (!std::isfinite(s.time) || !all_finite(s.gyro) || !all_finite(s.accel)) continue;
    // Drops repeated and backward times, so each gap between kept samples is positive.
    if (!out.empty() && !(s.time > out.back().time)) continue;
    out.push_back(s);
  }
  return out;
}

std::vector<Quaternion> filter_imu_orientations(const std::vector<ImuSample>& samples) {
  std::vector<Quaternion> out;
  if (samples.empty()) return out;
  out.reserve(samples.size());
  Quaternion q = initial_orientation(samples);
  out.push_back(q);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    double dt = samples[i].time - samples[i - 1].time;
    // Across a gap of more than 0.05 s the orientation is held, as one reading can't stand for
    // that long a turn.
    if (dt > 0 && dt <= 0.05) q = integrate(q, samples[i], dt);
    out.push_back(q);
  }
  return out;
}

std::optional<ResampledMotion> resample_video_orientations(const std::vector<ImuSample>& samples,
                                                           const std::vector<Quaternion>& orientations, double duration,
                                                           double time_shift) {
  if (samples.size() < 100 || orientations.size() != samples.size() || !(duration > 0) ||
      duration > kMaxMotionDurationSeconds)
    return std::nullopt;
  double last = samples.back().time;
  // The part of the video the samples overlap: samples from 1 s to 6 s in a 10 s video cover 5 s,
  // which is just enough.
  double covered = std::isnan(last) ? duration : std::min(last, duration) - std::max(samples.front().time, 0.0);
  covered = std::max(covered, 0.0);
  if (covered < duration / 2) return std::nullopt;

  ResampledMotion out;
  const std::size_t n = motion_sample_count(duration);
  out.orientations.reserve(n);
  std::size_t k = 0;
  for (std::size_t j = 0; j < n; ++j) {
    double m = static_cast<double>(j) / 100.0 + time_shift;
    while (k + 1 < samples.size() && samples[k + 1].time <= m) ++k;
    // Before the first sample the first orientation is held, and after the last one the last.
    if (!(m > samples.front().time)) {
      out.orientations.push_back(orientations.front());
    } else if (k + 1 == samples.size()) {
      out.orientations.push_back(orientations.back());
    } else {
      double f = std::clamp((m - samples[k].time) / (samples[k + 1].time - samples[k].time), 0.0, 1.0);
      Quaternion b = orientations[k + 1];
      if (dot(orientations[k], b) < 0) b = {-b.w, -b.x, -b.y, -b.z};
      out.orientations.push_back(lerp_normalized(orientations[k], b, f));
    }
  }
  out.start = 0;
  out.rate = 100;
  return out;
}

std::optional<ResampledMotion> insta360_video_motion(const ByteSource& file, std::uint64_t file_length,
                                                     const Insta360Metadata& m, double duration) {
  // Checked first, so an unsuitable file is refused without reading its motion record.
  if (!m.camera_model || !(m.calibration_19 || m.calibration_27) || !is_supported_insta360_model(*m.camera_model))
    return std::nullopt;
  auto record = read_insta360_record(file, file_length, kInsta360ImuRecord, kInsta360VideoImuCap);
  if (!record || !*record || !m.imu_time_origin) return std::nullopt;
  ImuDecoding d;
  // A missing or zero range keeps the default of ImuDecoding, since zero would flatten every
  // reading to 0.
  if (m.imu_ranges && m.imu_ranges->accel.value_or(0) != 0) d.accel_range = *m.imu_ranges->accel;
  if (m.imu_ranges && m.imu_ranges->gyro.value_or(0) != 0) d.gyro_range = *m.imu_ranges->gyro;
  d.time_origin = static_cast<std::int64_t>(*m.imu_time_origin);
  d.time_offset = m.imu_time_offset.value_or(0) / 1000.0;
  d.short_records = m.imu_short_records;
  auto samples = parse_insta360_imu_samples(**record, d);
  auto orientations = filter_imu_orientations(samples);
  // The sign is ignored and the size capped at 100, so 20 gives a shift of 0.01 s and the largest
  // shift is 0.05 s.
  double shift = m.imu_time_shift ? std::min(std::abs(*m.imu_time_shift), 100.0) / 2000.0 : 0.0;
  return resample_video_orientations(samples, orientations, duration, shift);
}

}  // namespace lumivora::video
