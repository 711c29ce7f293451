// Runs the real executable in --mcp mode as a child process, with its own home and
// configuration folders, and speaks line-delimited JSON-RPC to it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace mcp_test {

namespace fs = std::filesystem;

struct Outcome {
  std::string out;
  std::string err;
  int code = -1;
  std::vector<base::json> replies() const;  // stdout parsed line by line
};

// A started child with its standard input, output and error as pipes.
struct Child {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// A server left running between requests: send a line, read the reply, look at the process.
// The destructor closes its input and waits for it.
class LiveServer {
 public:
  explicit LiveServer(Child child) : child_(child) {}
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;
  ~LiveServer();
  pid_t pid() const { return child_.pid; }
  void send(const std::string& line) const;
  std::string read_line();  // one reply without its "\n"; empty after 20 s or at the end

 private:
  Child child_;
  std::string pending_;
};

// A scratch area: vault/, home/ and config/ (XDG_CONFIG_HOME) below a fresh temporary folder.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  fs::path dir, vault, home, config;

  void write(const fs::path& rel, const std::string& bytes) const;  // relative to the vault
  std::string read(const fs::path& rel) const;
  std::string canonical_vault() const { return fs::canonical(vault).string(); }

  // Starts `tovalmere --mcp` with the extra arguments, with this sandbox's home and config.
  Child spawn(const std::vector<std::string>& args) const;
  // Runs `tovalmere --mcp` with the extra arguments and feeds it `input`.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const;
  Outcome serve(const std::string& input, bool allow_write = false) const;

  // One tools/call; returns its text, and whether it was an error.
  std::string call(const std::string& tool, const base::json& arguments, bool* is_error = nullptr,
                   bool allow_write = false) const;
  std::string call_ok(const std::string& tool, const base::json& arguments, bool allow_write = false) const;
  std::string call_err(const std::string& tool, const base::json& arguments, bool allow_write = false) const;
};

std::string request(const base::json& id, const std::string& method, const base::json& params = nullptr);
std::string slurp(const fs::path& path);

}  // namespace mcp_test
