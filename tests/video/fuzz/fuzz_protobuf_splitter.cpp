// The protobuf splitter and every message decoder built on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "video/dji_motion.h"
#include "video/dji_recording.h"
#include "video/insta360_trailer.h"
#include "video/lens_models.h"
#include "video/protobuf_splitter.h"

using namespace lumivora::video;

namespace {
// Treats every length-delimited field as a possible message and descends into it, whether it is
// one or not.
void split_nested(ByteView message, int depth) {
  // Depths 0 to 8 are split, which bounds the recursion however deeply the input nests.
  if (depth > 8) return;
  for (const ProtobufField& f : read_protobuf_fields(message))
    if (f.kind == ProtobufField::Kind::bytes) split_nested(f.bytes_in(message), depth + 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView bytes(data, size);
  // Each decoder gets the same raw bytes on its own, so none depends on another accepting them.
  split_nested(bytes, 0);
  (void)parse_insta360_metadata(bytes);
  (void)parse_dji_lens_calibration(bytes);
  (void)decode_dji_motion_block(bytes, 0.0);
  for (int set = 1; set <= 12; ++set) (void)read_dji_lens_pair(bytes, set);
  (void)dji_text_field(bytes, 1);
  // The view is bounded by size and has no terminating NUL.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)build_lens_rig(text, LensWindow{100, 100, 90, 90, -3, 4});
  (void)lens_calibration_fits(text, 19);
  return 0;
}
