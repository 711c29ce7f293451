// The sync commands of the table; their bodies live in sync_app.
#include "app/command_groups.h"
#include "sync_app/commands.h"

namespace app {
namespace {

constexpr ArgSpec kEnabled[] = {{"enabled", ArgType::Bool}};

const Command kSyncCommands[] = {
    {"sync_now", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sync_app::sync_now_blocking(); }},
    {"sync_status", {}, Runs::TaskPool, [](Args&) -> CommandResult { return sync_app::sync_status_blocking(); }},
    {"sync_set_auto", kEnabled, Runs::TaskPool,
     [](Args& a) -> CommandResult { return sync_app::sync_set_auto_blocking(a.flag(0)); }},
};

}  // namespace

std::span<const Command> sync_commands() { return kSyncCommands; }

}  // namespace app
