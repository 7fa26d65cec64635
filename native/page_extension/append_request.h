#pragma once
// The append command's request as the page's bridge sends it, written by the web process
// itself, and the front door's answer read back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumivora::page_extension {

// The program's front door, as the window's process gave it: never anything the page names.
struct FrontDoor {
  std::string address;  // numeric loopback address
  std::uint16_t port = 0;
  std::string host;  // "lumivora-app.localhost:PORT"
  std::string token;
};

// True when `value` travels as a header's value unchanged: printable ASCII only, so nothing in
// it can end the header or add one.
bool header_safe(std::string_view value);

// The request's head for one batch of `size` bytes; empty when a field could not travel as a
// header unchanged (a line break, a control byte), so the page cannot add headers of its own.
std::optional<std::string> append_head(const FrontDoor& door, std::string_view id, std::string_view frames,
                                       std::uint64_t at, std::uint64_t size);

// What the page is told: the status (0 when no answer came), the body as sent, and the
// failure's kind when the program named one.
struct AppendReply {
  int status = 0;
  std::string body;
  std::string kind;
};

// The parts of an answer's head that the reader needs.
struct ReplyHead {
  int status = 0;
  std::optional<std::uint64_t> length;
  bool closes = false;  // the server ends the connection after this answer
  std::string kind;
};

// Parses a head up to and including its blank line; empty when it is not one.
std::optional<ReplyHead> parse_reply_head(std::string_view head);

}  // namespace lumivora::page_extension
