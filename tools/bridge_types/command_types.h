#pragma once
// The page's command, record and event types, written from the command table
// and the events' declarations.
#include <span>

#include "app/command_table.h"
#include "declarations.h"
#include "page_calls.h"

namespace lumivora::bridge_types {

Generated command_types(std::span<const app::CommandSpec> commands, std::span<const Declared> events);

}  // namespace lumivora::bridge_types
