// Desktop commands: the system-wide hot key, the update check and install, and the save dialog.
#include "app/command_groups.h"
#include "app/hotkey.h"
#include "app/save_dialog.h"
#include "app/updater.h"

namespace app {
namespace {

using base::json;

constexpr ArgSpec kShortcut[] = {{"shortcut", ArgType::Text}};
// The handler reads these by position, defaultName as text(0) and contents as text(1), so a change
// of order here must be made there too.
constexpr ArgSpec kSaveFile[] = {{"defaultName", ArgType::Text}, {"contents", ArgType::Text}};

const Command kDesktopCommands[] = {
    {"save_file_dialog", kSaveFile, Runs::Task,
     [](Args& a) -> CommandResult {
       auto saved = save_file_dialog(a.text(0), a.text(1));
       if (!saved) return std::unexpected(saved.error());
       // The outer value tells failure from success and the inner one whether there is a value at
       // all; an empty inner one is answered with null, not with an error.
       return *saved ? json(std::move(**saved)) : json(nullptr);
     }},
    {"get_global_hotkey", {}, Runs::Plain,
     [](Args&) -> CommandResult {
       auto saved = hotkey::read_saved_hotkey();
       return saved ? json(std::move(*saved)) : json(nullptr);
     }},
    {"register_global_hotkey", kShortcut, Runs::Plain,
     [](Args& a) -> CommandResult { return done(hotkey::register_global_hotkey(a.text(0))); }},
    {"unregister_global_hotkey", {}, Runs::Plain,
     [](Args&) -> CommandResult { return done(hotkey::unregister_global_hotkey()); }},
    {"check_for_update", {}, Runs::TaskPool,
     [](Args&) -> CommandResult {
       auto found = update::check_for_update();
       if (!found) return std::unexpected(found.error());
       // Not a string, so respond_result serialises it as JSON null in spite of the flag below.
       if (!*found) return json(nullptr);
       // The reply keeps the order version, currentVersion, notes.
       base::ordered_json info;
       info["version"] = (*found)->version;
       info["currentVersion"] = (*found)->current_version;
       info["notes"] = (*found)->notes ? base::ordered_json((*found)->notes.value()) : base::ordered_json(nullptr);
       // Wrapped as a JSON string that the flag sends unquoted. Converting the object itself to
       // json would sort its keys to currentVersion, notes, version.
       return json(base::dump_json(info));
     },
     /*replies_json_text=*/true},
    {"install_update", {}, Runs::TaskPool,
     [](Args&) -> CommandResult {
       auto program = update::install_update();
       if (!program) return std::unexpected(program.error());
       // Reached only after a successful install, hence the separate text for a failed restart:
       // the update is already in place by then.
       auto restarted = update::restart(*program);
       if (!restarted)
         return std::unexpected("The update was installed but Tovalmere Notes could not restart: " + restarted.error());
       return json(nullptr);
     }},
};

}  // namespace

std::span<const Command> desktop_commands() { return kDesktopCommands; }

}  // namespace app
