// The Insta360 trailer reader, metadata and motion over one hostile file.
#include <cstddef>
#include <cstdint>

#include "video/byte_source.h"
#include "video/insta360_motion.h"
#include "video/insta360_trailer.h"
#include "video/lens_models.h"

using namespace lumivora::video;

// Reads records by id, then follows the metadata record through calibration and motion.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemorySource source(ByteView(data, size));
  for (std::uint8_t id = 0; id < 4; ++id) (void)read_insta360_record(source, size, id, 1 << 20);
  auto metadata = read_insta360_record(source, size, kInsta360MetadataRecord, kInsta360MetadataCap);
  // The outer check covers a failed read and the inner one a record that was not found.
  if (!metadata || !*metadata) return 0;
  Insta360Metadata m = parse_insta360_metadata(**metadata);
  if (auto text = insta360_calibration_text(m)) (void)build_lens_rig(*text, m.lens_window);
  // A supported model and a time origin are forced in, because motion is refused without them and
  // the measurement decoder would not be reached.
  m.camera_model = "Insta360 X4";
  if (!m.calibration_19) m.calibration_19 = "1";
  if (!m.imu_time_origin) m.imu_time_origin = 0;
  (void)insta360_video_motion(source, size, m, 3.0);
  return 0;
}
