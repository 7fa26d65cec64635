#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "models/photo_records.h"
#include "read_helpers.h"

namespace lumivora::models::photo_records_cases {
namespace {

using testing::command_error;
using testing::from_command;

PhotoRecord sample_video() {
  PhotoRecord p;
  p.id = "0b6f8f0e-2a51-4c57-9d8e-0d6b0e7a1c11";
  p.root_id = "others";
  p.file_name = "walk.mp4";
  p.relative_path = "walk.mp4";
  p.source_url = "http://lumivora-video.localhost/library/0b6f";
  p.thumbnail_url = "http://lumivora-photo.localhost/thumbnail/0b6f?v=1";
  p.content_type = "video/mp4";
  p.format = "mp4";
  p.media_kind = MediaKind::video;
  p.width = 5760;
  p.height = 2880;
  p.size_bytes = 123456789012;
  p.modified_at = "2024-05-01T08:30:00Z";
  p.kind = PhotoKind::sphere360;
  p.classification_source = ClassificationSource::metadata;
  p.projection.type = "equirectangular";
  p.projection.horizontal_fov = 360.0;
  p.fingerprint = "f1";
  p.is_available = true;
  return p;
}

TEST(PhotoRecordWriter, VideoWithoutMetadataOrEdit) {
  EXPECT_EQ(json::write_json(sample_video()),
            R"({"id":"0b6f8f0e-2a51-4c57-9d8e-0d6b0e7a1c11","rootId":"others","fileName":"walk.mp4",)"
            R"("relativePath":"walk.mp4","sourceUrl":"http://lumivora-video.localhost/library/0b6f",)"
            R"("thumbnailUrl":"http://lumivora-photo.localhost/thumbnail/0b6f?v=1","displayUrl":null,)"
            R"("contentType":"video/mp4","format":"mp4","mediaKind":"video","width":5760,"height":2880,)"
            R"("sizeBytes":123456789012,"capturedAt":null,"modifiedAt":"2024-05-01T08:30:00Z","metadata":{},)"
            R"("kind":"sphere360","classificationSource":"metadata","projection":{"type":"equirectangular",)"
            R"("horizontalFov":360.0,"verticalFov":null,"verticalOffset":null,"fullWidthPixels":null,)"
            R"("fullHeightPixels":null,"croppedWidthPixels":null,"croppedHeightPixels":null,)"
            R"("croppedLeftPixels":null,"croppedTopPixels":null},"fingerprint":"f1","isAvailable":true,)"
            R"("isTransient":false,"isDisplayResolutionReduced":null})");
}

TEST(PhotoRecordWriter, EditedPhotoWritesOptionalMembers) {
  PhotoRecord p = sample_video();
  p.media_kind = MediaKind::photo;
  p.display_url = "d";
  p.original_display_url = "o";
  p.captured_at = "2024-04-30T10:00:00.5Z";
  p.is_display_resolution_reduced = false;
  p.metadata.iso = 200;
  p.edit = PhotoEditSummary{3, true, "wic-direct2d-auto-v1", "2024-05-02T00:00:00Z"};
  const std::string text = json::write_json(p);
  EXPECT_NE(text.find(R"("displayUrl":"d","originalDisplayUrl":"o","contentType")"), std::string::npos);
  EXPECT_NE(text.find(R"("capturedAt":"2024-04-30T10:00:00.5Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("metadata":{"iso":200})"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("isDisplayResolutionReduced":false,"edit":{"revision":3,"autoApplied":true,)"
                             R"("engineVersion":"wic-direct2d-auto-v1","updatedAt":"2024-05-02T00:00:00Z"}})"));
}

TEST(PhotoMetadata, LeavesOutAbsentMembersAndNullsNonFinite) {
  PhotoMetadata m;
  EXPECT_EQ(json::write_json(m), "{}");
  m.iso = 200;
  m.exposure_bias_ev = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::write_json(m), R"({"iso":200,"exposureBiasEv":null})");
  PhotoMetadata full;
  full.camera_make = "Insta360";
  full.focal_length_mm = 1.2;
  full.bracket_group = "g";
  full.bracket_shots = 3;
  auto back = json::read_json_text<PhotoMetadata>(json::write_json(full));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  // A stored null reads as absent.
  auto nulls = json::read_json_text<PhotoMetadata>(R"({"iso":null,"exposureBiasEv":null,"other":[1]})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, PhotoMetadata{});
}

TEST(ProjectionInfo, StoredTextReadsStrictly) {
  ProjectionInfo cropped{"cylindrical", 120.5, 60.0, -2.0, 8000, 4000, 6000, 2000, 1000, 500};
  auto back = json::read_json_text<ProjectionInfo>(json::write_json(cropped));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, cropped);
  EXPECT_EQ(testing::stored_error<ProjectionInfo>(R"({"type":"flat"})"),
            "missing field `horizontalFov` at line 1 column 15");
  EXPECT_EQ(testing::stored_error<ProjectionInfo>("[]"),
            "invalid length 0, expected struct ProjectionInfo with 10 elements at line 1 column 2");
  EXPECT_EQ(testing::stored_error<ProjectionInfo>(R"({"type":"flat","horizontalFov":60,"verticalFov":"x"})"),
            "invalid type: string \"x\", expected f64 at line 1 column 51");
}

TEST(LibraryRootWriter, NeverScannedRootWritesNulls) {
  LibraryRoot r{"others", "Others", "", true, "available", 12, std::nullopt, std::nullopt};
  EXPECT_EQ(json::write_json(r),
            R"({"id":"others","name":"Others","path":"","isVirtual":true,)"
            R"("availability":"available","photoCount":12,"lastScannedAt":null,"errorMessage":null})");
}

TEST(PhotoListQuery, ReadsEveryFormAndRefusesWrongValues) {
  const testing::MessageCase cases[] = {
      {"{}", ""},
      {R"({"rootId": ""})", ""},
      {R"({"kind": "Sphere360"})", "unknown variant `Sphere360`, expected one of `sphere360`, `partial`, `standard`"},
      {R"({"media": "audio"})", "unknown variant `audio`, expected `photo` or `video`"},
      {R"({"limit": 10.0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"limit": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"limit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"offset": "1"})", "invalid type: string \"1\", expected u32"},
      {R"([null, null, null, null, null, null, null])", ""},
      {R"([null, null])", "invalid length 2, expected struct PhotoListQuery with 7 elements"},
      {"7", "invalid type: integer `7`, expected struct PhotoListQuery"},
      {R"({"limit": "x", "kind": "bad"})", "unknown variant `bad`, expected one of `sphere360`, `partial`, `standard`"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<PhotoListQuery>(c.text), c.message) << c.text;
  auto q =
      from_command<PhotoListQuery>(R"({"media": {"video": null}, "kind": "partial", "limit": 0, "sort": "name-asc"})");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->media, MediaKind::video);
  EXPECT_EQ(q->kind, PhotoKind::partial);
  EXPECT_EQ(q->limit, 0u);
  EXPECT_EQ(q->sort, "name-asc");
}

TEST(PhotoOverrideInput, RequiredFieldsAndArrayForm) {
  const testing::MessageCase cases[] = {
      {R"({"photoId": "p", "kind": "partial"})", ""},
      {R"(["p", "partial"])", "invalid length 2, expected struct PhotoOverrideInput with 3 elements"},
      {R"(["p", "partial", null])", ""},
      {R"({"kind": "standard"})", "missing field `photoId`"},
      {"{}", "missing field `photoId`"},
      {R"({"photoId": "p"})", "missing field `kind`"},
      {R"({"photoId": "p", "kind": "standard", "horizontalFov": "wide"})",
       "invalid type: string \"wide\", expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(command_error<PhotoOverrideInput>(c.text), c.message) << c.text;
  auto o = from_command<PhotoOverrideInput>(R"(["p", {"partial": null}, 120])");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->horizontal_fov, 120.0);
}

}  // namespace
}  // namespace lumivora::models::photo_records_cases
