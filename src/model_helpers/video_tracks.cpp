/*
 * Reads a codec name out of raw sample entry bytes and joins stream addresses.
 */
#include "model_helpers/video_tracks.h"

#include "model_helpers/text_utilities.h"

namespace lumivora::model_helpers {

std::string codec_from_sample_entry(std::span<const std::uint8_t> sample_entry_type) {
  return std::string(trim_unicode_whitespace(utf8_lossy(sample_entry_type)));
}

std::string video_stream_url(std::string_view scheme_base, std::string_view session_id, std::uint64_t number) {
  // Trailing slashes are all dropped before one is added, so "base//", "s" and 2 give "base/s/2".
  std::string url(scheme_base);
  while (url.ends_with('/')) url.pop_back();
  url.push_back('/');
  url.append(session_id);
  url.push_back('/');
  url.append(std::to_string(number));
  return url;
}

}  // namespace lumivora::model_helpers
