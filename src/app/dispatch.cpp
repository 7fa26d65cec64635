#include "app/dispatch.h"

#include <exception>

#include "app/command_table.h"
#include "shell/app.h"

namespace lumivora::app {
namespace {

void send(const shell::ReplyChannel& reply, CommandResult result) {
  if (!result) reply.fail(result.error());
  else if (result->deferred) return;
  else if (result->bytes) reply.bytes(std::move(result->data));
  else reply.json(std::move(result->data));
}

// Binds, runs the body and replies; a body that throws is answered with its
// failure instead of ending the program.
void run_command(const CommandSpec& spec, shell::App& app, shell::CommandRequest& request) {
  const shell::ReplyChannel reply = request.reply;
  try {
    auto call = bind_command(spec, app, request);
    if (!call) return reply.fail(call.error());
    send(reply, spec.body(*call));
  } catch (const std::exception& e) {
    reply.fail(Failure(std::string(spec.name) + " failed: " + e.what()));
  } catch (...) {
    reply.fail(Failure(std::string(spec.name) + " failed"));
  }
}

}  // namespace

bool invoke_handler(shell::App& app, shell::CommandRequest& request) {
  const CommandSpec* spec = find_command(request.name);
  if (!spec) return false;
  if (spec->kind == CommandKind::Sync) {
    run_command(*spec, app, request);
  } else {
    // The whole request moves into a task; nothing is read on this thread. The
    // bodies wait for their blocking work, so the task runs on the blocking
    // lane, never on a runtime worker.
    app.runtime().spawn_blocking(
        [spec, &app, request = std::move(request)]() mutable { run_command(*spec, app, request); });
  }
  return true;
}

}  // namespace lumivora::app
