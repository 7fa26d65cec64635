/*
 * Builds a hash table with linear probing over borrowed texts and answers positions from it.
 * Building and finding must derive slot, tag and step in the same way.
 */
#include "library/text_index.h"

#include <functional>

namespace lumivora::library {

TextIndex::TextIndex(std::vector<std::string_view> texts) : texts_(std::move(texts)) {
  // At most half the slots taken: probes stay short.
  std::size_t capacity = 16;
  while (capacity < texts_.size() * 2) capacity <<= 1;
  slots_.assign(capacity, Slot{});
  // A power of two lets the mask pick the slot: 9 texts need 18 slots, so 16 doubles to 32 and the
  // mask is 31.
  mask_ = capacity - 1;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const std::size_t hash = std::hash<std::string_view>{}(texts_[i]);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      Slot& slot = slots_[at];
      if (slot.entry == 0) {
        slot = Slot{tag, static_cast<std::uint32_t>(i + 1)};
        break;
      }
      if (slot.tag == tag && texts_[slot.entry - 1] == texts_[i]) break;  // the first stays
    }
  }
}

std::optional<std::size_t> TextIndex::find(std::string_view text) const {
  // A default-made index has no slot to probe.
  if (slots_.empty()) return std::nullopt;
  const std::size_t hash = std::hash<std::string_view>{}(text);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    // The text would have been placed here, so it is not further on.
    if (slot.entry == 0) return std::nullopt;
    if (slot.tag == tag && texts_[slot.entry - 1] == text) return slot.entry - 1;
  }
}

}  // namespace lumivora::library
