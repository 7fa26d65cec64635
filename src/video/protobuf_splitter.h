#pragma once
// One level of a protobuf message split into fields; nested messages are
// split by calling again on a bytes value.
#include <cstdint>
#include <optional>
#include <vector>

#include "video/byte_order.h"

namespace lumivora::video {

struct ProtobufField {
  enum class Kind { varint, bytes, fixed64, fixed32 };
  std::uint64_t number = 0;
  Kind kind = Kind::varint;
  std::uint64_t value = 0;  // varint, fixed64 or fixed32 bits
  std::size_t offset = 0;   // bytes: range inside the message
  std::size_t length = 0;

  double as_double() const;
  float as_float() const;
  ByteView bytes_in(ByteView message) const { return message.subspan(offset, length); }
};

std::vector<ProtobufField> read_protobuf_fields(ByteView message);

// The first field of `number` and kind, if any.
std::optional<ProtobufField> first_field(const std::vector<ProtobufField>& fields, std::uint64_t number,
                                         ProtobufField::Kind kind);
// The bytes of the first length-delimited field `number`.
std::optional<ByteView> first_message(ByteView message, std::uint64_t number);

}  // namespace lumivora::video
