#pragma once
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "models/edit_document.h"
#include "models/edit_requests.h"

// Adding one field to a JSON object built in memory. Members stay ordered by
// key (byte-wise), whatever the order of the calls; adding a key again
// replaces its value.
namespace lumivora::model_helpers {

// Inserts or replaces `key` in the object `object` (a null value becomes an
// empty object first).
json::Status add_value_field(json::Value& object, std::string_view key, json::Value value);

json::Status add_u32_field(json::Value& object, std::string_view key, std::uint32_t value);
// Non-finite numbers become null.
json::Status add_number_field(json::Value& object, std::string_view key, double value);
json::Status add_text_field(json::Value& object, std::string_view key, std::string_view value);
json::Status add_bool_field(json::Value& object, std::string_view key, bool value);

// An enumeration by its variant text (the section id: "light" or "color").
template <json::Enumeration E>
json::Status add_variant_field(json::Value& object, std::string_view key, E value) {
  return add_value_field(object, key, json::Value(json::detail::variant_name(value)));
}

// A record by its value form (its writer's object with members ordered by key).
template <class T>
json::Status add_record_field(json::Value& object, std::string_view key, const T& record) {
  return add_value_field(object, key, json::to_json_value(record));
}

// A list of records, one value object per element.
template <class T>
json::Status add_record_list_field(json::Value& object, std::string_view key, std::span<const T> records) {
  json::Array items;
  items.reserve(records.size());
  for (const T& record : records) items.push_back(json::to_json_value(record));
  return add_value_field(object, key, json::Value(std::move(items)));
}

// The members of the family that the edit records' value writers use.
inline json::Status add_section_id_field(json::Value& object, std::string_view key,
                                         models::PhotoEditMasterSectionId id) {
  return add_variant_field(object, key, id);
}
inline json::Status add_anchors_field(json::Value& object, std::string_view key,
                                      std::span<const models::PhotoEditSectionAnchor> anchors) {
  return add_record_list_field(object, key, anchors);
}
inline json::Status add_filmstrip_field(json::Value& object, std::string_view key,
                                        const models::PhotoEditFilmstripAsset& filmstrip) {
  return add_record_field(object, key, filmstrip);
}
inline json::Status add_adjustments_field(json::Value& object, std::string_view key,
                                          const models::PhotoEditAdjustments& adjustments) {
  return add_record_field(object, key, adjustments);
}
inline json::Status add_intensities_field(json::Value& object, std::string_view key,
                                          const models::PhotoEditSectionIntensities& intensities) {
  return add_record_field(object, key, intensities);
}

}  // namespace lumivora::model_helpers
