// The graphics processor's path (a shared decoding device, decoder output kept
// on the device, conversion to B, G, R, A there). This build has no such
// device, so its creation fails and every reader opens on the software path,
// which decodes with libavcodec and converts and scales with libswscale.
#include "video_reader/reader_state.h"

namespace lumivora::video_reader {

std::expected<void, std::string> create_video_device() {
  return Failure("No graphics device for video decoding in this build");
}

}  // namespace lumivora::video_reader
