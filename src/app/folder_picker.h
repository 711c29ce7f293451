// The native folder picker behind `pick_vault_folder`.
//
// The window and the test host each install one picker at start-up, as they install the
// event sink. A picker is called from a task worker and may block until the user answers;
// it returns the chosen folder's path bytes, or nullopt when the user cancels.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace app {

using FolderPicker = std::function<std::optional<std::string>(std::string_view title)>;

// Replaces the picker; with none installed every pick is a cancel.
void set_folder_picker(FolderPicker picker);

std::optional<std::string> pick_folder(std::string_view title);

// The picker dialog's title.
inline constexpr std::string_view kVaultPickerTitle = "Choose a folder for your Tovalmere Notes vault";

}  // namespace app
