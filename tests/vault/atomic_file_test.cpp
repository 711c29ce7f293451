/*
 * Exercises a writer that prepares the new bytes under a temporary name and renames that over the
 * note, so the note holds either its old contents or the new ones. The tests look at the note's
 * bytes and mode and at the folder listing, where a stray temporary file would show. Interrupted
 * writes run in a forked child, because the size limit that cuts them short applies to a whole
 * process. The last two tests cover the clean-up of temporary files left by killed writes, which
 * goes by name pattern and age.
 */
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
  // A umask of 027 turns 0666 into 0640. It belongs to the whole process, so it is put back before
  // the assertions, which may leave the test early.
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
  // The link's target is relative to its own folder. A rename straight onto alias.md would replace
  // the link, so the writer has to find real.md first.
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
      // Length and letter both identify the writer: thread 3 writes 20003 times 'd'. A mix of two
      // bodies shows up as a second letter or as a length that does not fit the letter.
      std::string body(20000 + t, static_cast<char>('a' + t));
      for (int i = 0; i < 25; ++i)
        if (!vault::write_file_atomic(file, body)) ++failures;
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  std::string last = slurp(file);
  // This has to stop the test on an empty file, since front() below needs at least one character.
  ASSERT_GE(last.size(), 20000u);
  EXPECT_EQ(last, std::string(last.size(), last.front()));  // one writer's bytes, whole
  EXPECT_EQ(last.size(), 20000u + static_cast<std::size_t>(last.front() - 'a'));
  EXPECT_EQ(names_in(root_), (std::vector<std::string>{"home", "shared.md"}));
}

// Runs `write_file_atomic` in a child whose files may not grow beyond 1 KiB.
int write_in_child_with_small_limit(const fs::path& file, bool ignore_sigxfsz) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Going over the limit raises SIGXFSZ, which kills the process by default. When it is ignored,
    // the write call fails instead and the writer can report the error.
    if (ignore_sigxfsz) ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // 64 KiB against a limit of 1 KiB, so the write cannot finish. The child leaves through _exit,
    // which skips the exit handlers and buffered output it inherited from the test process.
    auto written = vault::write_file_atomic(file, std::string(64 * 1024, 'n'));
    ::_exit(written ? 0 : 3);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status; callers take it apart with WIFEXITED or WIFSIGNALED.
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
      // The leading dot alone would not hide a leftover from the note listing, which accepts even
      // a file named ".md".
      EXPECT_FALSE(name.ends_with(".md"));
    }
}

// What a kill -9 mid-write leaves beside a note, and names that only look like it.
TEST_F(AtomicFile, LeftoversOfKilledWritesGoAtOpenAndNothingElse) {
  fs::path v = root_ / "vault";
  fs::create_directories(v / "Sub" / "deep");
  fs::create_directories(v / ".tovalmere");
  // The pattern is a dot, the file's name, a dot, sixteen lowercase hex digits and ".tmp".
  const std::vector<std::string> leftovers = {
      ".Plan.md.0123456789abcdef.tmp", ".meta.json.fedcba9876543210.tmp"};
  // Each of these misses the pattern by a little: no digits or too few, no leading dot, uppercase
  // digits, a 'g', an empty name, no dot before the digits, or extra text at either end.
  const std::vector<std::string> keep = {
      "Plan.md", ".x.tmp", ".a.md.12.tmp", "notes.tmp", ".Plan.md.0123456789ABCDEF.tmp",
      ".Plan.md.0123456789abcdeg.tmp", "..0123456789abcdef.tmp", ".Plan.md0123456789abcdef.tmp",
      ".Plan.md.0123456789abcdef.tmp.md", "x.Plan.md.0123456789abcdef.tmp"};
  for (auto& n : leftovers) put(v / n, "half");
  for (auto& n : keep) put(v / n, "mine");
  put(v / "Sub" / "deep" / ".Deep note.md.00000000000000ff.tmp", "half");
  put(v / ".tovalmere" / ".meta.json.aaaaaaaaaaaaaaaa.tmp", "half");
  // A folder with the pattern's name is not a file of the writer.
  fs::create_directories(v / ".Dir.md.0123456789abcdef.tmp");
  // A link to a leftover elsewhere is not followed.
  fs::create_directories(root_ / "outside");
  put(root_ / "outside" / ".O.md.0123456789abcdef.tmp", "other");
  fs::create_symlink(root_ / "outside", v / "linked");

  // A temporary file of this process's own writes, made after the cut-off, stays.
  auto cutoff = fs::file_time_type::clock::now();
  // The pause puts the next file's time clearly past the cut-off, even where file times are
  // coarse. Its name fits the pattern, so its age is all that keeps it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  put(v / ".Fresh.md.1111111111111111.tmp", "writing");
  for (auto& n : leftovers) fs::last_write_time(v / n, cutoff - std::chrono::hours(1));
  fs::last_write_time(v / "Sub" / "deep" / ".Deep note.md.00000000000000ff.tmp", cutoff - std::chrono::seconds(5));
  fs::last_write_time(v / ".tovalmere" / ".meta.json.aaaaaaaaaaaaaaaa.tmp", cutoff - std::chrono::seconds(5));
  // These are made old as well, so that their names alone can be what saves them.
  for (auto& n : keep) fs::last_write_time(v / n, cutoff - std::chrono::hours(1));

  // Four: two in the top folder, one in Sub/deep and one in the hidden .tovalmere.
  EXPECT_EQ(vault::remove_atomic_leftovers(v, cutoff), 4u);
  for (auto& n : leftovers) EXPECT_FALSE(fs::exists(v / n)) << n;
  EXPECT_FALSE(fs::exists(v / "Sub" / "deep" / ".Deep note.md.00000000000000ff.tmp"));
  EXPECT_FALSE(fs::exists(v / ".tovalmere" / ".meta.json.aaaaaaaaaaaaaaaa.tmp"));
  for (auto& n : keep) EXPECT_EQ(slurp(v / n), "mine") << n;
  EXPECT_TRUE(fs::exists(v / ".Fresh.md.1111111111111111.tmp"));
  EXPECT_TRUE(fs::is_directory(v / ".Dir.md.0123456789abcdef.tmp"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / ".O.md.0123456789abcdef.tmp"));
}

// The writer's own temporary names are what the clean-up removes.
TEST_F(AtomicFile, ItsTemporaryNamesAreTheOnesCleanedUp) {
  fs::path file = root_ / "Note.md";
  std::string seen;
  // The callback runs while the temporary file exists and has to call rename itself. It lists the
  // folder first, because the temporary name is gone after the rename.
  ASSERT_TRUE(vault::write_file_atomic_gated(file, "x", {}, [&](const std::function<void()>& rename) {
    for (auto& e : fs::directory_iterator(root_))
      if (e.path().filename() != "home" && e.path().filename() != "Note.md") seen = e.path().filename();
    rename();
    return true;
  }, "off"));
  EXPECT_TRUE(vault::is_atomic_temp_name(seen)) << seen;
}

}  // namespace
}  // namespace vault_test
