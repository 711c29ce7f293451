// Updates on the user's request: the manifest check and the install, which replaces the
// program file with the signed, size-checked download and asks for a restart.
//
// The manifest: {"version", "notes" (text, null or absent), "packages": {"<os>-<arch>":
// {"url", "size", "signature"}}}, `signature` the standard-base64 text of minisign's
// signature file whose trusted comment is "tovalmere {version} {platform key}". Both
// operations block (network) and are safe from any thread; they share no state but the
// settings, which are set before the first command.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace app::update {

inline constexpr std::string_view kNotSetUp = "Updates are not set up in this build.";
inline constexpr std::size_t kManifestLimit = 64 * 1024;
inline constexpr std::size_t kPackageLimit = 256ull * 1024 * 1024;

struct Settings {
  std::string endpoint;                  // the manifest's address
  std::string public_key;                // standard base64 of a minisign public-key file
  std::filesystem::path target;          // the program file; empty: the running executable
  std::optional<std::chrono::milliseconds> stall_timeout;  // both timeouts, for tests
};

// The build's endpoint and key (the key may be empty: updates are then not set up).
Settings build_settings();
// Test binaries only, before any command runs.
void set_settings(Settings settings);

// "linux-x86_64" for this build.
std::string_view platform_key();
std::string_view running_version();

// SemVer 2.0 precedence: <0, 0, >0; nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Whether a real path belongs to the system's package manager (under /usr/, not /usr/local/).
bool installed_by_package_manager(const std::filesystem::path& real_path);

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
};

// One GET of the manifest; nullopt when it offers nothing newer.
base::Result<std::optional<UpdateInfo>> check_for_update();

// Checks again, downloads, verifies and replaces the program file; the value is the file
// to start. A failure leaves the program file as it was.
base::Result<std::filesystem::path> install_update();

// What happens after a successful install: the window flushes the page, starts the new
// program and exits; the test host only reports it. An error is the system's text.
using Restarter = std::function<base::Status(const std::filesystem::path& program)>;
void set_restarter(Restarter restarter);
base::Status restart(const std::filesystem::path& program);

}  // namespace app::update
