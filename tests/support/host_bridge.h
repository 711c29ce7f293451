// The test host's side of the page bridge: the per-run token, the bridge script the page
// loads, and the tag that makes an HTML page load it.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace test_host {

// Where the page loads the bridge from. A script file rather than inline script text, so a
// page whose content-security policy allows only its own script files still gets it.
inline constexpr std::string_view kBridgeScriptPath = "/__tovalmere__/bridge.js";

// 32 lower-case hexadecimal characters from getrandom(2).
base::Result<std::string> make_token();

// Compares in time independent of where the texts differ.
bool token_matches(std::string_view expected, std::string_view given);

// The shared page shim called with the fetch/EventSource transport and `token`.
std::string bridge_script(std::string_view token);

// `html` with the bridge's script tag inserted first thing in the head: right after <head>,
// else after <html>, else after a leading doctype, else at the very top.
std::string inject_bridge_tag(std::string_view html);

}  // namespace test_host
