/*
 * Builds the JSON line that reports an unreadable stored text, and writes such lines to standard
 * error.
 */
#include "model_helpers/stored_json.h"

#include <cstdio>

namespace lumivora::model_helpers {

void write_diagnostic_to_stderr(std::string_view line) {
  // The size is passed because a string_view need not end in a zero byte.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
}

std::string unreadable_column_line(std::string_view column, std::string_view message) {
  std::string line;
  json::Writer w(line);
  w.begin_object();
  w.key("column"), w.string(column);
  w.key("event"), w.string("stored_json_unreadable");
  w.key("message"), w.string(message);
  w.end_object();
  return line;
}

}  // namespace lumivora::model_helpers
