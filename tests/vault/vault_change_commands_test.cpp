// The vault-changing commands through the command table: how each runs, argument keys, and
// the folder picker's answers as the page receives them.
#include <sys/resource.h>

#include <csignal>
#include <future>

#include "app/command_table.h"
#include "app/folder_picker.h"
#include "fixture.h"
#include "vault/watcher.h"

namespace vault_test {
namespace {

// Turns the callback reply into a blocking call. The promise is shared with the callback, so a
// reply that arrives after the 20 seconds still finds it alive although this function has
// returned.
app::Reply call(std::string_view name, std::string_view args) {
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app::invoke_handler_entry(name, args, [promise](app::Reply r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no reply"};
  return future.get();
}

TEST(VaultChangeCommands, RunAsTheirTableSays) {
  struct Case {
    const char* name;
    app::Runs runs;
  } cases[] = {{"set_vault_folder", app::Runs::Plain},   {"switch_vault", app::Runs::Plain},
               {"list_recent_vaults", app::Runs::Plain}, {"remove_recent_vault", app::Runs::Plain},
               {"pick_vault_folder", app::Runs::Task}};
  // `ASSERT_NE` leaves the test on an unknown name, before the null pointer would be read.
  for (const Case& c : cases) {
    const app::Command* command = app::find_command(c.name);
    ASSERT_NE(command, nullptr) << c.name;
    EXPECT_EQ(command->runs, c.runs) << c.name;
  }
}

TEST(VaultChangeCommands, ThePickersAnswerReachesThePage) {
  std::string asked_title;
  // Covers the three possible answers. No choice is a success with JSON `null`, a UTF-8 path comes
  // back as a JSON string with its characters unescaped, and a path with the lone byte 0xE9 is an
  // error, since JSON text must be valid Unicode.
  struct Case {
    std::optional<std::string> chosen;
    app::Reply reply;
  } cases[] = {
      {std::nullopt, {true, "null"}},
      {"/home/u/Notes ✓", {true, "\"/home/u/Notes ✓\""}},
      {std::string("/home/u/caf\xe9"), {false, "The chosen folder's path is not valid UTF-8 text."}},
  };
  for (const Case& c : cases) {
    // The picker refers to `c` and `asked_title` by reference. That works because `call` waits for
    // the reply and each round installs a new picker.
    app::set_folder_picker([&](std::string_view title) {
      asked_title = title;
      return c.chosen;
    });
    app::Reply r = call("pick_vault_folder", "{}");
    EXPECT_EQ(r.ok, c.reply.ok);
    EXPECT_EQ(r.text, c.reply.text);
    EXPECT_EQ(asked_title, "Choose a folder for your Tovalmere Notes vault");
  }
  // Takes away the last picker, whose references end with this test. With none installed, the
  // command answers as if nothing had been chosen.
  app::set_folder_picker(nullptr);
  EXPECT_EQ(call("pick_vault_folder", "{}").text, "null");
}

class VaultChangeThroughTable : public TempHome {};

TEST_F(VaultChangeThroughTable, ArgumentKeysAndReplies) {
  const fs::path a = root_ / "A", b = root_ / "B";
  fs::create_directories(a);
  vault::set_current_vault(a);
  // The pieces join to `{"path":"/some/B"}`. The path goes in without JSON escaping, so it must
  // not contain quotes or backslashes.
  auto r = call("switch_vault", R"({"path":")" + b.string() + R"("})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "\"" + b.string() + "\"");
  // The move takes its folder under `newPath`, while the switch uses `path`.
  r = call("set_vault_folder", R"({"newPath":")" + (root_ / "C").string() + R"("})");
  ASSERT_TRUE(r.ok) << r.text;
  r = call("list_recent_vaults", "{}");
  ASSERT_TRUE(r.ok);
  auto listed = base::json::parse(r.text);
  // Only B and C are listed, the latest first. A was made current directly, and that does not
  // record it.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["path"], (root_ / "C").string());
  EXPECT_EQ(listed[0]["name"], "C");
  EXPECT_TRUE(listed[0]["lastOpened"].is_number_unsigned());
  // Removing a path that was never recorded is not an error.
  EXPECT_EQ(call("remove_recent_vault", R"({"path":"/never/recorded"})").text, "null");
  EXPECT_EQ(call("switch_vault", "{}").text,
            "invalid args `path` for command `switch_vault`: command switch_vault missing required key path");
  vault::stop_vault_watcher();
}

// The registry's list as it is stored: each entry's keys in the file's order, not sorted.
TEST_F(VaultChangeThroughTable, RecentVaultsKeepTheStoredKeyOrder) {
  vault::set_current_vault(root_ / "A");
  ASSERT_TRUE(call("switch_vault", R"({"path":")" + (root_ / "B").string() + R"("})").ok);
  app::Reply r = call("list_recent_vaults", "{}");
  ASSERT_TRUE(r.ok) << r.text;
  // `ordered_json` keeps the keys in the order of the text, so the loop sees the order the page
  // would receive.
  auto listed = base::ordered_json::parse(r.text);
  ASSERT_FALSE(listed.empty());
  for (const auto& entry : listed) {
    std::vector<std::string> keys;
    for (const auto& item : entry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "lastOpened"})) << entry.dump();
  }
  // Checks the raw reply as well, so the result does not rest on the parser alone.
  EXPECT_EQ(r.text.find(R"([{"path":")"), 0u) << r.text;
  vault::stop_vault_watcher();
}

// A write that stops midway, as on a full disk, which root cannot bypass the way it bypasses
// permissions: the file-size limit cuts every write past `bytes` with EFBIG.
class FileSizeLimit {
 public:
  // The signal is ignored before the limit is lowered, because the default action of SIGXFSZ ends
  // the process and the write could then not return EFBIG. Only the soft limit changes: a process
  // without privileges could not raise a lowered hard limit again.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = saved_;
    cut.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &cut);
  }
  // Undone in reverse order, so no write can meet the low limit while the signal has its default
  // action again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = SIG_DFL;
};

TEST_F(VaultChangeThroughTable, ARegistryWriteThatFailsMidwayLeavesVaultsJsonAndTheVault) {
  const fs::path a = root_ / "A";
  // This note has 20 bytes and `meta.json` 13, both under the limit of 64 used below, so a move
  // can copy them.
  put(a / "Note.md", "---\nid: n1\n---\nbody\n");  // every vault file below the limit
  put(a / ".tovalmere" / "meta.json", R"({"version":2})");
  vault::set_current_vault(a);
  // Switching away and back leaves two entries in the registry, with A as the active vault.
  ASSERT_TRUE(call("switch_vault", R"({"path":")" + (root_ / "Earlier").string() + R"("})").ok);
  ASSERT_TRUE(call("switch_vault", R"({"path":")" + a.string() + R"("})").ok);
  const std::string registry = slurp(app_dir() / "vaults.json");
  // Keeps the registry far above 64 bytes, so that writing it anew is sure to be cut.
  ASSERT_GT(registry.size(), 200u);

  const std::string too_large = std::error_code(EFBIG, std::generic_category()).message();
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"switch_vault", R"({"path":")" + (root_ / "B").string() + R"("})"},
      {"set_vault_folder", R"({"newPath":")" + (root_ / "C").string() + R"("})"},
      {"remove_recent_vault", R"({"path":")" + a.string() + R"("})"},
  };
  for (const Case& c : cases) {
    // Starts as a success, so the check below can only pass on a reply that really reports
    // failure.
    app::Reply r{true, ""};
    {
      // The limit applies to the whole process. The inner block ends it before the checks read
      // files or print anything.
      FileSizeLimit limit(64);
      r = call(c.name, c.args);
    }
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.text, too_large) << c.name;
    EXPECT_EQ(slurp(app_dir() / "vaults.json"), registry) << c.name;
    EXPECT_EQ(names_in(app_dir()), std::vector<std::string>{"vaults.json"}) << c.name;  // no temporary file left
    EXPECT_EQ(vault::peek_current_vault(), a) << c.name;
    // Asks through the command table too, so the page's view and the library's are both shown to
    // be unchanged.
    auto current = call("get_vault_path", "{}");
    EXPECT_EQ(current.text, "\"" + a.string() + "\"") << c.name;
  }
  // The move's copy itself fit under the limit: only the registry refused it.
  EXPECT_EQ(slurp(root_ / "C" / "Note.md"), slurp(a / "Note.md"));
  // Without the limit the same commands work again.
  EXPECT_TRUE(call("switch_vault", cases[0].args).ok);
  // A changed registry shows that the write really went through this time.
  EXPECT_NE(slurp(app_dir() / "vaults.json"), registry);
  vault::stop_vault_watcher();
}

}  // namespace
}  // namespace vault_test
