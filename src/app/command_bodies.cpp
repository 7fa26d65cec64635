#include "app/command_bodies.h"

#include "shell/app.h"

namespace lumivora::app::bodies {
namespace {

CommandResult json_list(const std::vector<std::string>& items) {
  json::Value list = json::Value::array();
  for (const auto& s : items) list.push_back(s);
  return CommandOutput{false, json::write_json(list)};
}

// A header holds only tab and visible ASCII.
std::optional<std::string> header_text(const shell::HeaderList& headers, std::string_view name) {
  const auto value = shell::find_header(headers, name);
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return std::string(*value);
}

}  // namespace

CommandResult not_available(CommandCall& call) {
  return std::unexpected(std::string(call.name) + " is not available yet");
}

CommandResult app_take_pending_open_files(CommandCall& call) {
  auto taken = app_state::take_pending_items(call.state->pending_open_files);
  if (!taken) return std::unexpected(taken.error());
  return json_list(*taken);
}

CommandResult auth_take_pending_deep_links(CommandCall& call) {
  auto taken = app_state::take_pending_items(call.state->pending_deep_links);
  if (!taken) return std::unexpected(taken.error());
  return json_list(*taken);
}

CommandResult app_set_fullscreen(CommandCall& call) {
  auto* window = call.app.window();
  if (!window) return std::unexpected(std::string("The window is not available"));
  const auto* on = call.value("fullscreen");
  window->set_fullscreen(on && on->as_bool());
  return CommandOutput{};
}

CommandResult video_export_append(CommandCall& call) {
  if (!call.payload.is_bytes) return std::unexpected(std::string("The frames must come as bytes."));
  for (std::string_view header : {"x-export-id", "x-export-frames"})
    if (!header_text(call.headers, header))
      return std::unexpected("The " + std::string(header) + " header is missing.");
  return not_available(call);
}

}  // namespace lumivora::app::bodies
