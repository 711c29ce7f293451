/*
 * Checks the list of known vaults: its JSON form, the order and length of the recent list, and how
 * the current vault is chosen from it. The first tests work on values in memory only. The Registry
 * tests place files in a temporary home and config folder, ask for the current vault, and then
 * parse vaults.json again to see what was stored. The chosen vault is kept in memory after the
 * first call, so files must be in place before it. Folder lookups that depend on GLib's cache run
 * in a forked child, which answers through a pipe.
 */
#include <glib.h>
#include <sys/wait.h>

#include "fixture.h"
#include "vault/registry.h"

namespace vault_test {
namespace {

using vault::VaultsConfig;

TEST(VaultsJson, ExactBytes) {
  // The layout is fixed to the byte: two blanks of indent, null for no active vault, an empty list
  // on one line, no line feed at the end. Letters outside ASCII are written as they are, not
  // escaped.
  EXPECT_EQ(vault::format_vaults_config({}), "{\n  \"active\": null,\n  \"recent\": []\n}");
  VaultsConfig config;
  config.active = "/home/u/Ünïcode vault";
  config.recent = {{"/home/u/Ünïcode vault", "Ünïcode vault", 1700000000123}, {"/b", "b", 5}};
  EXPECT_EQ(vault::format_vaults_config(config),
            "{\n"
            "  \"active\": \"/home/u/Ünïcode vault\",\n"
            "  \"recent\": [\n"
            "    {\n"
            "      \"path\": \"/home/u/Ünïcode vault\",\n"
            "      \"name\": \"Ünïcode vault\",\n"
            "      \"lastOpened\": 1700000000123\n"
            "    },\n"
            "    {\n"
            "      \"path\": \"/b\",\n"
            "      \"name\": \"b\",\n"
            "      \"lastOpened\": 5\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(VaultsJson, ParsesAndRejectsDamage) {
  // The recent list is required, while active may be null or absent and unknown keys are ignored.
  // One bad entry makes the whole text unusable; it is not skipped.
  struct Case {
    const char* text;
    bool usable;
  } cases[] = {
      {R"({"active":"/v","recent":[{"path":"/v","name":"v","lastOpened":3}]})", true},
      {R"(  {"recent":[], "extra": 1}  )", true},
      {R"({"active":null,"recent":[]})", true},
      {R"({"active":"/v"})", false},                                              // no recent
      {R"({"active":"/v","recent":[{"path":"/v","name":"v"}]})", false},          // entry key missing
      {R"({"active":5,"recent":[]})", false},                                     // active of wrong type
      {R"({"recent":[{"path":"/v","name":"v","lastOpened":"3"}]})", false},       // lastOpened a text
      {R"({"recent":[{"path":"/v","name":"v","lastOpened":-1}]})", false},        // negative time
      {R"({"recent":[{"path":"/v","name":"v","lastOpened":1.5}]})", false},       // fraction
      {R"({"recent":[{"path":7,"name":"v","lastOpened":1}]})", false},            // path a number
      {R"({"recent":{}})", false},
      {R"([])", false},
      {R"({"recent":[]} x)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(vault::parse_vaults_config(c.text).has_value(), c.usable) << c.text;
  auto config = vault::parse_vaults_config(R"({"active":"/v","recent":[{"path":"/v","name":"v","lastOpened":3}]})");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active, "/v");
  ASSERT_EQ(config->recent.size(), 1u);
  EXPECT_EQ(config->recent[0].last_opened, 3u);
}

TEST(VaultDisplayName, Table) {
  // The name is the last real part of the path, so a closing slash or "." is passed over. A path
  // with no such part, or one ending in "..", is called "Vault". A byte that is not valid UTF-8
  // becomes the replacement character: \xff\x62 gives that character and "b".
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"/home/u/My Vault", "My Vault"}, {"/home/u/My Vault/", "My Vault"}, {"/a/b/.", "b"},
               {"/", "Vault"},                   {"", "Vault"},                     {"/a/..", "Vault"},
               {"rel", "rel"},                   {"/a/\xff\x62", "\xEF\xBF\xBD" "b"}};
  for (const Case& c : cases) EXPECT_EQ(vault::vault_display_name(c.path), c.name) << c.path;
}

TEST(RememberVault, NewestFirstStableAndCutToTen) {
  VaultsConfig config;
  for (int i = 0; i < 3; ++i) config.recent.push_back({"/tie" + std::to_string(i), "t", 100});
  // Placed between the ties, so moving it to the front shows whether the three entries with time
  // 100 keep their order.
  config.recent.insert(config.recent.begin() + 1, {"/old", "custom name", 50});
  vault::remember_vault(config, "/old", false);
  ASSERT_EQ(config.recent.size(), 4u);
  EXPECT_EQ(config.recent[0].path, "/old");
  EXPECT_EQ(config.recent[0].name, "custom name");  // flag off keeps the name
  EXPECT_GT(config.recent[0].last_opened, 1000u);
  EXPECT_EQ(config.recent[1].path, "/tie0");  // equal times keep their order
  EXPECT_EQ(config.recent[2].path, "/tie1");
  EXPECT_EQ(config.recent[3].path, "/tie2");

  // With the flag on, the name is taken from the path again, which replaces "custom name".
  vault::remember_vault(config, "/old", true);
  EXPECT_EQ(config.recent[0].name, "old");

  VaultsConfig many;
  for (int i = 0; i < 11; ++i) {
    vault::remember_vault(many, "/v" + std::to_string(i), false);
    // The entry just added is at the front, since the present time is far above these small
    // numbers. The eleventh round already drops /v0, the one with time 1000; adding /v11
    // afterwards drops /v1.
    many.recent.front().last_opened = 1000 + i;  // distinct times without sleeping
    std::stable_sort(many.recent.begin(), many.recent.end(),
                     [](auto& a, auto& b) { return a.last_opened > b.last_opened; });
  }
  vault::remember_vault(many, "/v11", false);
  ASSERT_EQ(many.recent.size(), 10u);
  EXPECT_EQ(many.recent[0].path, "/v11");
  EXPECT_EQ(many.recent[1].path, "/v10");
  EXPECT_EQ(many.recent[9].path, "/v2");  // /v0 and /v1 dropped
}

class Registry : public TempHome {};

TEST_F(Registry, FirstUseCreatesDefaultVaultAndWritesRegistry) {
  auto path = vault::current_vault_path();
  fs::path expected = home_ / "Documents" / "Tovalmere Notes";
  EXPECT_EQ(path, expected);
  EXPECT_TRUE(fs::is_directory(expected));
  auto config = vault::parse_vaults_config(slurp(app_dir() / "vaults.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active, expected.string());
  ASSERT_EQ(config->recent.size(), 1u);
  // The recent name comes from the last part of the default folder's path.
  EXPECT_EQ(config->recent[0].name, "Tovalmere Notes");
  // Later calls answer from the cell without reading the registry again.
  put(app_dir() / "vaults.json", R"({"active":"/elsewhere","recent":[]})");
  EXPECT_EQ(vault::current_vault_path(), expected);
  EXPECT_EQ(vault::get_vault_path(), expected.string());
}

TEST_F(Registry, DamagedRegistryFallsBackToOldPathFile) {
  fs::path chosen = root_ / "old vault";
  put(app_dir() / "vaults.json", "{not json");
  // The text in vaults.json cannot be parsed, so the path is taken from here, with the blanks and
  // the line end around it trimmed.
  put(app_dir() / "vault_path.txt", "  " + chosen.string() + " \r\n");
  EXPECT_EQ(vault::current_vault_path(), chosen);
  EXPECT_TRUE(fs::is_directory(chosen));  // a missing active folder is created
  auto config = vault::parse_vaults_config(slurp(app_dir() / "vaults.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active, chosen.string());
  ASSERT_EQ(config->recent.size(), 1u);
  EXPECT_EQ(config->recent[0].path, chosen.string());
  EXPECT_EQ(config->recent[0].name, "old vault");
  EXPECT_EQ(slurp(app_dir() / "vault_path.txt"), "  " + chosen.string() + " \r\n");  // only read
}

TEST_F(Registry, BlankActiveMeansDefault) {
  // An active path of blanks counts as no choice, but the recent list is still used: the default
  // vault goes in front of /x, whose time 9 is older.
  put(app_dir() / "vaults.json", R"({"active":"  \t","recent":[{"path":"/x","name":"x","lastOpened":9}]})");
  EXPECT_EQ(vault::current_vault_path(), home_ / "Documents" / "Tovalmere Notes");
  auto config = vault::parse_vaults_config(slurp(app_dir() / "vaults.json"));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->active, (home_ / "Documents" / "Tovalmere Notes").string());
  ASSERT_EQ(config->recent.size(), 2u);
  EXPECT_EQ(config->recent[1].path, "/x");
}

TEST_F(Registry, ActiveThatCannotBeCreatedIsStillCurrent) {
  put(root_ / "a file", "x");
  // Nothing can be created below a plain file. The choice still stands and is recorded, and the
  // default vault does not take its place.
  fs::path impossible = root_ / "a file" / "vault";
  put(app_dir() / "vaults.json", R"({"active":")" + impossible.string() + R"(","recent":[]})");
  EXPECT_EQ(vault::current_vault_path(), impossible);
  auto config = vault::parse_vaults_config(slurp(app_dir() / "vaults.json"));
  ASSERT_TRUE(config);
  ASSERT_EQ(config->recent.size(), 1u);
  EXPECT_EQ(config->recent[0].path, impossible.string());
}

TEST_F(Registry, UnwritableRegistryStillGivesAVault) {
  put(app_dir(), "a file where the folder should be");
  // The write reports its failure through the result, and choosing a vault below carries on
  // without a stored registry.
  EXPECT_FALSE(vault::write_vaults_config({}).has_value());
  EXPECT_EQ(vault::current_vault_path(), home_ / "Documents" / "Tovalmere Notes");
}

TEST_F(Registry, WriteKeepsNoTemporaryFiles) {
  VaultsConfig config;
  config.active = "/v";
  vault::remember_vault(config, "/v", false);
  ASSERT_TRUE(vault::write_vaults_config(config));
  // The second write has to replace a file that is already there, which the first did not.
  ASSERT_TRUE(vault::write_vaults_config(config));
  EXPECT_EQ(names_in(app_dir()), std::vector<std::string>{"vaults.json"});
  EXPECT_EQ(slurp(app_dir() / "vaults.json"), vault::format_vaults_config(config));
}

TEST_F(Registry, AppDataDirFollowsXdgThenHome) {
  EXPECT_EQ(vault::app_data_dir(), config_ / "tovalmere");
  ::setenv("XDG_CONFIG_HOME", "", 1);
  // A variable that is set but empty counts as unset, so the folder under HOME is used.
  EXPECT_EQ(vault::app_data_dir(), home_ / ".config" / "tovalmere");
}

TEST_F(Registry, DocumentsFolderFromUserDirs) {
  // GLib caches the special folders per process, so ask in a fresh child.
  put(config_ / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The child reloads the cache it inherited, so GLib reads the user-dirs.dirs written above. It
  // leaves through _exit, which skips exit handlers and the flushing of copied output buffers, and
  // it never reaches TearDown, which would delete the folders the parent still uses.
  pid_t pid = ::fork();
  if (pid == 0) {
    g_reload_user_special_dirs_cache();
    std::string got = vault::documents_dir().string();
    (void)!::write(fds[1], got.data(), got.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), (home_ / "Dokumente").string());
}

// The Downloads rule the export and the window's download handler share: GLib's special
// folder unless unset or the home folder itself, else $HOME/Downloads, none without a home.
TEST_F(Registry, DownloadsFolderFromUserDirsElseHome) {
  struct Case {
    const char* user_dirs;  // nullptr: no user-dirs.dirs
    bool home_set;
    std::string expected;   // "" : no folder
  };
  // In the second row the download folder is the home folder itself, and in the third only the
  // documents folder is set, so both fall back to $HOME/Downloads.
  const std::vector<Case> cases = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n", true, (home_ / "Telechargements").string()},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", true, (home_ / "Downloads").string()},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", true, (home_ / "Downloads").string()},
      {nullptr, true, (home_ / "Downloads").string()},
      {nullptr, false, ""},
  };
  for (const Case& c : cases) {
    // Clears the file of the row before, which would otherwise decide the rows that have none.
    fs::remove(config_ / "user-dirs.dirs");
    if (c.user_dirs) put(config_ / "user-dirs.dirs", c.user_dirs);
    // GLib caches the special folders per process, so ask in a fresh child.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      // Done only in the child, so HOME stays set in the parent for TempHome and any later row.
      if (!c.home_set) ::unsetenv("HOME");
      g_reload_user_special_dirs_cache();
      auto dir = vault::downloads_dir();
      std::string got = dir ? dir->string() : "";
      (void)!::write(fds[1], got.data(), got.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    char buf[4096];
    // With no folder the child sends no bytes. The parent has closed its own write end, so the
    // read then ends with 0 when the child exits, rather than waiting forever.
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // A failed read counts as an empty answer, because a negative count cannot be used as a
    // length.
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n < 0 ? 0 : n)), c.expected)
        << (c.user_dirs ? c.user_dirs : "no user-dirs") << (c.home_set ? "" : ", no HOME");
  }
}

TEST_F(Registry, SameVaultPath) {
  fs::path real = root_ / "Real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, root_ / "link");
  // This needs a file system that tells case apart; otherwise it would be the same folder as Real.
  fs::create_directories(root_ / "real");  // another folder that differs only in case
  // Folders that exist are compared by where they lead, so a link or a detour through ".." still
  // names the same vault.
  EXPECT_TRUE(vault::same_vault_path(real, root_ / "link"));
  EXPECT_TRUE(vault::same_vault_path(real, root_ / "Real" / ".." / "Real"));
  EXPECT_FALSE(vault::same_vault_path(real, root_ / "real"));
  // Neither path exists, so the spelling has to decide: backslashes count as slashes, and doubled
  // or closing ones do not matter. Case and the leading slash do, as the next two checks show.
  EXPECT_TRUE(vault::same_vault_path("/no/such//vault/", "\\no\\such\\vault"));
  EXPECT_FALSE(vault::same_vault_path("/no/such/vault", "/no/such/Vault"));
  EXPECT_FALSE(vault::same_vault_path("/no/such/vault", "no/such/vault"));
}

}  // namespace
}  // namespace vault_test
