/*
 * Describes markup layers as plain values and ties each JSON key to a member through json_record
 * tables. A document holds a list of items, and an item pairs the shared base fields with a
 * variant holding the fields of its kind. The item has no table of its own: its Codec
 * specialisation passes it to read_markup_item and write_markup_item, and its Shape specialisation
 * describes it as an object tagged by kind. The codec list at the end comes after both
 * specialisations, which must be declared before anything instantiates them.
 */
#pragma once
// Markup layers (text, image, icon) laid onto the sphere, and the markup
// document of an edit. An item is one JSON object tagged by "kind" whose
// base and variant keys stand side by side.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"
#include "json/type_shape.h"

namespace lumivora::models {

// The size is kept as a width and a ratio, with no height of its own, so changing the height alone
// means changing the ratio.
struct PhotoMarkupPlacement {
  double ath = 0;
  double atv = 0;
  double angular_width_degrees = 0;
  double aspect_ratio = 0;
  double rotation_x_degrees = 0;
  double rotation_y_degrees = 0;
  double roll_degrees = 0;

  // The comparison is defaulted, so a new member takes part in it at once. The table in
  // json_record does not follow by itself: a member added without a field there would be compared
  // but missing from the JSON.
  friend bool operator==(const PhotoMarkupPlacement&, const PhotoMarkupPlacement&) = default;
  static constexpr auto json_record() {
    using P = PhotoMarkupPlacement;
    // The two rotations are marked or_default and the roll is not, so the three angles are not
    // treated alike on input.
    return json::record<P>("PhotoMarkupPlacement", json::field("ath", &P::ath), json::field("atv", &P::atv),
                           json::field("angularWidthDegrees", &P::angular_width_degrees),
                           json::field("aspectRatio", &P::aspect_ratio),
                           json::field("rotationXDegrees", &P::rotation_x_degrees).or_default(),
                           json::field("rotationYDegrees", &P::rotation_y_degrees).or_default(),
                           json::field("rollDegrees", &P::roll_degrees));
  }
};

struct PhotoMarkupTextStyle {
  std::string color;
  std::string background_color;
  std::uint16_t font_weight = 0;
  std::string alignment;

  friend bool operator==(const PhotoMarkupTextStyle&, const PhotoMarkupTextStyle&) = default;
  static constexpr auto json_record() {
    using S = PhotoMarkupTextStyle;
    return json::record<S>("PhotoMarkupTextStyle", json::field("color", &S::color),
                           json::field("backgroundColor", &S::background_color),
                           json::field("fontWeight", &S::font_weight), json::field("alignment", &S::alignment));
  }
};

struct PhotoMarkupBase {
  std::string id;
  std::string asset_id;
  PhotoMarkupPlacement placement;
  double opacity = 0;
  // Signed, so a layer can be numbered below zero: -1 comes before 0 without renumbering the
  // others.
  std::int32_t z_index = 0;
  bool hidden = false;
  bool locked = false;
  std::string label;

  friend bool operator==(const PhotoMarkupBase&, const PhotoMarkupBase&) = default;
  static constexpr auto json_record() {
    using B = PhotoMarkupBase;
    // These keys share one JSON object with "kind" and the variant's keys. A new key here must
    // differ from text, style, intrinsicWidth, intrinsicHeight, iconId, color and backgroundColor,
    // or both halves of an item would claim the same entry.
    return json::record<B>("PhotoMarkupBase", json::field("id", &B::id), json::field("assetId", &B::asset_id),
                           json::field("placement", &B::placement), json::field("opacity", &B::opacity),
                           json::field("zIndex", &B::z_index), json::field("hidden", &B::hidden).or_default(),
                           json::field("locked", &B::locked).or_default(),
                           json::field("label", &B::label).or_default());
  }
};

struct PhotoMarkupText {
  std::string text;
  PhotoMarkupTextStyle style;

  friend bool operator==(const PhotoMarkupText&, const PhotoMarkupText&) = default;
  static constexpr auto json_record() {
    // The style stays a nested object, so a text layer's colour is found under style.color,
    // whereas an icon's colour stands directly in the item.
    return json::variant_record<PhotoMarkupText>("PhotoMarkupItem::Text", json::field("text", &PhotoMarkupText::text),
                                                 json::field("style", &PhotoMarkupText::style));
  }
};

struct PhotoMarkupImage {
  // Convert to double before forming a ratio from these two: as integers, 1920 / 1080 gives 1. The
  // height starts at 0, so check it before dividing.
  std::uint32_t intrinsic_width = 0;
  std::uint32_t intrinsic_height = 0;

  friend bool operator==(const PhotoMarkupImage&, const PhotoMarkupImage&) = default;
  static constexpr auto json_record() {
    return json::variant_record<PhotoMarkupImage>("PhotoMarkupItem::Image",
                                                  json::field("intrinsicWidth", &PhotoMarkupImage::intrinsic_width),
                                                  json::field("intrinsicHeight", &PhotoMarkupImage::intrinsic_height));
  }
};

struct PhotoMarkupIcon {
  std::string icon_id;
  std::string color;
  std::string background_color;

  friend bool operator==(const PhotoMarkupIcon&, const PhotoMarkupIcon&) = default;
  static constexpr auto json_record() {
    return json::variant_record<PhotoMarkupIcon>("PhotoMarkupItem::Icon",
                                                 json::field("iconId", &PhotoMarkupIcon::icon_id),
                                                 json::field("color", &PhotoMarkupIcon::color),
                                                 json::field("backgroundColor", &PhotoMarkupIcon::background_color));
  }
};

// One layer: the base fields and the fields of its kind.
struct PhotoMarkupItem {
  PhotoMarkupBase base;
  // The first alternative is the text type, so a default-constructed item is a text layer with
  // empty strings. Reordering the list changes that default and the meaning of content.index(),
  // but not access by type.
  std::variant<PhotoMarkupText, PhotoMarkupImage, PhotoMarkupIcon> content;

  // "text", "image" or "icon".
  std::string_view kind() const;
  // Items of different kinds are unequal even when their base fields agree, because the variants
  // compare which alternative they hold before its fields.
  friend bool operator==(const PhotoMarkupItem&, const PhotoMarkupItem&) = default;
};

struct PhotoMarkupDocument {
  std::uint32_t version = 1;
  // Compared element by element in list order, so the same layers in another order make an unequal
  // document, whatever their z_index.
  std::vector<PhotoMarkupItem> items;

  friend bool operator==(const PhotoMarkupDocument&, const PhotoMarkupDocument&) = default;
  static constexpr auto json_record() {
    using D = PhotoMarkupDocument;
    return json::record<D>("PhotoMarkupDocument", json::field("version", &D::version).or_default(),
                           json::field("items", &D::items).or_default());
  }
};

// Readers of one item over the three sources (defined in markup.cpp).
json::Status read_markup_item(json::TextSource& source, PhotoMarkupItem& out);
// The overloads differ only in the source type, and the codec below calls them by one name. A new
// kind of source needs its own overload before an item can be read from it.
json::Status read_markup_item(json::ValueSource& source, PhotoMarkupItem& out);
json::Status read_markup_item(json::ArgumentSource& source, PhotoMarkupItem& out);
void write_markup_item(json::Writer& w, const PhotoMarkupItem& item);

}  // namespace lumivora::models

namespace lumivora::json {
template <>
struct Codec<models::PhotoMarkupItem> {
  template <class S>
  static Status read(S& s, models::PhotoMarkupItem& out) {
    return models::read_markup_item(s, out);
  }
  static void write(Writer& w, const models::PhotoMarkupItem& v) { models::write_markup_item(w, v); }
};
template <>
struct Shape<models::PhotoMarkupItem> {
  // The shapes are passed as function addresses, not as finished shapes. A fourth alternative
  // needs a tag here as well as a place in the variant, in kind() and in the item's read and write
  // functions.
  static TypeShape make() {
    return tagged("PhotoMarkupItem", "kind", &shape_of<models::PhotoMarkupBase>,
                  {{"text", &shape_of<models::PhotoMarkupText>},
                   {"image", &shape_of<models::PhotoMarkupImage>},
                   {"icon", &shape_of<models::PhotoMarkupIcon>}});
  }
};
}  // namespace lumivora::json

// The codecs of these records are compiled once, in models/record_codecs.cpp.
#define LUMIVORA_MODELS_MARKUP_CODECS(READ, WRITE)                         \
  READ(lumivora::models::PhotoMarkupDocument, lumivora::json::TextSource)  \
  READ(lumivora::models::PhotoMarkupDocument, lumivora::json::ValueSource) \
  WRITE(lumivora::models::PhotoMarkupDocument)
// Expanded outside the namespaces, which is why the list spells out full names. Its entries have
// no semicolons, so the macros passed in must yield complete declarations.
LUMIVORA_MODELS_MARKUP_CODECS(LUMIVORA_JSON_READ_ONCE, LUMIVORA_JSON_WRITE_ONCE)
