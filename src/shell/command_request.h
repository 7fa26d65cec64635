#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "models/failure.h"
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

// A success or failure going back to the page. A failure carries its message
// as a JSON string, and its kind for the page to decide by.
struct CommandReply {
  enum class Kind { Json, Bytes, Error } kind = Kind::Json;
  std::string data;
  models::FailureKind failure_kind = models::FailureKind::Other;
};

// The one-shot reply channel of a command request. Copies share one slot;
// the first reply wins. A request dropped unanswered is answered with an error
// so the page never waits forever.
class ReplyChannel {
 public:
  explicit ReplyChannel(std::function<void(CommandReply)> deliver);
  void json(std::string text) const;
  void bytes(std::string data) const;
  void fail(const models::Failure& failure) const;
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
