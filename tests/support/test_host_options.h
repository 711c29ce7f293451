// Command-line settings of tovalmere-test-host.
//
// The dialog answers and the launch file are only kept here; the commands that use them read
// these settings. Parsing is pure: no file is touched.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace test_host {

struct Settings {
  int port = 0;                             // 0: any free port
  std::optional<std::string> pick_folder;   // the folder picker's answer
  std::optional<std::string> save_dir;      // where the save dialog saves
  std::optional<std::string> launch_file;   // stands for the window mode's launch-file argument
  std::optional<std::string> fixtures;      // folder served in front of the asset table
  bool test_commands = false;               // the test-only commands (also on with --fixtures)
  // Desktop: the stand-in hot keys and the update settings.
  std::optional<std::string> hotkey_taken;  // a combination "another program" holds
  bool hotkey_unavailable = false;          // as on a desktop without global hot keys
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_key;
  std::optional<std::string> update_target;  // the program file an install replaces
  std::optional<int> stall_timeout_ms;       // both network timeouts of the update check
};

// Parses the arguments after the program path; both "--opt VALUE" and "--opt=VALUE".
base::Result<Settings> parse_settings(std::span<const char* const> args);

// The settings the host runs with; set once at start-up, before any request is served.
const Settings& settings();
void set_settings(Settings s);

}  // namespace test_host
