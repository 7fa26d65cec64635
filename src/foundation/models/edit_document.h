#pragma once
// The edit recipe: the tone adjustments, the two section masters, the tone
// draft and the whole document with its markup layers and removal
// operations. Readers test shape and types only; ranges belong to the edit
// engine's validation. operator== compares numbers numerically.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "models/markup.h"
#include "models/spatial_operations.h"
#include "photo_engine/tone_values.h"

namespace lumivora::models {

struct PhotoEditAdjustments {
  double brilliance = 0;
  double exposure = 0;
  double highlights = 0;
  double shadows = 0;
  double brightness = 0;
  double contrast = 0;
  double black_point = 0;
  double saturation = 0;
  double vibrance = 0;
  double warmth = 0;
  double tint = 0;
  double definition = 0;

  using Values = std::array<double, photo_engine::kToneValueCount>;
  // The numbers in the tone table's order, the one the native photo engine takes.
  Values values() const;
  static PhotoEditAdjustments from_values(const Values& v);

  // Each field beside the engine record's field of the same name: values
  // cross by name, whatever order either record lists them in.
  static constexpr auto engine_fields() {
    using A = PhotoEditAdjustments;
    using E = ::PhotoEditAdjustments;
    return std::to_array<std::pair<double A::*, double E::*>>({
        {&A::brilliance, &E::brilliance},
        {&A::exposure, &E::exposure},
        {&A::highlights, &E::highlights},
        {&A::shadows, &E::shadows},
        {&A::brightness, &E::brightness},
        {&A::contrast, &E::contrast},
        {&A::black_point, &E::blackPoint},
        {&A::saturation, &E::saturation},
        {&A::vibrance, &E::vibrance},
        {&A::warmth, &E::warmth},
        {&A::tint, &E::tint},
        {&A::definition, &E::definition},
    });
  }

  // The fields in the tone table's order (null where the table names an
  // engine field without a partner here, which the check below refuses).
  static constexpr auto fields() {
    std::array<double PhotoEditAdjustments::*, photo_engine::kToneValueCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i)
      for (const auto& [mine, engine] : engine_fields())
        if (engine == photo_engine::kToneValues[i].field) out[i] = mine;
    return out;
  }

  friend bool operator==(const PhotoEditAdjustments&, const PhotoEditAdjustments&) = default;
  static constexpr auto json_record() {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return json::record<PhotoEditAdjustments>("PhotoEditAdjustments",
                                                json::field(photo_engine::kToneValues[I].key, fields()[I])...);
    }
    (std::make_index_sequence<photo_engine::kToneValueCount>{});
  }
};

constexpr ::PhotoEditAdjustments engine_record(const PhotoEditAdjustments& a) {
  ::PhotoEditAdjustments e{};
  for (const auto& [mine, engine] : PhotoEditAdjustments::engine_fields()) e.*engine = a.*mine;
  return e;
}

constexpr PhotoEditAdjustments from_engine_record(const ::PhotoEditAdjustments& e) {
  PhotoEditAdjustments a;
  for (const auto& [mine, engine] : PhotoEditAdjustments::engine_fields()) a.*mine = e.*engine;
  return a;
}

// Every field of this record is paired once, with an engine field the tone
// table names: the record, the table and the engine's record agree.
consteval bool fields_follow_tone_table() {
  constexpr auto fields = PhotoEditAdjustments::fields();
  static_assert(PhotoEditAdjustments::engine_fields().size() == fields.size());
  static_assert(sizeof(PhotoEditAdjustments) == sizeof(PhotoEditAdjustments::Values));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == nullptr) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (fields[j] == fields[i]) return false;
  }
  return true;
}
static_assert(fields_follow_tone_table(), "PhotoEditAdjustments::engine_fields() must pair every tone value once");

// The adjustment keys in engine order ("brilliance" ... "definition").
inline constexpr auto adjustment_keys = [] {
  std::array<std::string_view, photo_engine::kToneValueCount> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = photo_engine::kToneValues[i].key;
  return keys;
}();

struct PhotoEditSectionIntensities {
  double light = 0;
  double color = 0;

  friend bool operator==(const PhotoEditSectionIntensities&, const PhotoEditSectionIntensities&) = default;
  static constexpr auto json_record() {
    using S = PhotoEditSectionIntensities;
    return json::record<S>("PhotoEditSectionIntensities", json::field("light", &S::light),
                           json::field("color", &S::color));
  }
};

struct PhotoEditDraft {
  PhotoEditAdjustments adjustments;
  PhotoEditSectionIntensities section_intensities;
  bool auto_applied = false;

  friend bool operator==(const PhotoEditDraft&, const PhotoEditDraft&) = default;
  static constexpr auto json_record() {
    using D = PhotoEditDraft;
    return json::record<D>("PhotoEditDraft", json::field("adjustments", &D::adjustments),
                           json::field("sectionIntensities", &D::section_intensities).or_default(),
                           json::field("autoApplied", &D::auto_applied).or_default());
  }
};

struct PhotoEditDocument {
  std::uint32_t version = 1;
  PhotoEditDraft tone;
  PhotoMarkupDocument markups;
  std::vector<PhotoSpatialOperation> spatial_operations;

  friend bool operator==(const PhotoEditDocument&, const PhotoEditDocument&) = default;
  static constexpr auto json_record() {
    using D = PhotoEditDocument;
    return json::record<D>("PhotoEditDocument", json::field("version", &D::version).or_default(),
                           json::field("tone", &D::tone), json::field("markups", &D::markups).or_default(),
                           json::field("spatialOperations", &D::spatial_operations).or_default());
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_EDIT_DOCUMENT_CODECS(READ, WRITE)                          \
  READ(lumivora::models::PhotoEditAdjustments, lumivora::json::TextSource)         \
  READ(lumivora::models::PhotoEditAdjustments, lumivora::json::ValueSource)        \
  WRITE(lumivora::models::PhotoEditAdjustments)                                    \
  READ(lumivora::models::PhotoEditSectionIntensities, lumivora::json::TextSource)  \
  READ(lumivora::models::PhotoEditSectionIntensities, lumivora::json::ValueSource) \
  WRITE(lumivora::models::PhotoEditSectionIntensities)                             \
  READ(lumivora::models::PhotoEditDraft, lumivora::json::ValueSource)              \
  WRITE(lumivora::models::PhotoEditDraft)                                          \
  READ(lumivora::models::PhotoEditDocument, lumivora::json::ValueSource)           \
  WRITE(lumivora::models::PhotoEditDocument)
LUMIVORA_MODELS_EDIT_DOCUMENT_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
