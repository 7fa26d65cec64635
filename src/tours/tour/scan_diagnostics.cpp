/*
 * Packs an event name and its error text into one JSON object and passes it to the library's
 * diagnostics.
 */
#include "tour/scan_diagnostics.h"

#include "json/value.h"
#include "library/diagnostics.h"

namespace lumivora::tour {

void write_scan_diagnostic(std::string_view event, const std::string& error) {
  json::Value line = json::Value::object();
  line["error"] = error;
  line["event"] = std::string(event);
  library::write_diagnostic(line);
}

}  // namespace lumivora::tour
