#pragma once
// The stored metadata text of a photo, checked against what writing it gives.
#include <string_view>

namespace lumivora::catalog {

// True when reading `text` as photo metadata and writing it again gives
// `text` byte for byte: members in the written order, each once, no spaces,
// plain ASCII strings and numbers as the writer puts them. The catalog stores
// metadata that way, so a list copies it instead of reading and writing it;
// any other text (older rows, hand edits) is read and written as before.
bool is_written_metadata(std::string_view text);

}  // namespace lumivora::catalog
