/*
 * Turns the per-sample metadata of a recording into an evenly spaced list of orientations. Each
 * readable sample is decoded into a clock value, an exposure span and a batch of quaternions, and
 * those are laid out on one time line that starts at the first decoded clock. The resampler then
 * walks video time in steps of 10 ms, picks the clock entry in force, converts to that time line
 * and blends the two neighbouring orientations. Decoding has to finish first, because the origin,
 * the coverage test and the median clock step depend on the whole list.
 */
#include "video/dji_motion.h"

#include <algorithm>
#include <cmath>

#include "video/insta360_motion.h"
#include "video/protobuf_splitter.h"

namespace lumivora::video {

namespace {

using K = ProtobufField::Kind;

std::optional<std::uint64_t> varint_field(ByteView message, std::uint64_t number) {
  auto f = first_field(read_protobuf_fields(message), number, K::varint);
  if (!f) return std::nullopt;
  return f->value;
}

// Reads two packed varints as a fraction, so the bytes 01 78 give 1/120, about 0.0083. A missing
// message, a zero in either place, a count other than two or a result of 10 or more gives 0.
double exposure_span_of(ByteView timing) {
  auto inner = first_message(timing, 4);
  if (!inner) return 0;
  auto packed = first_message(*inner, 1);
  if (!packed) return 0;
  std::vector<std::uint64_t> values;
  // Collecting stops at three values, which is enough to tell that the count is not two.
  for (std::size_t at = 0; at < packed->size() && values.size() <= 2;) {
    std::uint64_t v = 0;
    int shift = 0;
    bool done = false;
    // A 64-bit varint takes at most ten bytes of 7 bits, so the shift stays below 70. Running out
    // of bytes leaves done false, and the partial value is dropped.
    while (at < packed->size() && shift < 70) {
      std::uint8_t b = (*packed)[at++];
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) {
        done = true;
        break;
      }
    }
    if (!done) break;
    values.push_back(v);
  }
  if (values.size() != 2 || values[0] == 0 || values[1] == 0) return 0;
  double span = static_cast<double>(values[0]) / static_cast<double>(values[1]);
  return span < 10 ? span : 0;
}

struct Batch {
  std::uint32_t start = 0;
  std::vector<std::array<float, 4>> quaternions;
};

// The batch sits either in field 2, then 1, or directly in field 4; the nested place wins. Without
// a start value or a quaternion there is nothing to place in time, so the result is empty.
std::optional<Batch> read_batch(ByteView holder) {
  std::optional<ByteView> batch;
  if (auto two = first_message(holder, 2)) batch = first_message(*two, 1);
  if (!batch) batch = first_message(holder, 4);
  if (!batch) return std::nullopt;
  Batch out;
  bool has_start = false;
  for (const auto& f : read_protobuf_fields(*batch)) {
    if (f.number == 1 && f.kind == K::varint) {
      out.start = static_cast<std::uint32_t>(f.value);
      has_start = true;
    } else if (f.number == 3 && f.kind == K::bytes) {
      // Components missing from the message stay 0.
      std::array<float, 4> q{};
      ByteView m = f.bytes_in(*batch);
      for (const auto& c : read_protobuf_fields(m))
        if (c.kind == K::fixed32 && c.number >= 1 && c.number <= 4) q[c.number - 1] = c.as_float();
      out.quaternions.push_back(q);
    }
  }
  if (!has_start || out.quaternions.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<DjiMotionSample> decode_dji_motion_block(ByteView sample, double sample_time) {
  auto block = first_message(sample, 3);
  if (!block) return std::nullopt;
  DjiMotionSample s;
  s.sample_time = sample_time;
  std::optional<std::uint64_t> clock;
  // Fields are taken in stored order, so a repeated field replaces what an earlier one set,
  // including a clock that then turns out to be missing.
  for (const auto& f : read_protobuf_fields(*block)) {
    if (f.kind != K::bytes) continue;
    ByteView m = f.bytes_in(*block);
    if (f.number == 1) {
      clock = varint_field(m, 2);
    } else if (f.number == 2) {
      s.exposure_span = exposure_span_of(m);
    } else if (f.number == 3) {
      auto batch = read_batch(m);
      s.batch_start = batch ? batch->start : 0;
      s.quaternions = batch ? std::move(batch->quaternions) : std::vector<std::array<float, 4>>{};
    }
  }
  if (!clock) return std::nullopt;
  s.clock = *clock;
  return s;
}

// Repeated and backward clock values are left out, so the result can be shorter than the number of
// gaps, or empty.
std::vector<double> positive_time_steps(const std::vector<DjiClockEntry>& entries) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    double d = entries[i].t - entries[i - 1].t;
    if (d > 0) steps.push_back(d);
  }
  return steps;
}

// Each branch divides by a term built from the trace or the largest diagonal entry, which keeps s
// well away from zero. The identity has trace 3, so s is 4 and w is 1; a half turn about x has
// diagonal 1, -1, -1, so s is again 4 and x is 1.
Quaternion quaternion_from_rotation(const Mat3& m) {
  const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5], m20 = m[6], m21 = m[7],
               m22 = m[8];
  const double tr = m00 + m11 + m22;
  Quaternion q;
  if (tr > 0) {
    double s = 2 * std::sqrt(tr + 1);
    q = {s / 4, (m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s};
  } else if (m00 > m11 && m00 > m22) {
    double s = 2 * std::sqrt(1 + m00 - m11 - m22);
    q = {(m21 - m12) / s, s / 4, (m01 + m10) / s, (m02 + m20) / s};
  } else if (m11 > m22) {
    double s = 2 * std::sqrt(1 + m11 - m00 - m22);
    q = {(m02 - m20) / s, (m01 + m10) / s, s / 4, (m12 + m21) / s};
  } else {
    double s = 2 * std::sqrt(1 + m22 - m00 - m11);
    q = {(m10 - m01) / s, (m02 + m20) / s, (m12 + m21) / s, s / 4};
  }
  return normalized_or_identity(q);
}

std::optional<ResampledMotion> dji_read_metadata_samples(const DjiRecording& rec, const ByteSource& file,
                                                         double duration) {
  std::vector<DjiMotionSample> kept;
  Bytes buffer;
  for (std::size_t i = 0; i < rec.samples.offsets.size() && i < rec.samples.times.size(); ++i) {
    if (!read_dji_sample(rec.samples, file, i, buffer)) continue;
    if (auto s = decode_dji_motion_block(buffer, rec.samples.times[i])) kept.push_back(std::move(*s));
  }
  if (!(duration > 0) || duration > kMaxMotionDurationSeconds || kept.empty()) return std::nullopt;

  const Quaternion q0 = quaternion_from_rotation(rec.base_rotation);
  const std::uint64_t c0 = kept.front().clock;
  std::vector<DjiClockEntry> entries;
  std::vector<double> times;
  std::vector<Quaternion> orientations;
  for (const DjiMotionSample& s : kept) {
    // The unsigned difference is read as signed, so a clock 10,000 ticks before the first gives
    // -0.01 s instead of a huge number.
    double t = static_cast<double>(static_cast<std::int64_t>(s.clock - c0)) / 1'000'000.0;
    entries.push_back({s.sample_time, t, s.exposure_span});
    // The batch start has only 32 bits, so it is compared with the low half of the clock. The
    // wrapped difference stays right across an overflow: a start of 4294967196 against a low half
    // of 100 gives -200.
    auto lag = static_cast<std::int32_t>(s.batch_start - static_cast<std::uint32_t>(s.clock));
    double d = static_cast<double>(lag) / 1'000'000.0;
    for (std::size_t j = 0; j < s.quaternions.size(); ++j) {
      double tq = static_cast<double>(j) * (1.0 / rec.attitude_rate) + t + d;
      // Keeps times at least 2 ms apart and rising, which the binary search and the division below
      // rely on. Overlapping batches are thinned the same way.
      if (!times.empty() && tq - times.back() < 0.002) continue;
      const auto& f = s.quaternions[j];
      // The stored order is w, z, x, y.
      Quaternion q{f[0], f[2], f[3], f[1]};
      double len = length(q);
      // Written as a negated test so that a NaN length is rejected too.
      if (!(len >= 0.5 && len <= 2)) continue;
      times.push_back(tq);
      orientations.push_back(normalized_or_identity(q * q0));
    }
  }
  if (orientations.size() < 2 || times.back() - times.front() < duration / 2) return std::nullopt;

  double offset = 0;
  if (rec.metadata_layout == 1) {
    std::vector<double> steps = positive_time_steps(entries);
    // The middle step after sorting is used, so a few odd gaps do not shift the result.
    std::sort(steps.begin(), steps.end());
    offset = steps.empty() ? 0 : steps[steps.size() / 2];
  }

  ResampledMotion out;
  const std::size_t n = motion_sample_count(duration);
  out.orientations.reserve(n);
  // Only moves forward, since tk grows with k.
  std::size_t e = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // This divisor and the rate set at the end must agree.
    const double tk = static_cast<double>(k) / 100.0;
    while (e + 1 < entries.size() && entries[e + 1].sample_time <= tk) ++e;
    const DjiClockEntry& entry = entries[e];
    // With tk 1.00, sample time 0.98, clock time 0.981, no offset, readout 0.016 and exposure
    // 0.004, this is 0.02 + 0.981 + 0.006 = 1.007.
    double tq = (tk - entry.sample_time) + entry.t - offset + (rec.readout_span - entry.exposure_span) * 0.5;
    std::size_t i = static_cast<std::size_t>(std::upper_bound(times.begin(), times.end(), tq) - times.begin());
    if (i == 0) {
      out.orientations.push_back(orientations.front());
    } else if (i == times.size()) {
      out.orientations.push_back(orientations.back());
    } else {
      Quaternion a = orientations[i - 1], b = orientations[i];
      // q and -q are the same rotation; flipping one makes the blend take the short way round.
      if (dot(a, b) < 0) b = {-b.w, -b.x, -b.y, -b.z};
      double u = (tq - times[i - 1]) / (times[i] - times[i - 1]);
      u = std::isnan(u) ? 0 : std::clamp(u, 0.0, 1.0);
      out.orientations.push_back(lerp_normalized(a, b, u));
    }
  }
  out.start = 0;
  out.rate = 100;
  return out;
}

}  // namespace lumivora::video
