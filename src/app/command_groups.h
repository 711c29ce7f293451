// The command groups that make up the table; each lives in its own commands_*.cpp file.
// A command enters its group when its handler is built.
#pragma once

#include <span>

#include "app/command_table.h"
#include "base/result.h"

namespace app {

std::span<const Command> vault_commands();
std::span<const Command> sync_commands();
std::span<const Command> account_commands();
std::span<const Command> desktop_commands();

// The reply of a command that answers nothing but success: null, or the failure's text.
inline CommandResult done(const base::Status& status) {
  if (!status) return std::unexpected(status.error());
  return base::ordered_json(nullptr);
}

}  // namespace app
