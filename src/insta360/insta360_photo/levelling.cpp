// The output rotation of a stitched photo: the camera's heading from its
// orientation matrix and, for cameras whose motion sensor we read, levelling
// from the mean gravity the sensor measured.
#include <cmath>

#include "insta360_photo/insp_photo.h"
#include "video/insta360_motion.h"
#include "video/insta360_trailer.h"
#include "video/protobuf_splitter.h"

namespace lumivora::insta360_photo {
namespace {

using video::Mat3;
using video::Vec3;
// Vec3 is a std::array, so lookup by argument never finds this operator.
using video::operator+;  // NOLINT(misc-unused-using-decls)

constexpr Mat3 kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// The heading of field 210's matrix; 0 unless it is nine finite, nearly unit rows.
double heading_from_orientation(video::ByteView record) {
  std::vector<double> m;
  for (const auto& f : video::read_protobuf_fields(record))
    if (f.number == 210 && f.kind == video::ProtobufField::Kind::fixed32) m.push_back(f.as_float());
  if (m.size() != 9) return 0;
  for (double v : m)
    if (!std::isfinite(v)) return 0;
  for (int r = 0; r < 3; ++r) {
    const double n = m[r * 3] * m[r * 3] + m[r * 3 + 1] * m[r * 3 + 1] + m[r * 3 + 2] * m[r * 3 + 2];
    if (!(std::abs(n - 1) < 0.01)) return 0;
  }
  return -std::atan2(m[3], m[0]);
}

video::ImuDecoding imu_decoding(const video::Insta360Metadata& m) {
  video::ImuDecoding d;
  if (m.imu_ranges && m.imu_ranges->accel.value_or(0) != 0) d.accel_range = *m.imu_ranges->accel;
  if (m.imu_ranges && m.imu_ranges->gyro.value_or(0) != 0) d.gyro_range = *m.imu_ranges->gyro;
  d.time_origin = static_cast<std::int64_t>(m.imu_time_origin.value_or(0));
  d.time_offset = 0;
  d.short_records = m.imu_short_records;
  return d;
}

// Levelling from the still samples (|accel| within 0.2 g of 1 g); identity without any.
Mat3 levelling(const video::ByteSource& file, std::uint64_t length, const video::Insta360Metadata& m) {
  if (!m.camera_model || !video::is_supported_insta360_model(*m.camera_model)) return kIdentity;
  auto record = video::read_insta360_record(file, length, video::kInsta360ImuRecord, video::kInsta360PhotoImuCap);
  if (!record || !*record) return kIdentity;
  Vec3 sum{0, 0, 0};
  int counted = 0;
  for (const auto& s : video::parse_insta360_imu_samples(**record, imu_decoding(m))) {
    if (std::abs(video::norm(s.accel) - 1) > 0.2) continue;
    sum = sum + s.accel;
    ++counted;
  }
  if (counted == 0 || sum == Vec3{0, 0, 0}) return kIdentity;
  return level_rotation_from_gravity(video::scaled(sum, 1 / video::norm(sum)));
}

}  // namespace

Mat3 level_rotation_from_gravity(const Vec3& g) {
  const Vec3 a{0, -1, 0};
  const Vec3 v = video::cross(a, g);
  const double s = video::norm(v), c = video::dot(a, g);
  Mat3 q;
  if (s < 1e-9) {
    q = c > 0 ? kIdentity : Mat3{-1, 0, 0, 0, -1, 0, 0, 0, 1};
  } else {
    const Vec3 k = video::scaled(v, 1 / s);
    const Mat3 cross_k = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col)
        q[r * 3 + col] = (r == col ? c : 0) + (1 - c) * k[r] * k[col] + s * cross_k[r * 3 + col];
  }
  const double psi = std::abs(q[7]) < 0.9 ? std::atan2(q[6], q[8]) : std::atan2(-q[2], q[0]);
  return video::mat_mul(q, video::rotation_y(psi));
}

Mat3 insp_output_rotation(const video::ByteSource& file, std::uint64_t length, video::ByteView record) {
  const auto metadata = video::parse_insta360_metadata(record);
  const double yaw = heading_from_orientation(record);
  return video::mat_mul(levelling(file, length, metadata), video::rotation_y(yaw));
}

}  // namespace lumivora::insta360_photo
