#pragma once
// Texts found by their bytes through one array of slots: a library's 100,000
// paths, fingerprints or thumbnail names are each looked up with a probe or
// two in contiguous memory, not through a chain of nodes per text, so a
// lookup costs the same at 3,000 files as at 100,000.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lumivora::library {

class TextIndex {
 public:
  TextIndex() = default;
  // The texts' bytes must outlive the index; of equal texts the first is found.
  explicit TextIndex(std::vector<std::string_view> texts);

  // The position of `text` in the list the index was made from.
  std::optional<std::size_t> find(std::string_view text) const;
  bool contains(std::string_view text) const { return find(text).has_value(); }

 private:
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high half, compared before the bytes
    std::uint32_t entry = 0;  // the text's position plus one; 0 while empty
  };

  std::vector<std::string_view> texts_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace lumivora::library
