#pragma once
// The edit recipe: the twelve adjustments, the two section masters, the tone
// draft and the whole document with its markup layers and removal
// operations. Readers test shape and types only; ranges belong to the edit
// engine's validation. operator== compares numbers numerically.
#include <array>
#include <cstdint>
#include <vector>

#include "json/json.h"
#include "models/markup.h"
#include "models/spatial_operations.h"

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

  // The twelve numbers in the order the native photo engine takes them.
  std::array<double, 12> values() const;
  static PhotoEditAdjustments from_values(const std::array<double, 12>& v);

  friend bool operator==(const PhotoEditAdjustments&, const PhotoEditAdjustments&) = default;
  static constexpr auto json_record() {
    using A = PhotoEditAdjustments;
    return json::record<A>("PhotoEditAdjustments", json::field("brilliance", &A::brilliance),
                           json::field("exposure", &A::exposure), json::field("highlights", &A::highlights),
                           json::field("shadows", &A::shadows), json::field("brightness", &A::brightness),
                           json::field("contrast", &A::contrast), json::field("blackPoint", &A::black_point),
                           json::field("saturation", &A::saturation), json::field("vibrance", &A::vibrance),
                           json::field("warmth", &A::warmth), json::field("tint", &A::tint),
                           json::field("definition", &A::definition));
  }
};

// The adjustment keys in engine order ("brilliance" ... "definition").
extern const std::array<std::string_view, 12> adjustment_keys;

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
