#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/http_types.h"

namespace lumivora::shell {

// What the page sent with a command: JSON text, or raw bytes.
struct CommandPayload {
  CommandPayload() = default;
  CommandPayload(bool bytes, std::string body) : is_bytes(bytes), data(std::move(body)) {}
  CommandPayload(const CommandPayload&) = default;
  CommandPayload(CommandPayload&&) = default;
  CommandPayload& operator=(const CommandPayload&) = default;
  CommandPayload& operator=(CommandPayload&&) = default;
  // A large body's buffer is kept for the next large request (platform/large_buffer.h).
  ~CommandPayload();

  bool is_bytes = false;
  std::string data;
  bool checked_object = false;  // data passed check_json() as one JSON object
};

// A success or failure going back to the page. Failures carry a JSON value
// (the program always sends a JSON string holding one message).
struct CommandReply {
  enum class Kind { Json, Bytes, Error } kind = Kind::Json;
  std::string data;
  // A failure's kind for the page to decide by ("session-expired"); empty when it has none.
  std::string failure_kind = {};
};

// The one-shot reply channel of a command request. Copies share one slot;
// the first reply wins. A request dropped unanswered is answered with an error
// so the page never waits forever.
class ReplyChannel {
 public:
  explicit ReplyChannel(std::function<void(CommandReply)> deliver);
  void json(std::string text) const;
  void bytes(std::string data) const;
  void error(std::string json_value) const;
  void error_message(std::string_view message, std::string_view failure_kind = {}) const;  // as a JSON string
  bool answered() const;

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct CommandRequest {
  std::string name;
  CommandPayload payload;
  HeaderList headers;
  std::string window_label;  // the sender's window; empty when not a window's own page
  ReplyChannel reply;
};

// Writes text as a JSON string literal.
std::string json_quote(std::string_view text);
// Writes a JSON array of string literals.
std::string json_string_list(const std::vector<std::string>& items);

}  // namespace lumivora::shell
