/*
 * Starts the server executable as a child process on three pipes and talks to it in one of two
 * ways. A batch run feeds in the whole input, closes the pipe and gathers both output streams
 * until they end, while a live server stays up and trades single lines. Both begin with
 * Sandbox::spawn, which hands plain descriptors and a process id to its caller, who must close the
 * descriptors and wait for the process. The tool helpers build on the batch run, so each tool call
 * gets a fresh process and only the vault on disk carries over from one call to the next.
 */
#include "mcp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace mcp_test {

// Blank lines go to the parser too, so stray text on standard output shows up as a failure and not
// as a skipped line.
std::vector<base::json> Outcome::replies() const {
  std::vector<base::json> all;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) all.push_back(base::json::parse(line));
  return all;
}

Sandbox::Sandbox() {
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  std::string tmpl = (fs::temp_directory_path() / "tv-mcp-XXXXXX").string();
  dir = ::mkdtemp(tmpl.data());
  vault = dir / "vault";
  home = dir / "home";
  config = dir / "config";
  // Only vault and home are created. The config folder stays a mere path until a test writes a
  // registry there.
  fs::create_directories(vault);
  fs::create_directories(home);
}

Sandbox::~Sandbox() {
  // The error_code overload keeps a failed clean-up from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void Sandbox::write(const fs::path& rel, const std::string& bytes) const {
  const fs::path p = vault / rel;
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Sandbox::read(const fs::path& rel) const { return slurp(vault / rel); }

Child Sandbox::spawn(const std::vector<std::string>& args) const {
  int in[2], out[2], err[2];
  // Without O_CLOEXEC the child would inherit the write end of its own input and never see that
  // input end. The dup2 copies at 0, 1 and 2 do not carry the flag.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::vector<std::string> argv_s = {TOVALMERE_EXE, "--mcp"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only once argv_s is complete, since a growing vector may move its
  // strings.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    // The inherited values are dropped so that the sandbox's own entries, added below, are the
    // only ones.
    if (v.starts_with("HOME=") || v.starts_with("XDG_CONFIG_HOME=")) continue;
    env_s.emplace_back(v);
  }
  env_s.push_back("HOME=" + home.string());
  env_s.push_back("XDG_CONFIG_HOME=" + config.string());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts with SIGPIPE at its default, as under a real host.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // An ignored signal stays ignored across exec, and the Sandbox constructor ignores SIGPIPE in
  // this process.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, TOVALMERE_EXE, &fa, &attr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's copies of the child's ends are closed by now; an open out[1] here would keep run
  // from ever seeing the output end.
  return Child{pid, in[1], out[0], err[0]};
}

Outcome Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
  const Child child = spawn(args);
  Outcome r;
  std::size_t sent = 0;
  int to_child = child.in;
  if (input.empty()) {
    ::close(to_child);
    to_child = -1;
  }
  // A blocking write of a large input could wait for a child that is itself waiting for its full
  // output pipe to be drained.
  if (to_child >= 0) ::fcntl(to_child, F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {child.out, POLLIN, 0};
    if (err_open) fds[n++] = {child.err, POLLIN, 0};
    if (to_child >= 0) fds[n++] = {to_child, POLLOUT, 0};
    // The 20 seconds limit one wait without any event, not the whole run.
    if (::poll(fds, n, 20000) <= 0) break;  // a hung child fails the test below
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == to_child) {
        const ssize_t w = ::write(to_child, input.data() + sent, input.size() - sent);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if (w < 0 || sent == input.size()) {
          ::close(to_child);
          to_child = -1;
        }
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == child.out ? r.out : r.err;
      if (got > 0) sink.append(buf, static_cast<std::size_t>(got));
      else (fds[i].fd == child.out ? out_open : err_open) = false;
    }
  }
  if (to_child >= 0) ::close(to_child);
  ::close(child.out);
  ::close(child.err);
  if (out_open || err_open) ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  // A child ended by a signal, such as the SIGKILL above, gives -1 and so cannot pass for a normal
  // exit.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

LiveServer::~LiveServer() {
  ::close(child_.in);
  // The server ends when its input does; a hung one is killed so the test run goes on.
  int status = 0;
  // 2000 rounds of 10 ms make 20 seconds. The kill happens once, and the loop then goes on until
  // the process is reaped.
  for (int waited = 0; ::waitpid(child_.pid, &status, WNOHANG) == 0; ++waited) {
    if (waited == 2000) {
      ADD_FAILURE() << "the server did not end with its input";
      ::kill(child_.pid, SIGKILL);
    }
    ::usleep(10000);
  }
  ::close(child_.out);
  ::close(child_.err);
}

void LiveServer::send(const std::string& line) const {
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t w = ::write(child_.in, line.data() + sent, line.size() - sent);
    if (w <= 0) {
      ADD_FAILURE() << "the server stopped reading";
      return;
    }
    sent += static_cast<std::size_t>(w);
  }
}

// One read may bring more than a line: from "a\nb" this returns "a" and keeps "b" in pending_ for
// the next call.
std::string LiveServer::read_line() {
  char buf[4096];
  for (std::size_t end; (end = pending_.find('\n')) == std::string::npos;) {
    pollfd fd{child_.out, POLLIN, 0};
    if (::poll(&fd, 1, 20000) <= 0) return {};
    const ssize_t got = ::read(child_.out, buf, sizeof buf);
    if (got <= 0) return {};
    pending_.append(buf, static_cast<std::size_t>(got));
  }
  const std::size_t end = pending_.find('\n');
  std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  return line;
}

Outcome Sandbox::serve(const std::string& input, bool allow_write) const {
  std::vector<std::string> args = {"--vault", vault.string()};
  if (allow_write) args.push_back("--allow-write");
  return run(args, input);
}

std::string request(const base::json& id, const std::string& method, const base::json& params) {
  base::json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params leave the member out altogether, which is how tests send a request without params.
  if (!params.is_null()) r["params"] = params;
  return r.dump() + "\n";
}

std::string Sandbox::call(const std::string& tool, const base::json& arguments, bool* is_error, bool allow_write) const {
  const Outcome r = serve(request(1, "tools/call", {{"name", tool}, {"arguments", arguments}}), allow_write);
  EXPECT_EQ(r.code, 0) << r.err;
  const auto replies = r.replies();
  EXPECT_EQ(replies.size(), 1u) << r.out;
  if (replies.size() != 1) return {};
  const auto& result = replies[0].at("result");
  EXPECT_EQ(result.at("content").size(), 1u);
  if (is_error) *is_error = result.value("isError", false);
  return result.at("content")[0].at("text").get<std::string>();
}

std::string Sandbox::call_ok(const std::string& tool, const base::json& arguments, bool allow_write) const {
  // Starts as the failing value, so a call that returns early without setting it is reported here
  // as well; call_err starts from the opposite value.
  bool failed = true;
  std::string text = call(tool, arguments, &failed, allow_write);
  EXPECT_FALSE(failed) << tool << ": " << text;
  return text;
}

std::string Sandbox::call_err(const std::string& tool, const base::json& arguments, bool allow_write) const {
  bool failed = false;
  std::string text = call(tool, arguments, &failed, allow_write);
  EXPECT_TRUE(failed) << tool << ": " << text;
  return text;
}

}  // namespace mcp_test
