#pragma once
#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_state/native_state.h"
#include "app_state/updater_state.h"
#include "json/json.h"
#include "json/type_shape.h"
#include "models/failure.h"
#include "shell/command_request.h"

namespace lumivora::shell {
class App;
}

namespace lumivora::app {

enum class CommandKind { Sync, Async };

// Where one parameter of a command comes from. App: from the program, with
// nothing to check when binding (the host, dialogs, opener and the like).
enum class ParamSource { NativeState, UpdaterState, App, Window, Required, Optional, WholeRequest };

struct CommandCall;

// Reads one parameter from the command's JSON body, placed at the parameter's
// member, into its slot; answers the reader's message on failure.
using ParamRead = std::optional<std::string> (*)(json::ArgumentSource& body, std::any& slot);

struct CommandParam {
  ParamSource source;
  std::string_view key;
  ParamRead read = nullptr;
  json::ShapeRef shape = nullptr;  // what the key holds, for the page's generated types
};

// A success: JSON text, or raw bytes for the byte-answering commands.
struct CommandOutput {
  bool bytes = false;
  std::string data = "null";
  // The body handed the call's reply channel to work that answers later;
  // the dispatch sends nothing itself.
  bool deferred = false;
};
// A failure keeps its kind on the way to the page.
using CommandResult = std::expected<CommandOutput, models::Failure>;

// One request with its bound parameters, as a body sees it.
struct CommandCall {
  shell::App& app;
  std::string_view name;
  shell::CommandPayload payload;
  shell::HeaderList headers;
  std::shared_ptr<app_state::NativeState> state;
  std::shared_ptr<app_state::UpdaterState> updater;
  // One slot per parameter, in binding order: the value read for a key
  // (empty for an optional key left out), nothing for other sources.
  std::vector<std::any> args;
  std::optional<shell::ReplyChannel> reply;  // for bodies that answer after they return (deferred)
};

using CommandBody = CommandResult (*)(CommandCall&);

// What a command answers, for the page's generated types: the shape of the
// record it writes, else the TypeScript type its answer is (null, bytes, or a
// type written by hand).
struct AnswerType {
  json::ShapeRef shape = nullptr;
  std::string type_script{};
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::vector<CommandParam> params;  // in binding order
  bool takes_permit;
  CommandBody body;
  AnswerType answer;
  // The page's generated call that only sends this command; empty where the
  // page's own call does more (converts, combines, keeps state).
  std::string_view page_call{};
};

// Every command, each declared once with its parameters and answer (app/command_binding.h).
std::span<const CommandSpec> command_table();

// Byte-exact name match, length first; no allocation.
const CommandSpec* find_command(std::string_view name);

// Binds every parameter in order; the first failure is the reply's message.
Outcome<CommandCall> bind_command(const CommandSpec& spec, shell::App& app, shell::CommandRequest& request);

}  // namespace lumivora::app
