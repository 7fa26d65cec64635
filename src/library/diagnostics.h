#pragma once
#include "json/value.h"

namespace lumivora::library {

// One compact JSON object on standard error, members in ascending key order.
void write_diagnostic(const json::Value& object);

// `raw` as text, bytes that are not UTF-8 replaced, so file names that are
// not text still make a valid line.
std::string diagnostic_text(const std::string& raw);

}  // namespace lumivora::library
