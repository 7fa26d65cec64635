#pragma once
// Which files of a library folder are videos, and which file of a two-file
// recording stands for the pair.
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::library_video {

// "video/quicktime" for ".mov" (any case), else "video/mp4".
std::string video_content_type(std::string_view path);
// "mp4", "m4v", "mov", "insv" or "osv" by extension (any case), or nothing.
std::optional<std::string> video_format_from_extension(std::string_view path);
bool is_video_extension(std::string_view path);

struct LensPartner {
  std::string path;
  bool is_first_lens = false;  // this file's lens field is "00"
};
// The other file of a two-file recording: the name's second-to-last
// underscore field "00" swapped with "10"; nothing for names without one.
std::optional<LensPartner> second_lens_partner_path(std::string_view path);

// A video that stands for itself: not the second-lens file of a recording
// whose first-lens file exists.
bool is_primary_video_file(std::string_view path);

}  // namespace lumivora::library_video
