// Vault file commands: thin adapters from decoded arguments to the vault service.
#include "app/command_groups.h"
#include "vault/attachments.h"
#include "vault/file_commands.h"
#include "vault/launch_file.h"
#include "app/events.h"
#include "vault/registry.h"
#include "vault/watcher.h"

namespace app {
namespace {

using base::json;

CommandResult done(const base::Status& status) {
  if (!status) return std::unexpected(status.error());
  return json(nullptr);
}

constexpr ArgSpec kRelPath[] = {{"relPath", ArgType::Text}};
constexpr ArgSpec kWriteText[] = {{"relPath", ArgType::Text}, {"contents", ArgType::Text}};
constexpr ArgSpec kPaths[] = {{"paths", ArgType::TextList}};
constexpr ArgSpec kRename[] = {{"from", ArgType::Text}, {"to", ArgType::Text}};

const Command kVaultCommands[] = {
    {"get_vault_path", {}, Runs::Plain, [](Args&) -> CommandResult { return json(vault::get_vault_path()); }},
    {"ensure_vault_ready", {}, Runs::Plain, [](Args&) -> CommandResult { return json(vault::get_vault_path()); }},
    {"read_text", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult {
       auto text = vault::read_text(vault::current_vault_path(), a.text(0));
       if (!text) return std::unexpected(text.error());
       return json(std::move(*text));
     }},
    {"write_text", kWriteText, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::write_text(vault::current_vault_path(), a.text(0), a.text(1))); }},
    {"path_exists", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult { return json(vault::path_exists(vault::current_vault_path(), a.text(0))); }},
    {"list_dir", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult {
       auto names = vault::list_dir(vault::current_vault_path(), a.text(0));
       if (!names) return std::unexpected(names.error());
       return json(std::move(*names));
     }},
    {"delete_path", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::delete_path(vault::current_vault_path(), a.text(0))); }},
    {"mkdir_p", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::mkdir_p(vault::current_vault_path(), a.text(0))); }},
    {"list_markdown_files", {}, Runs::Plain,
     [](Args&) -> CommandResult { return json(vault::list_markdown_files(vault::current_vault_path())); }},
    {"list_trash_files", {}, Runs::Plain,
     [](Args&) -> CommandResult { return json(vault::list_trash_files(vault::current_vault_path())); }},
    {"read_many_text", kPaths, Runs::Plain,
     [](Args& a) -> CommandResult {
       json out = json::array();
       for (auto& [path, text] : vault::read_many_text(vault::current_vault_path(), a.list(0))) {
         json pair = json::array();  // an initializer list would copy every note
         pair.push_back(std::move(path));
         pair.push_back(std::move(text));
         out.push_back(std::move(pair));
       }
       return out;
     }},
    {"rename_path", kRename, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::rename_path(vault::current_vault_path(), a.text(0), a.text(1))); }},
    {"start_vault_watcher", {}, Runs::Plain,
     [](Args&) -> CommandResult {
       return done(vault::watch_vault(vault::current_vault_path(), [](std::vector<std::string> paths) {
         emit_event("vault-files-changed", json(std::move(paths)));
       }));
     }},
    {"delete_attachment", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::delete_attachment(vault::current_vault_path(), a.text(0))); }},
    {"take_launch_file", {}, Runs::Plain,
     [](Args&) -> CommandResult {
       auto file = vault::take_launch_file();
       return file ? json(std::move(*file)) : json(nullptr);
     }},
};

}  // namespace

std::span<const Command> vault_commands() { return kVaultCommands; }

}  // namespace app
