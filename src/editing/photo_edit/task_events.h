#pragma once
#include <string_view>

#include "app_state/task_host.h"
#include "json/json.h"

namespace lumivora::photo_edit {

// Sends a task's event with its payload as compact JSON; a page that has gone
// away is no reason to stop the work.
inline void emit(const app_state::TaskHost& host, std::string_view event, const json::Value& payload) {
  (void)host.emit(event, json::write_json(payload));
}

}  // namespace lumivora::photo_edit
