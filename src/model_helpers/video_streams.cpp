/*
 * Builds one stream record per description, in input order: sizes and the audio flag are copied
 * over, while the URL and the codec text come from the helpers declared in video_tracks.h.
 */
#include "model_helpers/video_streams.h"

namespace lumivora::model_helpers {

std::vector<models::VideoStream> collect_session_streams(std::span<const StreamDescription> descriptions,
                                                         std::string_view scheme_base, std::string_view session_id,
                                                         std::uint64_t first_number) {
  std::vector<models::VideoStream> streams;
  streams.reserve(descriptions.size());
  std::uint64_t number = first_number;
  for (const StreamDescription& description : descriptions) {
    models::VideoStream stream;
    // The post-increment gives the first stream first_number itself: two descriptions from 3 get
    // URLs ending in /3 and /4.
    stream.url = video_stream_url(scheme_base, session_id, number++);
    stream.width = description.width;
    stream.height = description.height;
    stream.has_audio = description.has_audio;
    stream.codec = codec_from_sample_entry(description.sample_entry_type);
    streams.push_back(std::move(stream));
  }
  return streams;
}

}  // namespace lumivora::model_helpers
