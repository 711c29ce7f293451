// The window module's loader (sealed in-memory file, dlopen, the entry) and the program's own
// embedded module reaching the window shell.
#include "app/window_module.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// A null-terminated array of NAME=value strings; the last test filters it to build the environment
// of the program it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty vector instead of an error, so the loader test
// checks the size before it slices the result.
std::vector<std::uint8_t> file_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowModule, TheSealedFileHoldsTheBytesAndRefusesEveryChange) {
  // i * 7 alone repeats after 256 bytes, so i / 251 shifts the pattern: byte 0 is 0 but byte 256
  // is 1. A block copied to the wrong place would therefore show up in the comparison.
  std::vector<std::uint8_t> bytes(200'000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  auto fd = app::sealed_memory_file("tv-test", bytes);
  ASSERT_TRUE(fd) << fd.error();

  // The buffer has room for one byte more than was stored, so a read of exactly 200,000 also
  // proves that the file is not longer.
  std::vector<std::uint8_t> back(bytes.size() + 1);
  EXPECT_EQ(::pread(*fd, back.data(), back.size(), 0), static_cast<ssize_t>(bytes.size()));
  back.resize(bytes.size());
  EXPECT_EQ(back, bytes);

  const int seals = ::fcntl(*fd, F_GET_SEALS);
  for (int seal : {F_SEAL_WRITE, F_SEAL_SHRINK, F_SEAL_GROW, F_SEAL_SEAL}) EXPECT_TRUE(seals & seal) << seal;
  const std::uint8_t x = 1;
  // The attempts differ in what they would do: overwrite a byte, grow the file by one, cut it to
  // 10 bytes, and write through a shared mapping.
  EXPECT_EQ(::pwrite(*fd, &x, 1, 0), -1);
  EXPECT_EQ(::pwrite(*fd, &x, 1, static_cast<off_t>(bytes.size())), -1);
  EXPECT_EQ(::ftruncate(*fd, 10), -1);
  EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0), MAP_FAILED);
  EXPECT_EQ(::fcntl(*fd, F_ADD_SEALS, 0), -1) << "the seals themselves are sealed";
  EXPECT_TRUE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC) << "no child process inherits it";
  ::close(*fd);
}

TEST(WindowModule, TheLoaderRunsTheModulesEntryOrSaysWhyNot) {
  const std::vector<std::uint8_t> module = file_bytes(TV_FIXTURE_MODULE);
  ASSERT_GT(module.size(), 1000u);
  char arg0[] = "tovalmere", arg1[] = "Note.md";
  char* argv[] = {arg0, arg1, nullptr};
  // The fixture's entry ends its process, so the call has to run in the child that EXPECT_EXIT
  // makes. The pattern is anchored at both ends, so extra output on stderr fails too.
  EXPECT_EXIT(app::run_window_module(module, 2, argv), testing::ExitedWithCode(42),
              "^fixture module: 2 arguments, last Note.md\n$");

  // Forty bytes keep the ELF magic but stop inside the file header; the other two inputs have no
  // magic and no bytes at all.
  const std::vector<std::uint8_t> header_only(module.begin(), module.begin() + 40);
  const std::vector<std::uint8_t> not_elf = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
  for (const auto& bad : {header_only, not_elf, std::vector<std::uint8_t>{}}) {
    EXPECT_EXIT(app::run_window_module(bad, 2, argv), testing::ExitedWithCode(1),
                "^error while running Tovalmere Notes: cannot load the window module: .+\n$");
  }
}

TEST(WindowModule, AModuleWithoutTheEntryIsRefused) {
  const std::vector<std::uint8_t> other = file_bytes(TV_FIXTURE_MODULE_WITHOUT_ENTRY);
  // load_window_module hands back its error instead of ending the process, so this case needs no
  // child.
  auto entry = app::load_window_module(other);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error(), "the module has no tovalmere_window_main");
}

// The program's embedded module, loaded for real: without a display it gets as far as the
// window shell, which says so.
TEST(WindowModule, TheProgramWithoutADisplayReachesTheWindowShell) {
  const fs::path home = fs::temp_directory_path() / ("tv-window-module-" + std::to_string(::getpid()));
  fs::create_directories(home);
  std::vector<std::string> env_s;
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    // The names with "=" match one variable exactly, while "XDG_" drops the whole family. The goto
    // leaves both loops' work on this variable; a continue would only move on to the next prefix.
    for (std::string_view drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "GDK_BACKEND=", "HOME=", "XDG_"})
      if (v.starts_with(drop)) goto skip;
    env_s.emplace_back(v);
  skip:;
  }
  env_s.push_back("HOME=" + home.string());
  // These pointers refer into env_s, so they are taken after its last push_back; later growth
  // could move the strings.
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2];
  // Both pipe ends close when the child starts its program, but the copy that dup2 puts on
  // descriptor 2 does not carry the flag and stays open.
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  char exe[] = TOVALMERE_EXE;
  char* argv[] = {exe, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, exe, &fa, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  std::string text;
  char buf[4096];
  // Reading ends when the last write end is closed, which is why the parent closed its own first.
  // Reading before waitpid keeps a child with much output from blocking on a full pipe.
  for (ssize_t got; (got = ::read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  fs::remove_all(home);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(text, "error while running Tovalmere Notes: cannot open display (DISPLAY is not set)\n");
}

}  // namespace
