/*
 * Turns the argument list into a Settings value and holds the one copy the host runs with.
 * parse_settings walks the arguments once and stops at the first error, leaving the stored copy
 * alone; only set_settings changes that. A repeated option overwrites the earlier value.
 */
#include "test_host_options.h"

#include <charconv>
#include <string_view>

namespace test_host {
namespace {

Settings g_settings;

base::Result<int> parse_port(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be a number: "80x" parses as 80 but stops before the x, "70000" fits an
  // int but fails the range check, and a number too large for int sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
    return base::fail("--port needs a number from 0 to 65535, not \"" + std::string(text) + "\"");
  return port;
}

}  // namespace

base::Result<Settings> parse_settings(std::span<const char* const> args) {
  Settings s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i] ? args[i] : "";
    std::string_view name = arg;
    std::optional<std::string_view> inline_value;
    // Splits at the first equals sign only, so a value may contain more of them.
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inline_value = arg.substr(eq + 1);
    }
    // Fetches the value for the current option. Without an inline value it takes the next argument
    // and advances i, so the loop does not read that one again as an option. The next argument is
    // taken even if it starts with dashes: "--save-dir --port" saves to a folder named "--port".
    // An empty value is an error in both forms.
    auto value = [&]() -> base::Result<std::string> {
      std::string_view v;
      if (inline_value) v = *inline_value;
      else if (i + 1 < args.size() && args[i + 1]) v = args[++i];
      if (v.empty()) return base::fail(std::string(name) + " needs a value");
      return std::string(v);
    };
    if (name == "--port") {
      s.port = TRY(parse_port(TRY(value())));
    } else if (name == "--pick-folder") {
      s.pick_folder = TRY(value());
    } else if (name == "--save-dir") {
      s.save_dir = TRY(value());
    } else if (name == "--launch-file") {
      s.launch_file = TRY(value());
    } else if (name == "--fixtures") {
      s.fixtures = TRY(value());
      s.test_commands = true;
    } else if (name == "--test-commands" && !inline_value) {
      s.test_commands = true;
    } else if (name == "--hotkey-taken") {
      s.hotkey_taken = TRY(value());
    } else if (name == "--hotkey-unavailable" && !inline_value) {
      s.hotkey_unavailable = true;
    } else if (name == "--update-endpoint") {
      s.update_endpoint = TRY(value());
    } else if (name == "--update-key") {
      s.update_key = TRY(value());
    } else if (name == "--update-target") {
      s.update_target = TRY(value());
    } else if (name == "--stall-timeout-ms") {
      std::string v = TRY(value());
      int ms = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), ms);
      if (ec != std::errc() || end != v.data() + v.size() || ms <= 0) return base::fail("--stall-timeout-ms needs a positive number");
      s.stall_timeout_ms = ms;
    } else {
      // Quotes the whole argument, not just the name, so a flag wrongly given a value shows up as
      // "--test-commands=yes".
      return base::fail("unknown option \"" + std::string(arg) + "\"");
    }
  }
  return s;
}

const Settings& settings() { return g_settings; }
void set_settings(Settings s) { g_settings = std::move(s); }

}  // namespace test_host
