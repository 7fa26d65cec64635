#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/markup.h"

// Lists walked out of edit values: the markup layers to draw, the assets that
// removal operations refer to, the engine adjustments of a filmstrip and the
// edit sessions of one photo.
namespace lumivora::model_helpers {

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

// For each operation its patch asset id, then its mask asset id (duplicates kept).
template <class Operation>
std::vector<std::string> collect_operation_asset_ids(std::span<const Operation> operations) {
  std::vector<std::string> ids;
  ids.reserve(operations.size() * 2);
  for (const Operation& operation : operations) {
    ids.push_back(operation.asset_id);
    ids.push_back(operation.mask_asset_id);
  }
  return ids;
}

// One engine record per frame from `engine_adjustments(auto_recipe, frame)`;
// the first failure's message ends the walk.
template <class Frame, class EngineAdjustments>
auto collect_filmstrip_frames(std::span<const Frame> frames, const std::optional<std::string>& auto_recipe,
                              EngineAdjustments&& engine_adjustments)
    -> std::expected<std::vector<typename std::invoke_result_t<EngineAdjustments&, const std::optional<std::string>&,
                                                               const Frame&>::value_type>,
                     std::string> {
  using Engine =
      typename std::invoke_result_t<EngineAdjustments&, const std::optional<std::string>&, const Frame&>::value_type;
  std::vector<Engine> records;
  records.reserve(frames.size());
  for (const Frame& frame : frames) {
    auto record = engine_adjustments(auto_recipe, frame);
    if (!record) return std::unexpected(std::move(record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

// The ids of the sessions (map values with `id` and `photo_id`, held directly
// or through a pointer) whose photo is `photo_id`. The caller holds the map's mutex.
template <class SessionMap>
std::vector<std::string> collect_photo_session_ids(const SessionMap& sessions, std::string_view photo_id) {
  std::vector<std::string> ids;
  for (const auto& [key, held] : sessions) {
    const auto& session = [&]() -> decltype(auto) {
      if constexpr (requires { held->photo_id; }) return *held;
      else return held;
    }();
    if (session.photo_id == photo_id) ids.push_back(session.id);
  }
  return ids;
}

}  // namespace lumivora::model_helpers
