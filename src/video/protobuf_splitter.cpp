/*
 * Splits one level of protobuf wire data into a flat list of fields, in the order they appear.
 * Scalars are kept as raw bits for as_double or as_float to reinterpret; length-delimited fields
 * are kept as ranges, so bytes_in must be given the same message. Damaged input isn't reported:
 * the list just ends before the first field that can't be read.
 */
#include "video/protobuf_splitter.h"

#include <bit>

namespace lumivora::video {

namespace {

std::optional<std::uint64_t> read_varint(ByteView b, std::size_t& at) {
  std::uint64_t value = 0;
  // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. Ten bytes cover 64
  // bits, so a longer run is refused.
  for (int i = 0; i < 10; ++i) {
    if (at >= b.size()) return std::nullopt;
    std::uint8_t byte = b[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace

double ProtobufField::as_double() const { return std::bit_cast<double>(value); }
float ProtobufField::as_float() const { return std::bit_cast<float>(static_cast<std::uint32_t>(value)); }

std::vector<ProtobufField> read_protobuf_fields(ByteView b) {
  std::vector<ProtobufField> fields;
  std::size_t at = 0;
  while (at < b.size()) {
    auto key = read_varint(b, at);
    if (!key) break;
    ProtobufField f;
    // Key 1A is 26: field number 3, wire type 2.
    f.number = *key >> 3;
    switch (*key & 7) {
      case 0: {
        auto v = read_varint(b, at);
        if (!v) return fields;
        f.kind = ProtobufField::Kind::varint;
        f.value = *v;
        break;
      }
      case 1:
        if (b.size() - at < 8) return fields;
        f.kind = ProtobufField::Kind::fixed64;
        f.value = le64(b, at);
        at += 8;
        break;
      case 2: {
        auto len = read_varint(b, at);
        // Comparing with the bytes left can't overflow, as position plus a huge length could.
        if (!len || *len > b.size() - at) return fields;
        f.kind = ProtobufField::Kind::bytes;
        f.offset = at;
        f.length = static_cast<std::size_t>(*len);
        at += f.length;
        break;
      }
      case 5:
        if (b.size() - at < 4) return fields;
        f.kind = ProtobufField::Kind::fixed32;
        f.value = le32(b, at);
        at += 4;
        break;
      default:
        return fields;
    }
    fields.push_back(f);
  }
  return fields;
}

std::optional<ProtobufField> first_field(const std::vector<ProtobufField>& fields, std::uint64_t number,
                                         ProtobufField::Kind kind) {
  for (const auto& f : fields)
    if (f.number == number && f.kind == kind) return f;
  return std::nullopt;
}

// The view points into the caller's message and lives only as long as those bytes. A field of
// length 0 gives an empty view, not nullopt.
std::optional<ByteView> first_message(ByteView message, std::uint64_t number) {
  auto f = first_field(read_protobuf_fields(message), number, ProtobufField::Kind::bytes);
  if (!f) return std::nullopt;
  return f->bytes_in(message);
}

}  // namespace lumivora::video
