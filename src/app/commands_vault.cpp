// Vault file commands: thin adapters from decoded arguments to the vault service.
#include "app/command_groups.h"
#include "crypto/kdf.h"
#include "vault/atomic_file.h"
#include "vault/attachments.h"
#include "vault/dropped_files.h"
#include "vault/file_commands.h"
#include "vault/launch_file.h"
#include "app/events.h"
#include "app/folder_picker.h"
#include "vault/registry.h"
#include "vault/switching.h"
#include "vault/text_pieces.h"
#include "vault/text.h"
#include "vault/watcher.h"

namespace app {
namespace {

using base::json;

constexpr ArgSpec kRelPath[] = {{"relPath", ArgType::Text}};
constexpr ArgSpec kWriteText[] = {{"relPath", ArgType::Text}, {"contents", ArgType::Text}};
constexpr ArgSpec kWriteTextParts[] = {{"relPath", ArgType::Text}, {"parts", ArgType::TextList}, {"keys", ArgType::TextList}};
constexpr ArgSpec kPaths[] = {{"paths", ArgType::TextList}};
constexpr ArgSpec kRename[] = {{"from", ArgType::Text}, {"to", ArgType::Text}};
constexpr ArgSpec kNewPath[] = {{"newPath", ArgType::Text}};
constexpr ArgSpec kPath[] = {{"path", ArgType::Text}};
constexpr ArgSpec kWriteAttachment[] = {{"filename", ArgType::Text}, {"base64Data", ArgType::Text}};
constexpr ArgSpec kReadAttachment[] = {{"relPath", ArgType::Text}, {"mime", ArgType::Text}};
constexpr ArgSpec kReadDropped[] = {{"uri", ArgType::Text}, {"mime", ArgType::Text}};

// The one sink of the vault watcher, whichever command (re)starts it.
void vault_files_changed(std::vector<std::string> paths) { emit_event("vault-files-changed", json(std::move(paths))); }

CommandResult path_reply(base::Result<std::string> path) {
  if (!path) return std::unexpected(path.error());
  return json(std::move(*path));
}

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
    // write_text of a text sent in parts, some of them kept from earlier writes (text_pieces.h).
    // Replies with the digest of what it wrote, which text_digest gives while the file holds it.
    {"write_text_parts", kWriteTextParts, Runs::Plain,
     [](Args& a) -> CommandResult {
       auto contents = vault::text_pieces().compose(a.list(1), a.list(2));
       if (!contents) return std::unexpected(contents.error());
       if (auto written = vault::write_text(vault::current_vault_path(), a.text(0), *contents); !written)
         return std::unexpected(written.error());
       return json(crypto::content_digest(*contents));
     }},
    // Whether a file still holds what the page wrote, without its text crossing the bridge.
    {"text_digest", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult {
       auto text = vault::read_text(vault::current_vault_path(), a.text(0));
       if (!text) return std::unexpected(text.error());
       return json(crypto::content_digest(*text));
     }},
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
       // The page opens its vault here: what a killed writer left behind goes first.
       (void)vault::remove_atomic_leftovers(vault::current_vault_path(), vault::process_start_file_time());
       return done(vault::watch_vault(vault::current_vault_path(), vault_files_changed));
     }},
    {"delete_attachment", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::delete_attachment(vault::current_vault_path(), a.text(0))); }},
    {"write_attachment", kWriteAttachment, Runs::Plain,
     [](Args& a) -> CommandResult {
       return path_reply(vault::write_attachment(vault::current_vault_path(), a.text(0), a.text(1)));
     }},
    {"read_attachment_as_data_url", kReadAttachment, Runs::Plain,
     [](Args& a) -> CommandResult {
       return path_reply(vault::read_attachment_as_data_url(vault::current_vault_path(), a.text(0), a.text(1)));
     }},
    // Files dragged onto the window from another program: WebKitGTK gives the page neither
    // them nor their addresses, so the page asks for the drag's addresses and reads each here
    // (only what a drag carried).
    {"take_dropped_files", {}, Runs::Plain, [](Args&) -> CommandResult { return json(vault::take_dragged_uris()); }},
    {"read_dropped_file", kReadDropped, Runs::Plain,
     [](Args& a) -> CommandResult { return path_reply(vault::read_dropped_file(a.text(0), a.text(1))); }},
    {"take_launch_file", {}, Runs::Plain,
     [](Args&) -> CommandResult {
       auto file = vault::take_launch_file();
       return file ? json(std::move(*file)) : json(nullptr);
     }},
    {"set_vault_folder", kNewPath, Runs::Plain,
     [](Args& a) -> CommandResult { return path_reply(vault::set_vault_folder(a.text(0), vault_files_changed)); }},
    {"switch_vault", kPath, Runs::Plain,
     [](Args& a) -> CommandResult { return path_reply(vault::switch_vault(a.text(0), vault_files_changed)); }},
    {"list_recent_vaults", {}, Runs::Plain,
     [](Args&) -> CommandResult {
       // The registry's list as it is stored: each entry's keys in the file's order.
       base::ordered_json out = base::ordered_json::array();
       for (const vault::VaultEntry& e : vault::list_recent_vaults())
         out.push_back({{"path", e.path}, {"name", e.name}, {"lastOpened", e.last_opened}});
       return out;
     }},
    {"remove_recent_vault", kPath, Runs::Plain,
     [](Args& a) -> CommandResult { return done(vault::remove_recent_vault(a.text(0))); }},
    {"pick_vault_folder", {}, Runs::Task,
     [](Args&) -> CommandResult {
       auto chosen = pick_folder(kVaultPickerTitle);
       if (!chosen) return json(nullptr);
       // A lossy text would name another folder.
       if (!vault::is_valid_utf8(*chosen)) return std::unexpected(std::string("The chosen folder's path is not valid UTF-8 text."));
       return json(std::move(*chosen));
     }},
};

}  // namespace

std::span<const Command> vault_commands() { return kVaultCommands; }

}  // namespace app
