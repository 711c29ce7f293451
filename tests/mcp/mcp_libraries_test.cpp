// What a serving --mcp process has loaded: none of the window mode's libraries, nor the
// window module itself. An assistant starts the server for every conversation, so the
// window's libraries would be mapped and relocated every time for nothing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "mcp_process.h"

namespace mcp_test {
namespace {

// The file names (last path component) of everything mapped into process `pid`.
std::set<std::string> mapped_files(pid_t pid) {
  std::set<std::string> names;
  std::istringstream maps(slurp("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(maps, line);) {
    const auto path = line.find('/');
    if (path == std::string::npos) continue;
    names.insert(fs::path(line.substr(path)).filename().string());
  }
  return names;
}

TEST(McpLibraries, AServingProcessHasNoneOfTheWindowsLibrariesMapped) {
  Sandbox s;
  LiveServer server(s.spawn({"--vault", s.vault.string()}));
  server.send(request(1, "initialize", {{"protocolVersion", "2025-06-18"}}));
  const std::string reply = server.read_line();
  ASSERT_FALSE(reply.empty()) << "no reply to initialize";
  EXPECT_EQ(base::json::parse(reply).at("result").at("serverInfo").at("name"), "tovalmere-notes");

  // The server now waits for its next line: everything it needed to answer is mapped.
  const std::set<std::string> mapped = mapped_files(server.pid());
  ASSERT_FALSE(mapped.empty());
  const char* const window_only[] = {
      "libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so", "libjavascriptcoregtk-4.1.so",
      "libsoup-3.0.so", "libkeybinder-3.0.so", "libcairo.so", "libpango-1.0.so",
      "libcurl.so", "libsecret-1.so", "libsodium.so", "libargon2.so",
      "memfd:tovalmere-window",  // the module itself
  };
  for (const std::string& name : mapped)
    for (const char* prefix : window_only)
      EXPECT_FALSE(name.starts_with(prefix)) << name << " is mapped in the --mcp process";
}

}  // namespace
}  // namespace mcp_test
