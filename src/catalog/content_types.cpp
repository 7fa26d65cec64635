/*
 * Matches format names exactly and in lower case; any name not listed, such as "jpg" or "PNG",
 * falls through to image/jpeg, while osv and insv count as MP4 video.
 */
#include "catalog/content_types.h"

namespace lumivora::catalog {

bool is_video_format(std::string_view f) { return f == "mp4" || f == "m4v" || f == "mov" || f == "osv" || f == "insv"; }

const char* content_type_for_format(std::string_view f) {
  if (f == "png") return "image/png";
  if (f == "webp") return "image/webp";
  if (f == "heic" || f == "heif") return "image/heic";
  if (f == "mp4" || f == "m4v" || f == "osv" || f == "insv") return "video/mp4";
  if (f == "mov") return "video/quicktime";
  return "image/jpeg";
}

}  // namespace lumivora::catalog
