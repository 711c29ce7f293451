#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "fixture.h"
#include "vault/atomic_file.h"

namespace vault_test {
namespace {

class AtomicFile : public TempHome {};

TEST_F(AtomicFile, ReplacesKeepingModeAndLeavesNoTemp) {
  fs::path file = root_ / "n.md";
  put(file, "old");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(vault::write_file_atomic(file, "new text"));
  EXPECT_EQ(slurp(file), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "n.md"}));
}

TEST_F(AtomicFile, NewFileGetsModeUnderUmask) {
  mode_t old = ::umask(027);
  auto written = vault::write_file_atomic(root_ / "fresh.md", "x");
  ::umask(old);
  ASSERT_TRUE(written);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / "fresh.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(AtomicFile, LinkIsWrittenAtItsTargetAndStaysALink) {
  put(root_ / "real.md", "old");
  fs::create_symlink("real.md", root_ / "alias.md");
  ASSERT_TRUE(vault::write_file_atomic(root_ / "alias.md", "via link"));
  EXPECT_TRUE(fs::is_symlink(root_ / "alias.md"));
  EXPECT_EQ(slurp(root_ / "real.md"), "via link");
}

TEST_F(AtomicFile, FailuresAreReportedWithoutLeavingFiles) {
  auto missing = vault::write_file_atomic(root_ / "no" / "such" / "x.md", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  fs::create_directories(root_ / "dir");
  EXPECT_FALSE(vault::write_file_atomic(root_ / "dir", "x"));
  EXPECT_EQ(names_in(root_ / "dir"), std::vector<std::string>{});
}

TEST_F(AtomicFile, ConcurrentWritersNeverMixAndLeaveNoTemp) {
  fs::path file = root_ / "shared.md";
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      std::string body(20000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 25; ++i)
        if (!vault::write_file_atomic(file, body)) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = slurp(file);
  ASSERT_GE(last.size(), 20000u);
  EXPECT_EQ(last, std::string(last.size(), last.front()));  // one writer's bytes, whole
  EXPECT_EQ(last.size(), 20000u + static_cast<std::size_t>(last.front() - 'a'));
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "shared.md"}));
}

// Runs `write_file_atomic` in a child whose files may not grow beyond 1 KiB.
int write_in_child_with_small_limit(const fs::path& file, bool ignore_sigxfsz) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (ignore_sigxfsz) ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto written = vault::write_file_atomic(file, std::string(64 * 1024, 'n'));
    ::_exit(written ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(AtomicFile, WriteCutShortKeepsTheOldNoteWhole) {
  fs::path folder = root_ / "vault";
  fs::path file = folder / "note.md";
  put(file, "the old note");

  int status = write_in_child_with_small_limit(file, /*ignore_sigxfsz=*/true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);  // reported as a failure
  EXPECT_EQ(slurp(file), "the old note");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"note.md"});

  // Killed outright by the signal: the note is still whole; only a dot-named leftover may
  // remain, never one that looks like a note.
  status = write_in_child_with_small_limit(file, /*ignore_sigxfsz=*/false);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(slurp(file), "the old note");
  for (const auto& name : names_in(folder))
    if (name != "note.md") {
      EXPECT_EQ(name.front(), '.');
      EXPECT_FALSE(name.ends_with(".md"));
    }
}

}  // namespace
}  // namespace vault_test
