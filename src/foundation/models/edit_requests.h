/*
 * Plain value records that bring editor requests in from JSON and carry engine results back out. A
 * record describes itself through json_record(), which ties its members to camelCase keys, and the
 * list at the end names it once, under READ for what comes in or WRITE for what goes out. Requests
 * hold a draft or a whole document and may add an interaction state; previews and baselines name
 * an image by url and hold the draft baked into it. The records keep no rules between their
 * fields, so whoever fills one keeps them consistent.
 */
#pragma once
// Editor requests (preview, Auto, export) and the engine's results: previews,
// the session baseline and the section models with their filmstrips.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "models/edit_document.h"

namespace lumivora::models {

// A new section needs an entry in json_variants below as well; the two lists are kept in step by
// hand.
enum class PhotoEditMasterSectionId : std::uint8_t { light, color };

constexpr auto json_variants(PhotoEditMasterSectionId) {
  using S = PhotoEditMasterSectionId;
  // The strings are the JSON form: renaming an enumerator leaves the JSON alone, while changing a
  // string changes what is read and written.
  return std::array{json::Variant<S>{"light", S::light}, json::Variant<S>{"color", S::color}};
}

struct PhotoEditInteractionState {
  // Free text, so a name is not checked against a list here, whereas touched_sections can hold
  // only values of the enum.
  std::vector<std::string> touched_adjustments;
  std::vector<PhotoEditMasterSectionId> touched_sections;
  bool foreign_manual_active = false;

  // One entry in either list, or the flag alone, is enough to make the state count as not empty.
  bool empty() const { return touched_adjustments.empty() && touched_sections.empty() && !foreign_manual_active; }
  friend bool operator==(const PhotoEditInteractionState&, const PhotoEditInteractionState&) = default;
  static constexpr auto json_record() {
    using I = PhotoEditInteractionState;
    // All three keys may be missing, so {} reads as a state for which empty() is true.
    return json::record<I>("PhotoEditInteractionState",
                           json::field("touchedAdjustments", &I::touched_adjustments).or_default(),
                           json::field("touchedSections", &I::touched_sections).or_default(),
                           json::field("foreignManualActive", &I::foreign_manual_active).or_default());
  }
};

struct PhotoEditPreviewRequest {
  // PhotoEditPreviewAsset carries a generation too, so a result can be paired with the request it
  // answers.
  std::string generation;
  // The 0 is only the starting value in C++: targetEdge is not marked or_default, so a request has
  // to give it. The same goes for other initialised members whose field lacks or_default.
  std::uint32_t target_edge = 0;
  bool source_quality = false;
  std::uint32_t renderer_maximum_texture_edge = 0;
  PhotoEditDraft draft;
  std::vector<PhotoSpatialOperation> spatial_operations;
  PhotoEditInteractionState interaction;

  static constexpr auto json_record() {
    using R = PhotoEditPreviewRequest;
    return json::record<R>("PhotoEditPreviewRequest", json::field("generation", &R::generation),
                           json::field("targetEdge", &R::target_edge), json::field("sourceQuality", &R::source_quality),
                           json::field("rendererMaximumTextureEdge", &R::renderer_maximum_texture_edge),
                           json::field("draft", &R::draft),
                           json::field("spatialOperations", &R::spatial_operations).or_default(),
                           json::field("interaction", &R::interaction).or_default());
  }
};

// Carries the draft alone: unlike a preview request it has no sizes and no separate spatial
// operations.
struct PhotoEditAutoRequest {
  PhotoEditDraft draft;
  PhotoEditInteractionState interaction;
  std::string filmstrip_generation;

  static constexpr auto json_record() {
    using R = PhotoEditAutoRequest;
    return json::record<R>("PhotoEditAutoRequest", json::field("draft", &R::draft),
                           json::field("interaction", &R::interaction).or_default(),
                           json::field("filmstripGeneration", &R::filmstrip_generation));
  }
};

// Takes a whole document where preview and Auto take a draft, together with the id of a session.
struct PhotoEditExportInput {
  std::string session_id;
  PhotoEditDocument document;
  std::string format;  // "png" gives PNG, anything else JPEG
  std::string suggested_file_name;
  PhotoEditInteractionState interaction;

  static constexpr auto json_record() {
    using R = PhotoEditExportInput;
    return json::record<R>("PhotoEditExportInput", json::field("sessionId", &R::session_id),
                           json::field("document", &R::document), json::field("format", &R::format),
                           json::field("suggestedFileName", &R::suggested_file_name),
                           json::field("interaction", &R::interaction).or_default());
  }
};

// Pairs one intensity with a set of adjustments; a section model holds a list of these.
struct PhotoEditSectionAnchor {
  double intensity = 0;
  PhotoEditAdjustments adjustments;

  // Intensity is compared exactly, without tolerance: 0.3 and 0.1 + 0.2 count as different, and an
  // anchor with a NaN intensity does not even equal itself.
  friend bool operator==(const PhotoEditSectionAnchor&, const PhotoEditSectionAnchor&) = default;
  static constexpr auto json_record() {
    using A = PhotoEditSectionAnchor;
    return json::record<A>("PhotoEditSectionAnchor", json::field("intensity", &A::intensity),
                           json::field("adjustments", &A::adjustments));
  }
};

struct PhotoEditFilmstripAsset {
  PhotoEditMasterSectionId section_id = PhotoEditMasterSectionId::light;
  std::string url;
  std::uint32_t frame_count = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The url takes part, so the same frames under a new url make a different asset, and a model
  // holding it differs too.
  friend bool operator==(const PhotoEditFilmstripAsset&, const PhotoEditFilmstripAsset&) = default;
  static constexpr auto json_record() {
    using F = PhotoEditFilmstripAsset;
    return json::record<F>("PhotoEditFilmstripAsset", json::field("sectionId", &F::section_id),
                           json::field("url", &F::url), json::field("frameCount", &F::frame_count),
                           json::field("width", &F::width), json::field("height", &F::height));
  }
};

// section_id stands here and again in the filmstrip. The types do not tie the two, so code that
// attaches a filmstrip has to set both.
struct PhotoEditSectionModel {
  PhotoEditMasterSectionId section_id = PhotoEditMasterSectionId::light;
  std::string version;  // "section-master-v1"
  std::vector<PhotoEditSectionAnchor> anchors;
  std::optional<PhotoEditFilmstripAsset> filmstrip;  // left out when absent

  friend bool operator==(const PhotoEditSectionModel&, const PhotoEditSectionModel&) = default;
  static constexpr auto json_record() {
    using M = PhotoEditSectionModel;
    // An absent filmstrip leaves its key out altogether instead of writing null, so a reader has
    // to test for the key.
    return json::record<M>("PhotoEditSectionModel", json::field("sectionId", &M::section_id),
                           json::field("version", &M::version), json::field("anchors", &M::anchors),
                           json::field("filmstrip", &M::filmstrip).omit_if_absent());
  }
};

struct PhotoEditPreviewAsset {
  std::string generation;
  std::string tier;  // "initial", "adaptive" or "source"
  std::string url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maximum_edge = 0;
  bool source_quality = false;
  PhotoEditDraft baked_draft;

  friend bool operator==(const PhotoEditPreviewAsset&, const PhotoEditPreviewAsset&) = default;
  static constexpr auto json_record() {
    using P = PhotoEditPreviewAsset;
    return json::record<P>("PhotoEditPreviewAsset", json::field("generation", &P::generation),
                           json::field("tier", &P::tier), json::field("url", &P::url), json::field("width", &P::width),
                           json::field("height", &P::height), json::field("maximumEdge", &P::maximum_edge),
                           json::field("sourceQuality", &P::source_quality),
                           json::field("bakedDraft", &P::baked_draft));
  }
};

// Resembles a preview asset, but is numbered by revision instead of a generation text and tells
// its quality as a string instead of a flag.
struct PhotoEditBaseline {
  std::string url;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t maximum_edge = 0;
  std::string quality;  // "source" or "proxy"
  std::uint64_t revision = 0;
  PhotoEditDraft baked_draft;

  friend bool operator==(const PhotoEditBaseline&, const PhotoEditBaseline&) = default;
  static constexpr auto json_record() {
    using B = PhotoEditBaseline;
    return json::record<B>("PhotoEditBaseline", json::field("url", &B::url), json::field("width", &B::width),
                           json::field("height", &B::height), json::field("maximumEdge", &B::maximum_edge),
                           json::field("quality", &B::quality), json::field("revision", &B::revision),
                           json::field("bakedDraft", &B::baked_draft));
  }
};

// Quick Remove input: painted strokes over the current edit document.
struct SphericalBrushPoint {
  double ath = 0;
  double atv = 0;
  double radius_degrees = 0;
  double pressure = 1;

  friend bool operator==(const SphericalBrushPoint&, const SphericalBrushPoint&) = default;
  static constexpr auto json_record() {
    using P = SphericalBrushPoint;
    // pressure is the one key that may be missing: {"ath": 10, "atv": 5, "radiusDegrees": 2} reads
    // as a point with pressure 1. The other three have to be given, even when they are 0.
    return json::record<P>("SphericalBrushPoint", json::field("ath", &P::ath), json::field("atv", &P::atv),
                           json::field("radiusDegrees", &P::radius_degrees),
                           json::field("pressure", &P::pressure).or_default());
  }
};

struct SphericalBrushStroke {
  std::string id;
  std::string tool;  // "brush" or "erase" (checked by Quick Remove)
  // The order of the JSON array is kept. The key is required, but [] is accepted here and gives a
  // stroke without points.
  std::vector<SphericalBrushPoint> points;

  friend bool operator==(const SphericalBrushStroke&, const SphericalBrushStroke&) = default;
  static constexpr auto json_record() {
    using S = SphericalBrushStroke;
    return json::record<S>("SphericalBrushStroke", json::field("id", &S::id), json::field("tool", &S::tool),
                           json::field("points", &S::points));
  }
};

struct PhotoQuickRemoveRequest {
  std::string generation;
  PhotoEditDocument document;
  std::vector<SphericalBrushStroke> strokes;
  // The initialiser is what a request without outputSize gets: 512 by 512 instead of a size of
  // zero.
  PhotoPixelSize output_size{512, 512};
  PhotoEditInteractionState interaction;

  static constexpr auto json_record() {
    using R = PhotoQuickRemoveRequest;
    return json::record<R>("PhotoQuickRemoveRequest", json::field("generation", &R::generation),
                           json::field("document", &R::document), json::field("strokes", &R::strokes),
                           json::field("outputSize", &R::output_size).or_default(),
                           json::field("interaction", &R::interaction).or_default());
  }
};

}  // namespace lumivora::models

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_EDIT_REQUESTS_CODECS(READ, WRITE)                        \
  READ(lumivora::models::PhotoEditInteractionState, lumivora::json::ValueSource) \
  READ(lumivora::models::PhotoEditPreviewRequest, lumivora::json::ValueSource)   \
  READ(lumivora::models::PhotoEditAutoRequest, lumivora::json::ValueSource)      \
  READ(lumivora::models::PhotoEditExportInput, lumivora::json::ValueSource)      \
  WRITE(lumivora::models::PhotoEditSectionAnchor)                                \
  WRITE(lumivora::models::PhotoEditFilmstripAsset)                               \
  WRITE(lumivora::models::PhotoEditSectionModel)                                 \
  WRITE(lumivora::models::PhotoEditPreviewAsset)                                 \
  WRITE(lumivora::models::PhotoEditBaseline)                                     \
  READ(lumivora::models::SphericalBrushPoint, lumivora::json::ValueSource)       \
  READ(lumivora::models::SphericalBrushStroke, lumivora::json::ValueSource)      \
  READ(lumivora::models::PhotoQuickRemoveRequest, lumivora::json::ValueSource)
// The list takes two macros as arguments so that the same rows can be expanded in different ways;
// here it gets the ONCE pair. A new record needs a row in it. The section enum has none, as it is
// described by json_variants.
LUMIVORA_MODELS_EDIT_REQUESTS_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
