// The capture facts of an Insta360 photo: its capture mode and, for bracketed
// modes, the shot's place in its bracket.
#include <optional>

#include "insta360_photo/insp_photo.h"
#include "video/insta360_trailer.h"
#include "video/protobuf_splitter.h"
#include "platform/text_encoding.h"

namespace lumivora::insta360_photo {
namespace {

using Kind = video::ProtobufField::Kind;

struct ModeName {
  std::uint64_t code;
  const char* name;
  bool bracket;
};

constexpr ModeName kModes[] = {
    {4, "HDR", true},
    {5, "Interval", false},
    {7, "Burst", false},
    {10, "Night shot", true},
    {13, "Starlapse", false},
    {14, "360° pano", false},
    {19, "PureShot", false},
    {22, "Star trails", false},
    {28, "Exposure bracket", true},
    {29, "Long exposure", false},
    {30, "360° pano", false},
    {31, "Super pano", false},
    {32, "Gimbal pano", false},
    {35, "Portrait", false},
};

struct RawFacts {
  // As stored in the record: `shot` counts from 0, and a `shots` of 0 is treated like a missing
  // one.
  std::optional<std::uint64_t> mode, shot, shots;
  std::optional<video::Bytes> group;
  bool merged = false;
};

// Fields it doesn't find leave `raw` as it was, and a repeated field overwrites the earlier value.
void read_capture_message(video::ByteView message, RawFacts& raw) {
  for (const auto& f : video::read_protobuf_fields(message)) {
    if (f.kind == Kind::varint && f.number == 1) raw.mode = f.value;
    if (f.kind == Kind::varint && f.number == 2) raw.shot = f.value;
    if (f.kind == Kind::varint && f.number == 4) raw.shots = f.value;
    if (f.kind == Kind::bytes && f.number == 3) {
      auto b = f.bytes_in(message);
      // RawFacts owns a copy of the bytes, so the group text can be made later without the
      // message.
      raw.group = video::Bytes(b.begin(), b.end());
    }
  }
}

// At most `count` code points of valid UTF-8.
std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; at < text.size() && n < count; ++n) {
    // Steps over a lead byte, then over the continuation bytes (10xxxxxx) that belong to it, so a
    // cut never splits a character: "é" is two bytes but counts as one.
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

std::optional<std::string> bracket_group_text(const std::optional<video::Bytes>& raw) {
  if (!raw) return std::nullopt;
  // The lossy conversion supplies the valid UTF-8 that first_code_points relies on.
  const std::string text = platform::utf8_lossy(*raw);
  // Trimmed before the cut, so that leading whitespace doesn't use up any of the 240 code points.
  auto cut = first_code_points(platform::trim_unicode_whitespace(text), 240);
  if (cut.empty()) return std::nullopt;
  return cut;
}

InspCaptureFacts name_facts(const RawFacts& raw) {
  InspCaptureFacts facts;
  const ModeName* mode = nullptr;
  for (const auto& m : kModes)
    if (raw.mode && m.code == *raw.mode) mode = &m;
  // A missing or unlisted code keeps the default capture mode, "Photo".
  if (mode) facts.capture_mode = mode->name;
  // A merged picture takes precedence over a bracket mode and gets no shot, count or group, even
  // when the record holds them.
  if (raw.merged) {
    facts.hdr = "merged";
    return facts;
  }
  if (!mode || !mode->bracket) return facts;
  facts.hdr = "bracket";
  // Turns the 0-based shot into a 1-based one: 0 or a missing value gives 1, and 2 gives 3. The
  // limit is applied in 64 bits, before the cast could cut off high bits.
  facts.bracket_shot = static_cast<std::uint32_t>(std::min<std::uint64_t>(raw.shot.value_or(0), 999) + 1);
  if (raw.shots.value_or(0) != 0)
    facts.bracket_shots = static_cast<std::uint32_t>(std::min<std::uint64_t>(*raw.shots, 999));
  facts.bracket_group = bracket_group_text(raw.group);
  return facts;
}

}  // namespace

std::optional<InspCaptureFacts> read_insp_capture_facts(const std::string& path) {
  auto file = video::FileSource::open(path);
  if (!file) return std::nullopt;
  auto record =
      video::read_insta360_record(*file, file->length(), video::kInsta360MetadataRecord, video::kInsta360MetadataCap);
  // A failed read and an absent record both end here. A record without capture fields still gives
  // facts, with the default mode.
  if (!record || !*record) return std::nullopt;
  const video::ByteView message(**record);
  RawFacts raw;
  // Facts are only collected here and named after the loop, so the order of fields 74 and 26 in
  // the record doesn't matter.
  for (const auto& f : video::read_protobuf_fields(message)) {
    if (f.number == 74 && f.kind == Kind::varint) raw.merged = f.value == 1;
    if (f.number == 26 && f.kind == Kind::bytes) read_capture_message(f.bytes_in(message), raw);
  }
  return name_facts(raw);
}

}  // namespace lumivora::insta360_photo
