// The vault commands through the command table: argument keys, reply forms, current vault.
#include "app/command_table.h"
#include "fixture.h"

namespace vault_test {
namespace {

// Runs commands by name with JSON arguments against a fresh vault. The vault is set as the current
// one in SetUp, because the calls do not name it.
class VaultCommands : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    vault_ = root_ / "vault";
    fs::create_directories(vault_);
    vault::set_current_vault(vault_);
  }
  // Returns the reply of one command. The callback writes to a local variable, so it has to run
  // before the handler returns.
  app::Reply call(std::string_view name, std::string_view args) {
    std::optional<app::Reply> reply;
    app::invoke_handler_entry(name, args, [&](app::Reply r) { reply = std::move(r); });
    EXPECT_TRUE(reply) << name;  // plain commands reply before returning
    // A fatal assertion cannot be used in a function that returns a value, so a failed reply
    // stands in and the caller's own checks go on.
    return reply.value_or(app::Reply{false, "no reply"});
  }
  fs::path vault_;
};

TEST_F(VaultCommands, AllThirteenArePlainCommands) {
  for (const char* name : {"get_vault_path", "ensure_vault_ready", "read_text", "write_text", "path_exists",
                           "list_dir", "delete_path", "mkdir_p", "list_markdown_files", "list_trash_files",
                           "read_many_text", "rename_path", "take_launch_file"}) {
    const app::Command* command = app::find_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->runs, app::Runs::Plain) << name;
  }
}

TEST_F(VaultCommands, RoundTripThroughTheTable) {
  auto r = call("write_text", R"({"relPath":"Sub/N.md","contents":"---\nid: 1\n---\nhi \u00e9"})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "null");
  EXPECT_EQ(slurp(vault_ / "Sub" / "N.md"), "---\nid: 1\n---\nhi é");
  EXPECT_EQ(call("read_text", R"({"relPath":"Sub/N.md","force":true})").text, R"("---\nid: 1\n---\nhi é")");
  EXPECT_EQ(call("path_exists", R"({"relPath":"Sub/N.md"})").text, "true");
  EXPECT_EQ(call("list_markdown_files", "{}").text, R"(["Sub/N.md"])");
  EXPECT_EQ(call("list_dir", R"({"relPath":"Sub"})").text, R"(["N.md"])");
  // The answer is a list of pairs of path and text, and nope.md, which does not exist, is left
  // out.
  EXPECT_EQ(call("read_many_text", R"({"paths":["nope.md","Sub/N.md"]})").text, R"([["Sub/N.md","---\nid: 1\n---\nhi é"]])");
  ASSERT_TRUE(call("rename_path", R"({"from":"Sub/N.md","to":".trash/N.md"})").ok);
  EXPECT_EQ(call("list_trash_files", "{}").text, R"([".trash/N.md"])");
  ASSERT_TRUE(call("delete_path", R"({"relPath":".trash/N.md"})").ok);
  ASSERT_TRUE(call("mkdir_p", R"({"relPath":"M/N"})").ok);
  EXPECT_TRUE(fs::is_directory(vault_ / "M" / "N"));
  EXPECT_EQ(call("get_vault_path", "{}").text, "\"" + vault_.string() + "\"");
  EXPECT_EQ(call("ensure_vault_ready", "{}").text, "\"" + vault_.string() + "\"");
}

// A file written in parts holds exactly the bytes write_text would; a kept piece is named by
// its key alone, and a write naming an unknown piece writes nothing.
TEST_F(VaultCommands, WriteTextPartsReusesKeptPieces) {
  // The backslashes are meant for the JSON string this is spliced into; after decoding, the piece
  // reads [{"body":"café"}].
  const std::string list = R"([{\"body\":\"caf\u00e9\"}])";
  // parts and keys run in step. An empty key marks text used once, and "cmdtest-list" keeps the
  // middle part for later calls.
  auto r = call("write_text_parts", R"({"relPath":"N.md","parts":["---\nupdated: 1\n  {\"versions\":",")" + list +
                                        R"(","}\n---\nbody one"],"keys":["","cmdtest-list",""]})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(slurp(vault_ / "N.md"), "---\nupdated: 1\n  {\"versions\":[{\"body\":\"café\"}]}\n---\nbody one");
  // The reply is the BLAKE2b-256 of the file's bytes (as b2sum -l 256 gives it), and so is text_digest's.
  EXPECT_EQ(r.text, "\"b69f9fc43f17263ac56cfa3aa2e87846179e0e7f98adf08cb3ff2ec00f6b1c4a\"");
  EXPECT_EQ(r.text, call("text_digest", R"({"relPath":"N.md"})").text);
  // The middle part is empty this time and its key fills in the kept list, so the file still holds
  // the whole of it.
  r = call("write_text_parts", R"({"relPath":"N.md","parts":["---\nupdated: 2\n  {\"versions\":","","}\n---\nbody two"],"keys":["","cmdtest-list",""]})");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(slurp(vault_ / "N.md"), "---\nupdated: 2\n  {\"versions\":[{\"body\":\"café\"}]}\n---\nbody two");
  const std::string second = r.text;
  EXPECT_EQ(second, call("text_digest", R"({"relPath":"N.md"})").text);
  put(vault_ / "N.md", "changed by another program");
  // The digest follows the bytes on disk, so a change made by another program shows as a mismatch
  // with the last write's reply.
  EXPECT_NE(second, call("text_digest", R"({"relPath":"N.md"})").text);
  EXPECT_EQ(call("text_digest", R"({"relPath":"missing.md"})").text, "Invalid path: missing.md");
  // This key was never sent with text. The first part is usable, yet nothing of it may reach the
  // file.
  r = call("write_text_parts", R"({"relPath":"N.md","parts":["x",""],"keys":["","cmdtest-never-sent"]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Unknown text piece: cmdtest-never-sent");
  EXPECT_EQ(slurp(vault_ / "N.md"), "changed by another program");
  r = call("write_text_parts", R"({"relPath":"../out.md","parts":["x"],"keys":[""]})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid path: ../out.md");
}

TEST_F(VaultCommands, ErrorsReachThePageUnchanged) {
  auto r = call("read_text", R"({"relPath":"../x.md"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "Invalid path: ../x.md");
  r = call("read_text", "{}");
  EXPECT_EQ(r.text, "invalid args `relPath` for command `read_text`: command read_text missing required key relPath");
  // Without `contents` the command fails before it touches the disk; an absent key is not taken as
  // empty text.
  r = call("write_text", R"({"relPath":"a.md"})");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(vault_ / "a.md"));
  // A number where a string is needed is refused too.
  r = call("rename_path", R"({"from":"a.md","to":5})");
  EXPECT_FALSE(r.ok);
}

TEST_F(VaultCommands, TakeLaunchFileAnswersOnce) {
  vault::set_launch_file("Sub/Note.MD");
  // Taking the value also clears it, so a second call gets null.
  EXPECT_EQ(call("take_launch_file", "{}").text, R"("Sub/Note.MD")");
  EXPECT_EQ(call("take_launch_file", "{}").text, "null");
}

}  // namespace
}  // namespace vault_test
