#pragma once
// The tone-value table as the page's constants: the sliders' keys, labels,
// sections, ranges, steps and neutral values, in the engine's order.
#include <string>

namespace lumivora::bridge_types {

std::string tone_table_declarations();

}  // namespace lumivora::bridge_types
