/*
 * Builds the text of an HTTP/1.1 POST head for one batch, and reads status, body length,
 * connection reuse and failure kind out of the answer's head. It is string work with no socket or
 * shared state: DoorConnection sends the built head ahead of the batch's bytes, then passes in the
 * received head through its blank line. Either direction gives an empty optional for input it
 * refuses.
 */
#include "append_request.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace lumivora::page_extension {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // Sizes are compared first because this std::equal reads as many characters of b as a has. The
  // lambda takes unsigned char since std::tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool header_safe(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

std::optional<std::string> append_head(const FrontDoor& door, std::string_view id, std::string_view frames,
                                       std::uint64_t at, std::uint64_t size) {
  if (!header_safe(id) || !header_safe(frames)) return std::nullopt;
  std::string head = "POST /ipc/video_export_append HTTP/1.1\r\nHost: " + door.host + "\r\nOrigin: http://" +
                     door.host + "\r\nX-Lumivora-Token: " + door.token +
                     "\r\nContent-Type: application/octet-stream\r\nx-export-id: ";
  head.append(id);
  head += "\r\nx-export-frames: ";
  head.append(frames);
  head += "\r\nx-export-at: " + std::to_string(at) + "\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  return head;
}

std::optional<ReplyHead> parse_reply_head(std::string_view head) {
  const auto line_end = head.find("\r\n");
  if (line_end == std::string_view::npos || !head.starts_with("HTTP/1.")) return std::nullopt;
  std::string_view line = head.substr(0, line_end);
  const auto space = line.find(' ');
  // Three characters must follow the space before they are read: "HTTP/1.1 200" has its space at
  // 8, so 12 characters is the shortest accepted.
  if (space == std::string_view::npos || line.size() < space + 4) return std::nullopt;
  ReplyHead out;
  const char* code = line.data() + space + 1;
  // from_chars also takes a minus sign, so "-12" would use up all three characters; the lower
  // bound of 100 rejects it.
  if (std::from_chars(code, code + 3, out.status).ptr != code + 3 || out.status < 100) return std::nullopt;
  // HTTP/1.0 closes by default; a Connection field further down replaces this, so "keep-alive"
  // sets it back to false.
  out.closes = line.starts_with("HTTP/1.0");
  for (std::size_t at = line_end + 2; at < head.size();) {
    const auto end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimmed(field.substr(colon + 1));
    if (same_name(name, "Content-Length")) {
      std::uint64_t n = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), n).ptr != value.data() + value.size())
        return std::nullopt;
      out.length = n;
    } else if (same_name(name, "Connection")) {
      out.closes = same_name(value, "close");
    } else if (same_name(name, "Lumivora-Failure-Kind")) {
      out.kind = std::string(value);
    }
  }
  return out;
}

}  // namespace lumivora::page_extension
