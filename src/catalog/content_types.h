#pragma once
// The content type of each stored file format.
#include <string_view>

namespace lumivora::catalog {

bool is_video_format(std::string_view format);
const char* content_type_for_format(std::string_view format);

}  // namespace lumivora::catalog
