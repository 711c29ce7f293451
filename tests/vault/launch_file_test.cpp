/*
 * Checks how a note path given on the command line decides which vault is opened and which file is
 * shown in it. The tests build a small folder tree under the temporary root, pass one argument
 * through detect, then read back the current vault and the pending launch file. Both are held
 * outside the test objects, so the base fixture clears them before and after each test. Where the
 * registry matters, vaults.json is read back from disk and parsed, so the written bytes are
 * covered too.
 */
#include "fixture.h"
#include "vault/launch_file.h"

namespace vault_test {
namespace {

class LaunchFile : public TempHome {
 protected:
  void detect(const std::string& arg) {
    std::string program = "tovalmere";
    // The argument vector has the shape main gets: two entries and a closing nullptr that the
    // count of 2 leaves out. The const_cast only fits the pointer type.
    char* argv[] = {program.data(), const_cast<char*>(arg.c_str()), nullptr};
    vault::detect_launch_file(2, argv);
  }
  std::optional<vault::VaultsConfig> registry() { return vault::parse_vaults_config(slurp(app_dir() / "vaults.json")); }
  void mark_vault(const fs::path& folder) { put(folder / ".tovalmere" / "meta.json", "{}"); }
};

TEST_F(LaunchFile, FindsTheMarkedVaultAboveTheFile) {
  fs::path vault = root_ / "VAULT";
  mark_vault(vault);
  put(vault / "Sub" / "Note.MD", "x");
  detect((vault / "Sub" / "Note.MD").string());
  EXPECT_EQ(vault::peek_current_vault(), vault);
  EXPECT_EQ(vault::take_launch_file(), "Sub/Note.MD");
  // Taking the launch file empties it, so a second take gives nothing.
  EXPECT_EQ(vault::take_launch_file(), std::nullopt);
  auto config = registry();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active, vault.string());
  ASSERT_FALSE(config->recent.empty());
  EXPECT_EQ(config->recent[0].path, vault.string());
  EXPECT_EQ(config->recent[0].name, "VAULT");
}

TEST_F(LaunchFile, WithoutAMarkTheFilesFolderIsTheVault) {
  fs::path notes = root_ / "Notes";
  put(notes / "a.md", "x");
  detect((notes / "a.md").string());
  EXPECT_EQ(vault::peek_current_vault(), notes);
  EXPECT_EQ(vault::take_launch_file(), "a.md");
}

TEST_F(LaunchFile, SearchesSevenFoldersUpButNotEight) {
  // The file's folder plus seven above it: eight folders in all.
  fs::path top = root_ / "top";
  fs::path seven = top / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "8";
  put(seven / "n.md", "x");
  mark_vault(top / "1");  // seven folders above the file's folder
  detect((seven / "n.md").string());
  EXPECT_EQ(vault::peek_current_vault(), top / "1");
  EXPECT_EQ(vault::take_launch_file(), "2/3/4/5/6/7/8/n.md");

  // The first half left a current vault and a mark in top/1. Both must go, or the second search
  // would stop at top/1 again and never show the limit.
  vault::reset_current_vault_for_testing();
  fs::remove_all(top / "1" / ".tovalmere");
  mark_vault(top);  // eight folders above: not found
  detect((seven / "n.md").string());
  EXPECT_EQ(vault::peek_current_vault(), seven);
  EXPECT_EQ(vault::take_launch_file(), "n.md");
}

TEST_F(LaunchFile, RelativeArgumentIsMadeAbsolute) {
  fs::path vault = root_ / "rel";
  mark_vault(vault);
  put(vault / "Sub" / "x.Md", "x");
  fs::path old_cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after detect,
  // before any check.
  fs::current_path(vault / "Sub");
  detect("./../Sub/./x.Md");
  fs::current_path(old_cwd);
  EXPECT_EQ(vault::peek_current_vault(), vault);
  EXPECT_EQ(vault::take_launch_file(), "Sub/x.Md");
  EXPECT_EQ(registry()->active, vault.string());
}

TEST_F(LaunchFile, UnsuitableArgumentsChangeNothing) {
  put(root_ / "n.txt", "x");
  put(root_ / "n.markdown", "x");
  put(root_ / ".md", "x");
  // A missing file, two other extensions, a bare extension, an option and an empty text. No reset
  // is needed between rounds because no round may set anything.
  for (std::string arg : {(root_ / "missing.md").string(), (root_ / "n.txt").string(), (root_ / "n.markdown").string(),
                          (root_ / ".md").string(), std::string("--mcp"), std::string()}) {
    detect(arg);
    EXPECT_EQ(vault::peek_current_vault(), std::nullopt) << arg;
    EXPECT_EQ(vault::take_launch_file(), std::nullopt) << arg;
  }
  EXPECT_FALSE(fs::exists(app_dir() / "vaults.json"));
  std::string program = "tovalmere";
  char* argv[] = {program.data(), nullptr};
  vault::detect_launch_file(1, argv);
  EXPECT_EQ(vault::peek_current_vault(), std::nullopt);
}

TEST_F(LaunchFile, KnownVaultKeepsItsNameAndMovesToTheFront) {
  fs::path vault = root_ / "Known";
  put(vault / "k.md", "x");
  vault::VaultsConfig config;
  // This time lies 100 seconds ahead, so the entry stays newer than the one detect stamps with the
  // present time.
  config.recent.push_back({"/newer", "newer", vault::now_millis() + 100000});
  config.recent.push_back({vault.string(), "My own name", 1});
  // Two entries plus these eight make ten, so opening a known vault must neither add an eleventh
  // nor push one out.
  for (int i = 0; i < 8; ++i) config.recent.push_back({"/v" + std::to_string(i), "v", 0});
  ASSERT_TRUE(vault::write_vaults_config(config));
  detect((vault / "k.md").string());
  auto after = registry();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->recent.size(), 10u);
  EXPECT_EQ(after->recent[0].path, "/newer");  // a later time stays ahead
  EXPECT_EQ(after->recent[1].path, vault.string());
  EXPECT_EQ(after->recent[1].name, "My own name");
  EXPECT_GT(after->recent[1].last_opened, 1u);
}

TEST_F(LaunchFile, UnwritableRegistryStillOpensTheFile) {
  // A plain file at the app folder's path makes the registry write fail whatever the user's
  // permissions are.
  put(app_dir(), "a file where the folder should be");
  fs::path vault = root_ / "ro";
  put(vault / "r.md", "x");
  detect((vault / "r.md").string());
  EXPECT_EQ(vault::peek_current_vault(), vault);
  EXPECT_EQ(vault::take_launch_file(), "r.md");
}

}  // namespace
}  // namespace vault_test
