// Box walker, movie header and every table reader over one hostile file.
#include <cstddef>
#include <cstdint>

#include "video/box_reader.h"
#include "video/byte_source.h"
#include "video/container_reader.h"
#include "video/dji_recording.h"
#include "video/lens_views.h"
#include "video/sample_tables.h"

using namespace lumivora::video;

// Runs the box walk on the raw bytes first, so it is exercised even when the input is not a
// readable container. Everything after that needs a parsed container.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView bytes(data, size);
  for (const Mp4Box& box : parse_mp4_boxes(bytes, 0)) (void)box_payload(bytes, 0, box);
  MemorySource source(bytes);
  auto container = inspect_video_container(source, size);
  if (!container) return 0;
  MediaSource media{"fuzz.mp4", "video/mp4", size, nullptr, nullptr};
  for (const ContainerTrack& track : container->tracks) {
    (void)read_track_sample_table(*container, track, size);
    (void)read_codec_config(*container, track);
    // Chunk relocation takes a layout that was read successfully, so it is skipped for tracks
    // without one.
    if (auto layout = read_track_chunk_layout(*container, track.trak_start, track.trak_end, size))
      (void)relocate_track_chunks(*layout, 1000);
  }
  auto lenses = video_tracks(*container);
  // The lens stream builder is called when there are at least two video tracks.
  if (lenses.size() >= 2) (void)build_lens_streams(lenses, *container, media, true);
  (void)inspect_dji_recording(source, size, *container, video_tracks_with_size(*container));
  return 0;
}
