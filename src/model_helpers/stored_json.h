#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/json.h"

// Reading JSON kept in catalog columns, and what happens when a stored text
// does not read: the caller gets a usable fallback, one diagnostic line is
// written, and the column is marked so the stored text is not silently
// replaced by the fallback on the next write.
namespace lumivora::model_helpers {

// Receives one diagnostic line (a compact JSON object, no newline).
using DiagnosticSink = std::function<void(std::string_view line)>;
// Writes the line and a newline to standard error.
void write_diagnostic_to_stderr(std::string_view line);

// {"column":"<column>","event":"stored_json_unreadable","message":"<message>"}
std::string unreadable_column_line(std::string_view column, std::string_view message);

template <class T>
struct StoredColumn {
  T value{};
  // The stored text did not read: `value` is the fallback and `stored_text`
  // keeps the original so it can be written back untouched.
  bool unreadable = false;
  std::string stored_text;
  std::string error;
};

// Reads one column's text as T; a text that does not read gives `fallback`,
// marks the column and reports one line to `sink`.
template <class T>
StoredColumn<T> read_stored_column(std::string_view column, std::string_view text, T fallback,
                                   const DiagnosticSink& sink = write_diagnostic_to_stderr) {
  StoredColumn<T> result;
  auto read = json::read_json_text<T>(text);
  if (read) {
    result.value = std::move(*read);
    return result;
  }
  result.value = std::move(fallback);
  result.unreadable = true;
  result.stored_text = std::string(text);
  result.error = std::move(read.error());
  if (sink) sink(unreadable_column_line(column, result.error));
  return result;
}

// The text a commit writes for a column: the new text, except when the stored
// text did not read and the new value is still the fallback shown in its
// place, in which case the stored text stays as it was.
template <class T>
std::string column_text_to_commit(const StoredColumn<T>& stored, const T& new_value, std::string new_text) {
  if (stored.unreadable && new_value == stored.value) return stored.stored_text;
  return new_text;
}

}  // namespace lumivora::model_helpers
