/*
 * Checks when the command line asks for MCP mode: an argument after the first must equal `--mcp`
 * exactly, wherever it stands.
 */
#include "app/mode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
  std::vector<const char*> argv;
  bool mcp;
};

TEST(ModeSwitch, LooksAtEveryArgumentAfterTheProgramPathExactly) {
  const std::vector<Case> cases = {
      {{"tovalmere"}, false},
      {{"tovalmere", "--mcp"}, true},
      {{"tovalmere", "notes.md", "--mcp"}, true},
      {{"tovalmere", "--vault", "/v", "--mcp", "--allow-write"}, true},
      {{"tovalmere", "--MCP"}, false},
      {{"tovalmere", "--mcp=1"}, false},
      {{"tovalmere", " --mcp"}, false},
      {{"tovalmere", "notes.md"}, false},
      {{"--mcp"}, false},  // the program path itself is never compared
      {{"--mcp", "notes.md"}, false},
  };
  for (const auto& c : cases) {
    // argv[1] is printed only when there is one; rows with a single element would otherwise be
    // read past their end.
    EXPECT_EQ(app::wants_mcp_mode(c.argv), c.mcp) << "argc=" << c.argv.size() << " argv[1]=" << (c.argv.size() > 1 ? c.argv[1] : "");
  }
}

}  // namespace
