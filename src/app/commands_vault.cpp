// Vault file commands: thin adapters from decoded arguments to the vault service.
#include "app/command_groups.h"

namespace app {

std::span<const Command> vault_commands() { return {}; }

}  // namespace app
