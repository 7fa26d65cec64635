/*
 * Exercises how spatial operations, edit requests and quick-remove requests read from JSON, and
 * how operations, assets and previews are written back. Command input passes through a parsed
 * generic value before the typed read, while the round trip also reads written text directly. Most
 * checks are tables that pair an input with the exact error message, where an empty message means
 * the input must read. The expected strings pin key order, number format, default values and which
 * error wins, so a change to field order or wording in the models shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "models/edit_requests.h"
#include "models/spatial_operations.h"
#include "read_helpers.h"

namespace lumivora::models::spatial_requests_cases {
namespace {

using testing::command_error;
using testing::from_command;

// Holds the last five of an operation's ten keys without enclosing braces, so a test can append it
// to its own opening keys and close the object itself. The same text serves as input and as
// expected output, which works only while these keys are written in this order.
const std::string operation_tail =
    R"("engineVersion":"opencv-telea-4.14.0-windows-x64-pc1","projectionVersion":"tangent-gnomonic-v1",)"
    R"("parentOperationHash":"h","modelChecksum":"c","createdAt":"2024-05-01T08:30:00Z")";

// Pins the reader's messages for objects, positional arrays and wrong types. A value of the wrong
// type must fail even where the key itself could be left out: `roll` may be absent, but an
// explicit null is rejected.
TEST(SpatialOperation, ReaderMessages) {
  // For a short array the reported length is the position of the first required element that is
  // lacking, not the size of the input. `[1,2,3]` has no `roll` at index 3, which falls back to
  // its default, and then no `outputSize` at index 4, so the message says 4. An array that is too
  // long reports its real size, as with the six elements below.
  const testing::MessageCase placements[] = {
      {R"({"centerAth":1,"centerAtv":2,"horizontalFov":60,"outputSize":{"width":512,"height":512}})", ""},
      {R"({"centerAth":1,"centerAtv":2,"horizontalFov":60})", "missing field `outputSize`"},
      {R"({"centerAth":1,"centerAtv":2,"horizontalFov":60,"roll":null,"outputSize":[1,1]})",
       "invalid type: null, expected f64"},
      {R"({"centerAth":1,"centerAtv":2,"horizontalFov":60,"outputSize":{"width":512.0,"height":512}})",
       "invalid type: floating point `512.0`, expected u32"},
      {R"({"centerAth":1,"centerAtv":2,"horizontalFov":60,"outputSize":{"width":-1,"height":512}})",
       "invalid value: integer `-1`, expected u32"},
      {"[1,2,3]", "invalid length 4, expected struct PhotoSpatialPlacement with 5 elements"},
      {"[1,2,3,0,[5,5],9]", "invalid length 6, expected fewer elements in array"},
      {"[1,2,3,0,[5]]", "invalid length 1, expected struct PhotoPixelSize with 2 elements"},
      {"null", "invalid type: null, expected struct PhotoSpatialPlacement"},
  };
  for (const auto& c : placements) EXPECT_EQ(command_error<PhotoSpatialPlacement>(c.text), c.message) << c.text;
  // When several keys are absent, only the first in field order is named: `maskAssetId` and
  // `placement` are lacking here too, but `kind` comes before them.
  EXPECT_EQ(command_error<PhotoSpatialOperation>(R"({"id":"i","assetId":"a"})"), "missing field `kind`");
  EXPECT_EQ(command_error<PhotoSpatialOperation>("[]"),
            "invalid length 0, expected struct PhotoSpatialOperation with 10 elements");
  EXPECT_EQ(command_error<PhotoEditGeneratedAssetInput>(R"({"fileName":"f"})"), "missing field `kind`");
  EXPECT_EQ(command_error<PhotoEditGeneratedAssetInput>(R"(["mask","f"])"),
            "invalid length 2, expected struct PhotoEditGeneratedAssetInput with 3 elements");
}

// Reads an operation, writes it, reads the result again and compares. It also covers how equality
// treats order and NaN, since a list of operations is compared element by element.
TEST(SpatialOperation, RoundTripAndEquality) {
  // The input mixes forms on purpose: `outputSize` is an array, `centerAtv` is an integer, `roll`
  // is absent and `centerAth` is negative zero. The written text below shows what each becomes.
  auto op = from_command<PhotoSpatialOperation>(
      R"({"id":"i","kind":"any-kind","assetId":"a","maskAssetId":"m","placement":{"centerAth":-0.0,"centerAtv":2,)"
      R"("horizontalFov":60,"outputSize":[512,512]},)" +
      operation_tail + "}");
  ASSERT_TRUE(op) << op.error();
  EXPECT_EQ(op->placement.roll, 0.0);
  // Writing settles on one form: the size becomes an object with named keys, whole doubles gain
  // `.0`, the defaulted `roll` is written out, and the sign of `-0.0` is kept.
  const std::string text = json::write_json(*op);
  EXPECT_EQ(text, R"({"id":"i","kind":"any-kind","assetId":"a","maskAssetId":"m","placement":{"centerAth":-0.0,)"
                  R"("centerAtv":2.0,"horizontalFov":60.0,"roll":0.0,"outputSize":{"width":512,"height":512}},)" +
                      operation_tail + "}");
  // This goes straight from text, the route for stored JSON, whereas `op` came through a generic
  // value. Both routes must yield equal operations.
  auto back = json::read_json_text<PhotoSpatialOperation>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *op);
  // The same two operations in the opposite order must compare unequal, so order counts as part of
  // a list's value.
  std::vector<PhotoSpatialOperation> one{*op}, two{*op, *op};
  two[1].id = "j";
  std::vector<PhotoSpatialOperation> swapped{two[1], two[0]};
  EXPECT_NE(two, swapped);
  // NaN is unequal to itself, so a list holding such an operation differs even from an exact copy.
  // Code that uses equality to detect changes will therefore see a change each time.
  PhotoSpatialOperation nan = *op;
  nan.placement.center_ath = std::nan("");
  EXPECT_NE(std::vector{nan}, std::vector{nan});
  // NaN is written as `null`, and the reader refuses null for a double. An operation with a NaN
  // coordinate can be written but not read back.
  nan.placement.roll = std::nan("");
  EXPECT_EQ(command_error<PhotoSpatialOperation>(json::write_json(nan)), "invalid type: null, expected f64");
}

TEST(EditAsset, WritesAllTenKeys) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold. If the size passed through a double
  // on its way out, it would end in 2 instead of 3.
  PhotoEditAsset a{"id",        "mask",
                   "m.png",     "http://lumivora-photo.localhost/edit-asset/id",
                   "image/png", 4,
                   3,           9007199254740993ULL,
                   "abc",       "2024-05-01T08:30:00Z"};
  EXPECT_EQ(json::write_json(a), R"({"id":"id","kind":"mask","fileName":"m.png",)"
                                 R"("url":"http://lumivora-photo.localhost/edit-asset/id","contentType":"image/png",)"
                                 R"("width":4,"height":3,"fileSizeBytes":9007199254740993,"checksum":"abc",)"
                                 R"("createdAt":"2024-05-01T08:30:00Z"})");
}

// The adjustments are given as a positional array of twelve numbers, which keeps the request texts
// short. Twelve is also the number of adjustment keys written out for an anchor further down.
const std::string draft = R"({"adjustments":[0,0,0,0,0,0,0,0,0,0,0,0]})";

TEST(EditRequests, ReaderMessages) {
  // The first row carries an extra `draft` key holding a number and still reads. The last row
  // lacks both `sessionId` and `format`, and the message names `sessionId`.
  const testing::MessageCase exports[] = {
      {R"({"sessionId":"s","document":{"tone":)" + std::string(draft) +
           R"(},"format":"png","suggestedFileName":"a","draft":5})",
       ""},
      {R"({"sessionId":"s","document":{"tone":)" + std::string(draft) + R"(},"format":"png"})",
       "missing field `suggestedFileName`"},
      {R"({"document":{"tone":)" + std::string(draft) + R"(},"suggestedFileName":"a"})", "missing field `sessionId`"},
  };
  for (const auto& c : exports) EXPECT_EQ(command_error<PhotoEditExportInput>(c.text), c.message) << c.text;
  // With only the draft in the array, the element at index 1 takes its default and index 2 is the
  // first required one lacking, hence length 2. The last row fills index 1 with an empty list and
  // reads.
  const testing::MessageCase autos[] = {
      {R"({"draft":)" + std::string(draft) + "}", "missing field `filmstripGeneration`"},
      {R"({"filmstripGeneration":"g"})", "missing field `draft`"},
      {"[" + std::string(draft) + "]", "invalid length 2, expected struct PhotoEditAutoRequest with 3 elements"},
      {"[" + std::string(draft) + ",[],\"g\"]", ""},
  };
  for (const auto& c : autos) EXPECT_EQ(command_error<PhotoEditAutoRequest>(c.text), c.message) << c.text;
  // Leaving out `spatialOperations` is fine, but null is not a sequence and fails. The rows
  // holding only a bad `targetEdge` show that a value's type is checked before absent keys are
  // reported, since `generation` is lacking there as well.
  const testing::MessageCase previews[] = {
      {R"({"generation":"g","targetEdge":0,"sourceQuality":false,"rendererMaximumTextureEdge":8192,"draft":)" +
           std::string(draft) + "}",
       ""},
      {R"({"generation":"g","targetEdge":0,"sourceQuality":false,"rendererMaximumTextureEdge":8192,"spatialOperations":null,"draft":)" +
           std::string(draft) + "}",
       "invalid type: null, expected a sequence"},
      {R"({"targetEdge":4096.0})", "invalid type: floating point `4096.0`, expected u32"},
      {R"({"targetEdge":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"generation":"g","targetEdge":1,"sourceQuality":true})", "missing field `rendererMaximumTextureEdge`"},
      {R"(["g",1,true])", "invalid length 3, expected struct PhotoEditPreviewRequest with 7 elements"},
  };
  for (const auto& c : previews) EXPECT_EQ(command_error<PhotoEditPreviewRequest>(c.text), c.message) << c.text;
  // Each field has a default, so both `{}` and `[]` read. Section names are case sensitive,
  // repeats are accepted, and a variant may also be spelled as an object with a null value.
  const testing::MessageCase interactions[] = {
      {"{}", ""},
      {"[]", ""},
      {R"({"touchedSections":["light","light"]})", ""},
      {R"({"touchedSections":["Light"]})", "unknown variant `Light`, expected `light` or `color`"},
      {R"({"touchedSections":[{"color":null}]})", ""},
      {"[[],[],false,1]", "invalid length 4, expected fewer elements in array"},
      {R"({"touchedAdjustments":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"foreignManualActive":null})", "invalid type: null, expected a boolean"},
      {"\"x\"", "invalid type: string \"x\", expected struct PhotoEditInteractionState"},
  };
  for (const auto& c : interactions) EXPECT_EQ(command_error<PhotoEditInteractionState>(c.text), c.message) << c.text;
  // Both spellings of a variant, the plain string and `{"color":null}`, must end up as ordinary
  // enum values in the order given.
  auto state = from_command<PhotoEditInteractionState>(R"({"touchedSections":["light",{"color":null}]})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->touched_sections, (std::vector{PhotoEditMasterSectionId::light, PhotoEditMasterSectionId::color}));
}

// Compares typed writing, which follows field order, with writing through a generic value, which
// sorts keys by name.
TEST(EditResults, SectionModelsAndPreviews) {
  PhotoEditSectionModel model{PhotoEditMasterSectionId::color, "section-master-v1", {{-100, {}}}, std::nullopt};
  const std::string anchor = R"({"intensity":-100.0,"adjustments":{"brilliance":0.0,"exposure":0.0,"highlights":0.0,)"
                             R"("shadows":0.0,"brightness":0.0,"contrast":0.0,"blackPoint":0.0,"saturation":0.0,)"
                             R"("vibrance":0.0,"warmth":0.0,"tint":0.0,"definition":0.0}})";
  EXPECT_EQ(json::write_json(model),
            R"({"sectionId":"color","version":"section-master-v1","anchors":[)" + anchor + "]}");
  // An empty filmstrip leaves the key out altogether rather than writing null, so the lookup finds
  // no entry.
  EXPECT_EQ(json::to_json_value(model).find("filmstrip"), nullptr);
  model.filmstrip = PhotoEditFilmstripAsset{PhotoEditMasterSectionId::color, "u", 5, 640, 96};
  EXPECT_TRUE(json::write_json(model).ends_with(
      R"("filmstrip":{"sectionId":"color","url":"u","frameCount":5,"width":640,"height":96}})"));
  // Going through the generic value sorts keys at each level: `anchors` moves to the front, and
  // `blackPoint` precedes `brilliance`. Text from the two routes therefore differs for equal
  // models and must not be compared byte for byte.
  const std::string sorted = json::write_json(json::to_json_value(model));
  EXPECT_TRUE(sorted.starts_with(R"({"anchors":[{"adjustments":{"blackPoint":0.0)")) << sorted;
  EXPECT_NE(
      sorted.find(R"("filmstrip":{"frameCount":5,"height":96,"sectionId":"color","url":"u","width":640},"sectionId")"),
      std::string::npos);
  PhotoEditPreviewAsset preview{"g", "adaptive", "u", 4, 2, 4, false, {}};
  EXPECT_TRUE(json::write_json(preview).starts_with(
      R"({"generation":"g","tier":"adaptive","url":"u","width":4,"height":2,"maximumEdge":4,"sourceQuality":false,"bakedDraft":{"adjustments":)"));
  PhotoEditBaseline baseline{"u", 4, 2, 4, "proxy", 9, {}};
  EXPECT_TRUE(json::write_json(baseline).starts_with(
      R"({"url":"u","width":4,"height":2,"maximumEdge":4,"quality":"proxy","revision":9,"bakedDraft":{)"));
}

TEST(QuickRemoveRequest, DefaultsAndMessages) {
  // `pressure` is the fourth element and has a default, so three numbers are enough. Two numbers
  // lack the required radius at index 2, which gives length 2.
  const testing::MessageCase points[] = {
      {R"({"ath":10,"atv":-5,"radiusDegrees":2})", ""},
      {"[10,-5,2]", ""},
      {"[10,-5]", "invalid length 2, expected struct SphericalBrushPoint with 4 elements"},
      {R"({"ath":10,"atv":-5})", "missing field `radiusDegrees`"},
  };
  for (const auto& c : points) EXPECT_EQ(command_error<SphericalBrushPoint>(c.text), c.message) << c.text;
  // An absent pressure means full pressure, 1.0, rather than zero.
  EXPECT_EQ(from_command<SphericalBrushPoint>("[10,-5,2]")->pressure, 1.0);
  EXPECT_EQ(command_error<SphericalBrushStroke>(R"({"id":"s","tool":"pen","points":{}})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(command_error<SphericalBrushStroke>(R"({"id":"s","tool":"pen","points":[]})"), "");
  const std::string doc = R"({"tone":)" + draft + "}";
  // Only the required keys are given, so the output size and the interaction come from their
  // defaults. A stroke list may be empty at this stage.
  auto request = from_command<PhotoQuickRemoveRequest>(R"({"generation":"g","document":)" + doc + R"(,"strokes":[]})");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->output_size, (PhotoPixelSize{512, 512}));
  EXPECT_TRUE(request->interaction.empty());
  // The array form may stop after the strokes, because the two elements that follow have defaults.
  // They must be the same defaults as for the object form.
  auto array = from_command<PhotoQuickRemoveRequest>(R"(["g",)" + doc + ",[]]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->output_size, (PhotoPixelSize{512, 512}));
  EXPECT_EQ(command_error<PhotoQuickRemoveRequest>(R"({"generation":"g"})"), "missing field `document`");
  EXPECT_EQ(command_error<PhotoQuickRemoveRequest>(R"(["g"])"),
            "invalid length 1, expected struct PhotoQuickRemoveRequest with 5 elements");
}

}  // namespace
}  // namespace lumivora::models::spatial_requests_cases
