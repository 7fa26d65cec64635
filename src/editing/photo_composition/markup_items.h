#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "models/markup.h"

// The markup layers to draw, with their places in the document.
namespace lumivora::photo_composition {

template <class Item>
struct PositionedItem {
  std::size_t position = 0;
  const Item* item = nullptr;
};

// The items that `is_hidden` says are shown, with their document positions.
template <class Item, class IsHidden>
std::vector<PositionedItem<Item>> collect_markup_items(std::span<const Item> items, IsHidden&& is_hidden) {
  std::vector<PositionedItem<Item>> shown;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!is_hidden(items[i])) shown.push_back({i, &items[i]});
  }
  return shown;
}

// The shown layers of a markup document.
inline std::vector<PositionedItem<models::PhotoMarkupItem>> collect_markup_items(
    std::span<const models::PhotoMarkupItem> items) {
  return collect_markup_items(items, [](const models::PhotoMarkupItem& item) { return item.base.hidden; });
}

}  // namespace lumivora::photo_composition
