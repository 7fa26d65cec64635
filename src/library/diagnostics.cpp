#include "library/diagnostics.h"

#include <cstdio>

#include "library/exif_fields.h"

namespace lumivora::library {

namespace {
void append_json_string(std::string& out, const std::string& raw) {
  const std::string text =
      utf8_lossy(Bytes(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}
}  // namespace

void write_diagnostic(const std::vector<DiagnosticField>& fields) {
  std::string line = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) line += ',';
    append_json_string(line, fields[i].first);
    line += ':';
    if (fields[i].second) append_json_string(line, *fields[i].second);
    else line += "null";
  }
  line += "}\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace lumivora::library
