/*
 * Turns a command's route into a WebSocket service whose calls run the ordinary command handler.
 * Each call becomes a CommandRequest on the blocking lane, and its reply channel converts the
 * CommandReply into a SocketAnswer. The service keeps a reference to the App, which must outlive
 * it.
 */
#include "shell/command_socket.h"

#include <memory>
#include <utility>

#include "shell/front_door.h"
#include "shell/socket_session.h"

namespace lumivora::shell {
namespace {

SocketAnswer socket_answer(CommandReply reply) {
  switch (reply.kind) {
    case CommandReply::Kind::Json:
      // The data is already JSON, so it is pasted in unquoted; an error's message likewise arrives
      // quoted. WebSocket text must be UTF-8, hence valid_utf8, which a bytes reply skips.
      return {false, "{\"ok\":" + valid_utf8(std::move(reply.data)) + "}"};
    case CommandReply::Kind::Bytes:
      return {true, std::move(reply.data)};
    case CommandReply::Kind::Error:
      break;
  }
  std::string text = "{\"error\":" + valid_utf8(std::move(reply.data));
  if (const auto kind = models::failure_kind_name(reply.failure_kind); !kind.empty())
    text += ",\"kind\":" + json_quote(kind);
  return {false, text + "}"};
}

}  // namespace

HttpResponse command_socket(App& app, CommandHandler handler, std::string command) {
  auto service = std::make_shared<SocketService>();
  service->body_limit = FrontDoor::kMaxRawBody;
  // Each call runs on the blocking lane, as a command's request does.
  service->call = [&app, handler = std::move(handler), command = std::move(command)](
                      HeaderList head, std::string body, const std::function<void(SocketAnswer)>& answer) {
    // Held by pointer: the lane's task is a std::function, which may copy what it holds.
    auto call = std::make_shared<CommandRequest>(
        CommandRequest{command, CommandPayload{true, std::move(body)}, std::move(head), "main",
                       ReplyChannel([answer](CommandReply reply) { answer(socket_answer(std::move(reply))); })});
    app.runtime().spawn_blocking([&app, handler, call] {
      // An empty handler counts as not taken. If a handler answered and still returned false, the
      // failure below is dropped, since the first reply wins.
      const bool taken = handler && handler(app, *call);
      if (!taken) call->reply.fail(Failure("Command " + call->name + " not found"));
    });
  };
  HttpResponse upgraded;
  upgraded.socket = std::move(service);
  return upgraded;
}

}  // namespace lumivora::shell
