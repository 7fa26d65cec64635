/*
 * Serialises diagnostics to stderr, one line per object.
 */
#include "library/diagnostics.h"

#include <cstdio>

#include "json/writer.h"
#include "library/exif_fields.h"
#include "platform/text_encoding.h"

namespace lumivora::library {

void write_diagnostic(const json::Value& object) {
  std::string line = json::write_value(object);
  // Appended before writing, so the object and its newline go out in one fwrite call.
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::string diagnostic_text(const std::string& raw) {
  return platform::utf8_lossy(Bytes(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
}

}  // namespace lumivora::library
