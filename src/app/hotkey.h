// The system-wide hot key: the shortcut-text parser, the one combination in force, and the
// saved choice in `global_hotkey.txt` of the application-data folder.
//
// Everything here runs on the main thread (the commands, start-up and the key handler), so
// there is no lock. The operating system's side is a Registrar: keybinder in the window, a
// stand-in in the test host. Without a registrar nothing can be registered.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app::hotkey {

inline constexpr std::string_view kUnknownCombination = "not a key combination this program knows";
inline constexpr std::string_view kNeedsModifier = "a global hotkey needs Ctrl or Alt (F1–F24 may stand alone)";
inline constexpr std::string_view kInUse = "the combination is in use by another program";
inline constexpr std::string_view kNeedsX11 = "global hotkeys need an X11 desktop";

struct Combination {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  std::string keysym;  // X keysym name: "h", "space", "F5", "Up"

  // The accelerator text keybinder takes: "<Ctrl><Alt><Shift>h".
  std::string accelerator() const;
  bool operator==(const Combination&) const = default;
};

// Parses "CmdOrCtrl+Shift+H": modifiers CmdOrCtrl (or Ctrl, Control), Alt and Shift, each at
// most once, then one key in the browser's names. The error is one of the texts above.
base::Result<Combination> parse_shortcut(std::string_view text);

// The operating system's hot keys. bind() is false when another program holds the keys.
class Registrar {
 public:
  virtual ~Registrar() = default;
  virtual bool available() const = 0;  // false: this desktop has no global hot keys
  virtual bool bind(const Combination& combination) = 0;
  virtual void unbind(const Combination& combination) = 0;
};

// Installed once by the hot-key component (or the test host) before any command runs.
void set_registrar(std::unique_ptr<Registrar> registrar);

std::filesystem::path hotkey_file_path();

// The saved shortcut text, trimmed; none for a missing, unreadable, non-UTF-8 or blank file.
std::optional<std::string> read_saved_hotkey();

// The command bodies. register: a refused combination leaves the one in force before it
// in force, and the reply is "Could not register '{shortcut}': {error}".
base::Status register_global_hotkey(std::string_view shortcut);
base::Status unregister_global_hotkey();

// Start-up: registers the saved text, if any; every failure is ignored.
void register_saved_hotkey();

}  // namespace app::hotkey
