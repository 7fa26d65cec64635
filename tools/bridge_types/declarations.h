#pragma once
// What each event carries; a command's answer comes with its table entry.
#include <span>
#include <string_view>

#include "json/type_shape.h"

namespace lumivora::bridge_types {

// A payload: the record the program writes (shape), or, where the program
// builds it by hand, its TypeScript type (by_hand).
struct Declared {
  std::string_view name;
  json::ShapeRef shape = nullptr;
  std::string_view by_hand{};
};

std::span<const Declared> event_declarations();

// The TypeScript types the hand-written answers and payloads name.
std::string_view hand_typed_declarations();

}  // namespace lumivora::bridge_types
