/*
 * Carries a command's answer back to the page exactly once, whichever thread gives it, and writes
 * the small JSON texts that answers need. Copies of a ReplyChannel share a slot, and json, bytes
 * and fail all go through its send.
 */
#include "shell/command_request.h"

#include <atomic>

#include "json/writer.h"
#include "platform/large_buffer.h"

namespace lumivora::shell {

CommandPayload::~CommandPayload() { platform::keep_large_body_buffer(std::move(data)); }

struct ReplyChannel::Slot {
  std::function<void(CommandReply)> deliver;
  std::atomic<bool> used{false};
  void send(CommandReply reply) {
    // exchange tests and sets in one step, so of two threads answering at once only one delivers.
    if (used.exchange(true)) return;
    deliver(std::move(reply));
  }
  ~Slot() {
    // Runs when the last copy of the channel is gone, so a stored copy delays this error.
    if (!used.load()) deliver({CommandReply::Kind::Error, json_quote("The command ended without an answer")});
  }
};

ReplyChannel::ReplyChannel(std::function<void(CommandReply)> deliver) : slot_(std::make_shared<Slot>()) {
  slot_->deliver = std::move(deliver);
}

void ReplyChannel::json(std::string text) const { slot_->send({CommandReply::Kind::Json, std::move(text)}); }
void ReplyChannel::bytes(std::string data) const { slot_->send({CommandReply::Kind::Bytes, std::move(data)}); }
void ReplyChannel::fail(const models::Failure& failure) const {
  slot_->send({CommandReply::Kind::Error, json_quote(failure.message()), failure.kind()});
}
bool ReplyChannel::answered() const { return slot_->used.load(); }

std::string json_quote(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  // The opening bracket makes the size 1, so the first item gets no comma.
  for (const auto& s : items) out += (out.size() > 1 ? "," : "") + json_quote(s);
  return out + "]";
}

}  // namespace lumivora::shell
