#pragma once
// The stored metadata text of a photo, checked against what writing it gives.
#include <array>
#include <string>
#include <string_view>

namespace lumivora::catalog {

// True when reading `text` as photo metadata and writing it again gives
// `text` byte for byte: members in the written order, each once, no spaces,
// plain ASCII strings and numbers as the writer puts them. The catalog stores
// metadata that way, so a list copies it instead of reading and writing it;
// any other text (older rows, hand edits) is read and written as before.
bool is_written_metadata(std::string_view text);

// The same check for row after row: each number with a fraction is checked
// by writing its value again, which costs more than the rest, so the last
// one found written for each member passes without: a camera's fixed lens
// stores the same focal length and aperture on every photo.
class WrittenMetadataCheck {
 public:
  bool operator()(std::string_view text);

 private:
  std::array<std::string, 16> last_real_;  // per member, the last number found written; empty for none
};

}  // namespace lumivora::catalog
