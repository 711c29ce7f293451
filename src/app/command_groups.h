// The command groups that make up the table; each lives in its own commands_*.cpp file.
// A command enters its group when its handler is built.
#pragma once

#include <span>

#include "app/command_table.h"

namespace app {

std::span<const Command> vault_commands();
std::span<const Command> sync_commands();
std::span<const Command> account_commands();
std::span<const Command> desktop_commands();

}  // namespace app
