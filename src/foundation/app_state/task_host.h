#pragma once
// What background work needs of the application: sending events to every page
// and running work on the blocking pool. The shell's App provides both (see
// startup::host_for_app); tests give their own.
#include <cstddef>
#include <functional>
#include <string_view>

namespace lumivora::app_state {

// Same shape as shell::App::emit: event name and JSON payload; answers how
// many pages it reached.
using EmitEvent = std::function<std::size_t(std::string_view event, std::string_view json_payload)>;
using SpawnBlocking = std::function<void(std::function<void()>)>;
// A long job in the bounded lane of its kind ("library-scan", ...).
using SpawnLong = std::function<void(std::string_view lane, std::function<void()>)>;

struct TaskHost {
  EmitEvent emit;
  SpawnBlocking spawn_blocking;
  SpawnLong spawn_long = {};  // when empty, long jobs go to spawn_blocking
};

}  // namespace lumivora::app_state
