// Moving and switching the vault on temporary folders. Trees are compared with
// `diff -r --no-dereference`, an oracle independent of the copy code.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "fixture.h"
#include "vault/copy_tree.h"
#include "vault/switching.h"
#include "vault/watcher.h"

namespace vault_test {
namespace {

using namespace std::chrono_literals;

// `status` is the raw value from `pclose`, so 0 means a normal exit with code 0, an exit code of 1
// shows as 256 on Linux, and -1 stays when the command could not be started. `out` holds standard
// output and error together.
struct Shell {
  int status;
  std::string out;
};

// The output is read to its end before `pclose`, because a child that fills the pipe would
// otherwise wait for a reader while this waits for the child. The redirection is appended to the
// text, so it applies only to the last command in `command`.
Shell run_shell(const std::string& command) {
  Shell r{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) r.out.append(buf.data(), n);
  r.status = ::pclose(p);
  return r;
}

// Inside single quotes the shell leaves every character alone except the quote itself, so each
// quote closes the string, adds an escaped quote and opens it again: `it's` becomes `'it'\''s'`.
std::string quote(const fs::path& p) {
  std::string out = "'";
  for (char c : p.native()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Links are compared by their target text. Permission bits are not part of what `diff` compares,
// so tests that care about them also use `modes_of`.
Shell diff_trees(const fs::path& a, const fs::path& b) {
  return run_shell("diff -r --no-dereference " + quote(a) + " " + quote(b));
}

// Every entry below `root` with its mode, size and modification time, links not followed.
std::map<std::string, std::string> stat_tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The last number is the inode. It shows a file that was replaced by another one even when
    // bytes, mode and time are the same.
    out[fs::relative(it->path(), root).string()] =
        std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) +
        "." + std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
  }
  return out;
}

// `st_mode` holds the file type as well as the permission bits. Times and inodes are left out
// because a copy has inodes of its own, so this map can be compared between two trees while that
// of `stat_tree` only suits one tree before and after.
std::map<std::string, mode_t> modes_of(const fs::path& root) {
  std::map<std::string, mode_t> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    out[fs::relative(it->path(), root).string()] = st.st_mode;
  }
  return out;
}

// A sink for the tests that do not look at what the watcher reports.
void ignore_changes(std::vector<std::string>) {}

// Starts each test with a current vault that has a note, nested folders, two dot folders, a binary
// file and an executable. `set_current_vault` must not write the registry, since several tests
// expect it to be still absent after a refused command.
class Switching : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    vault_ = root_ / "vault";
    put(vault_ / "Note.md", "---\nid: n1\n---\nbody\n");
    put(vault_ / "Sub" / "Deep" / "Inner.md", "inner");
    put(vault_ / ".tovalmere" / "meta.json", R"({"version":2})");
    put(vault_ / ".trash" / "Gone.md", "gone");
    // The length is given because the bytes contain a NUL: without it the string would end after 8
    // bytes instead of 10.
    put(vault_ / "attachments" / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    // The modes set below differ from the usual 0644 and 0755, so a copy that just took the
    // defaults would be noticed. `chmod` sets them exactly, whatever the umask is.
    put(vault_ / "script.sh", "#!/bin/sh\n");
    ::chmod((vault_ / "script.sh").c_str(), 0751);
    ::chmod((vault_ / "Note.md").c_str(), 0640);
    ::chmod((vault_ / "Sub").c_str(), 0750);
    vault::set_current_vault(vault_);
  }
  std::string registry_bytes() { return fs::exists(app_dir() / "vaults.json") ? slurp(app_dir() / "vaults.json") : "<none>"; }
  fs::path vault_;
};

TEST_F(Switching, MoveIntoAnEmptyFolderCopiesEverythingWithItsModes) {
  // Neither `new` nor `place` exists yet, so the move has to create both levels.
  const fs::path target = root_ / "new" / "place";
  auto moved = vault::set_vault_folder(target.native(), ignore_changes);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, target.native());
  // Three checks complete each other: `diff` for names and contents, `modes_of` for permissions,
  // and the picture's size for bytes after a NUL.
  Shell d = diff_trees(vault_, target);
  EXPECT_EQ(d.status, 0) << d.out;
  EXPECT_EQ(modes_of(vault_), modes_of(target));
  EXPECT_EQ(slurp(target / "attachments" / "pic.png").size(), 10u);
  EXPECT_EQ(vault::peek_current_vault(), target);
  auto config = vault::read_vaults_config();
  EXPECT_EQ(config.active, target.native());
  ASSERT_FALSE(config.recent.empty());
  EXPECT_EQ(config.recent.front().path, target.native());
  EXPECT_EQ(config.recent.front().name, "place");
  // The old folder keeps everything, and no temporary file is left in the new one.
  EXPECT_TRUE(fs::exists(vault_ / "Sub" / "Deep" / "Inner.md"));
  for (const auto& [rel, _] : stat_tree(target)) EXPECT_EQ(rel.find(".tmp"), std::string::npos) << rel;
}

// Each spelling leads to the vault that is already current. Comparing times and inodes proves that
// no file was rewritten in place or replaced, which a comparison of contents could not show.
TEST_F(Switching, TheSameFolderInAnySpellingCopiesNothing) {
  fs::create_directory_symlink(vault_, root_ / "link-to-vault");
  const auto before = stat_tree(vault_);
  for (const std::string& spelling :
       {vault_.native(), vault_.native() + "/.", vault_.native() + "/", (root_ / "link-to-vault").native(),
        vault_.native() + "/Sub/.."}) {
    auto moved = vault::set_vault_folder(spelling, ignore_changes);
    ASSERT_TRUE(moved) << spelling << ": " << moved.error();
    EXPECT_EQ(stat_tree(vault_), before) << spelling;
    // The registry keeps the path as it was given, not its resolved form.
    EXPECT_EQ(vault::read_vaults_config().active, spelling);
    // A successful call makes the given spelling the current vault. Setting it back lets every
    // round start from the plain path.
    vault::set_current_vault(vault_);
  }
}

TEST_F(Switching, OverlapsAndClashesAreRefusedBeforeAnythingIsCreated) {
  fs::create_directory_symlink(vault_, root_ / "link-to-vault");
  // `Own.md` exists only in the target and is no clash. `Note.md` is one, because its bytes differ
  // from the vault's.
  put(root_ / "full" / "Note.md", "other bytes");
  put(root_ / "full" / "Own.md", "kept");
  put(root_ / "meta" / ".tovalmere" / "meta.json", R"({"version":2,"world":"B"})");
  put(root_ / "kind" / "Sub", "a file where a folder is");
  fs::create_directories(root_ / "linkclash");
  // The link points nowhere, so a check that follows links would take the name for free. The entry
  // itself must count as the clash.
  fs::create_symlink("elsewhere", root_ / "linkclash" / "script.sh");
  // Each target is paired with the exact message. The spelling `./missing/..` has to be recognized
  // as `root_` although `missing` does not exist, and `link-to-vault/x` as a place inside the
  // vault although it is reached through a link.
  struct Case {
    fs::path target;
    std::string error;
  } cases[] = {
      {vault_ / "inside" / "deeper", "The new folder is inside the current vault."},
      {vault_ / "Sub", "The new folder is inside the current vault."},
      {root_ / "link-to-vault" / "x", "The new folder is inside the current vault."},
      {root_, "The current vault is inside the new folder."},
      {root_ / "." / "missing" / ".." , "The current vault is inside the new folder."},
      {root_ / "full", "The new folder already holds another file at Note.md"},
      {root_ / "meta", "The new folder already holds another file at .tovalmere/meta.json"},
      {root_ / "kind", "The new folder already holds another file at Sub"},
      {root_ / "linkclash", "The new folder already holds another file at script.sh"},
  };
  const auto vault_before = stat_tree(vault_);
  // The names directly under `root_` reveal a folder created too early, such as `missing`.
  const auto root_before = names_in(root_);
  for (const Case& c : cases) {
    std::map<std::string, std::string> target_before;
    // Some targets do not exist, and iterating over them would throw. Their map stays empty, and
    // the check after the call is skipped.
    if (fs::is_directory(c.target)) target_before = stat_tree(c.target);
    auto moved = vault::set_vault_folder(c.target.native(), ignore_changes);
    ASSERT_FALSE(moved) << c.target;
    EXPECT_EQ(moved.error(), c.error) << c.target;
    EXPECT_EQ(stat_tree(vault_), vault_before) << c.target;
    EXPECT_EQ(names_in(root_), root_before) << c.target;
    if (!target_before.empty()) {
      EXPECT_EQ(stat_tree(c.target), target_before) << c.target;
    }
    // A refused move must end before the registry is written and before the current vault changes.
    EXPECT_EQ(registry_bytes(), "<none>");
    EXPECT_EQ(vault::peek_current_vault(), vault_);
  }
}

// The target looks like a copy that stopped after its first file, and also holds a note of its
// own. The second run must accept the equal file, add the rest and leave the extra note alone.
TEST_F(Switching, ARepeatedMoveCompletesOneThatStoppedMidway) {
  const fs::path target = root_ / "half";
  put(target / "Note.md", slurp(vault_ / "Note.md"));
  put(target / "Sub" / "Deep" / "Other.md", "the new folder's own note");
  struct stat equal_before {};
  ::lstat((target / "Note.md").c_str(), &equal_before);
  auto moved = vault::set_vault_folder(target.native(), ignore_changes);
  ASSERT_TRUE(moved) << moved.error();
  Shell d = diff_trees(vault_, target);
  // This one line is the whole expected difference. Any missing or differing file would add
  // another.
  EXPECT_EQ(d.out, "Only in " + (target / "Sub" / "Deep").native() + ": Other.md\n");
  struct stat equal_after {};
  ::lstat((target / "Note.md").c_str(), &equal_after);
  EXPECT_EQ(equal_after.st_ino, equal_before.st_ino);  // skipped, not rewritten
}

TEST_F(Switching, LinksAreCopiedAsLinksAndSpecialFilesLeftOut) {
  // Following these links would be ruinous: `root` leads to the whole file system, `up` to the
  // folder that holds the vault and the target, and `loop` back into its own folder without end.
  fs::create_directory_symlink("/", vault_ / "root");
  fs::create_directory_symlink("..", vault_ / "up");
  fs::create_directory_symlink(".", vault_ / "Sub" / "loop");
  fs::create_symlink("Note.md", vault_ / "Alias.md");
  fs::create_symlink("nowhere", vault_ / "dangling");
  // Opening a pipe for reading waits until someone writes to it, so a copy that treated it as a
  // regular file would hang here.
  ASSERT_EQ(::mkfifo((vault_ / "pipe").c_str(), 0644), 0);
  const fs::path target = root_ / "copy";
  auto moved = vault::set_vault_folder(target.native(), ignore_changes);
  ASSERT_TRUE(moved) << moved.error();
  Shell d = diff_trees(vault_, target);
  EXPECT_EQ(d.out, "Only in " + vault_.native() + ": pipe\n");
  // `symlink_status` looks at the entry itself, so a link left under this name would count too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "pipe")));
  for (const char* link : {"root", "up", "Sub/loop", "Alias.md", "dangling"}) {
    ASSERT_TRUE(fs::is_symlink(target / link)) << link;
    EXPECT_EQ(fs::read_symlink(target / link), fs::read_symlink(vault_ / link)) << link;
  }
}

TEST_F(Switching, FolderArgumentsMustBeAbsolute) {
  // A relative path that slipped through would be created in the working directory, so its names
  // are compared before and after.
  const auto cwd_before = names_in(fs::current_path());
  // The length 13 keeps the NUL inside the last string. System calls would stop at it and see
  // `/tmp/with`, which is why that folder is checked at the end.
  for (const std::string& bad : {std::string(""), std::string("relative/vault"), std::string("./x"),
                                 std::string("/tmp/with\0nul", 13)}) {
    for (auto command : {&vault::set_vault_folder, &vault::switch_vault}) {
      auto r = command(bad, ignore_changes);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "The vault folder must be an absolute path: " + bad);
    }
  }
  EXPECT_EQ(names_in(fs::current_path()), cwd_before);
  EXPECT_FALSE(fs::exists("/tmp/with"));
  EXPECT_EQ(registry_bytes(), "<none>");
}

TEST_F(Switching, AnUnwritableRegistryChangesNothing) {
  // With a regular file in the folder's place, each attempt to reach `vaults.json` below it fails
  // with ENOTDIR. This also holds for root, whom permission bits would not stop.
  put(app_dir(), "a file where the application-data folder must be");
  const std::string expected = std::error_code(ENOTDIR, std::generic_category()).message();
  for (auto command : {&vault::set_vault_folder, &vault::switch_vault}) {
    // Each command gets a target of its own, so the second does not meet a folder the first may
    // have created.
    const fs::path target = root_ / (command == &vault::switch_vault ? "switched" : "moved");
    auto r = command(target.native(), ignore_changes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), expected);
    EXPECT_EQ(vault::peek_current_vault(), vault_);
    EXPECT_EQ(slurp(app_dir()), "a file where the application-data folder must be");
  }
  auto removed = vault::remove_recent_vault(vault_.native());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), expected);
}

TEST_F(Switching, SwitchCreatesTheFolderAndRecordsIt) {
  const fs::path target = root_ / "fresh" / "vault B";
  auto r = vault::switch_vault(target.native(), ignore_changes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(names_in(target).empty());  // nothing copied
  EXPECT_EQ(vault::peek_current_vault(), target);
  auto config = vault::read_vaults_config();
  EXPECT_EQ(config.active, target.native());
  // The name shown is the last part of the path, spaces included.
  EXPECT_EQ(config.recent.front().name, "vault B");
  // Removing the active vault's entry leaves `active`.
  ASSERT_TRUE(vault::remove_recent_vault(target.native()));
  config = vault::read_vaults_config();
  EXPECT_EQ(config.active, target.native());
  for (const auto& e : config.recent) EXPECT_NE(e.path, target.native());
}

// Collects the watcher's batches; waits are bounded so a broken watcher fails.
struct Changes {
  // Guards `seen`, which the sink fills while the test thread reads it.
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> seen;
  // The sink keeps a bare pointer to this object, so the object must outlive any watcher that
  // holds the sink.
  vault::ChangeSink sink() {
    return [this](std::vector<std::string> paths) {
      std::lock_guard lock(m);
      seen.insert(paths.begin(), paths.end());
      cv.notify_all();
    };
  }
  // The condition is tested before the first wait, so a path reported earlier is found at once.
  // Returns false after 20 seconds without it.
  bool wait_for(const std::string& path) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 20s, [&] { return seen.count(path) > 0; });
  }
};

TEST_F(Switching, AfterASwitchTheWatcherReportsTheNewVaultOnly) {
  Changes changes;
  ASSERT_TRUE(vault::watch_vault(vault_, changes.sink()));
  put(vault_ / "Before.md", "x");
  // Proves that the old vault really was being watched. Without this, the absence of `OldVault.md`
  // below would show nothing.
  ASSERT_TRUE(changes.wait_for("Before.md"));
  const fs::path other = root_ / "other";
  ASSERT_TRUE(vault::switch_vault(other.native(), changes.sink()));
  put(vault_ / "OldVault.md", "x");
  put(other / "NewVault.md", "x");
  ASSERT_TRUE(changes.wait_for("NewVault.md"));
  // A change in the old vault would have come in the same window as the new one.
  put(other / "Later.md", "x");
  ASSERT_TRUE(changes.wait_for("Later.md"));
  std::lock_guard lock(changes.m);
  EXPECT_EQ(changes.seen.count("OldVault.md"), 0u);
  vault::stop_vault_watcher();
}

}  // namespace
}  // namespace vault_test
