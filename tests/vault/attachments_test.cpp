// Deleting attachment files: only attachments/{one name}; links removed themselves.
#include "app/command_table.h"
#include "fixture.h"
#include "vault/attachments.h"

namespace vault_test {
namespace {

class Attachments : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    vault_ = root_ / "vault";
    outside_ = root_ / "outside";
    put(vault_ / "attachments" / "a.png", "a");
    put(vault_ / "Note.md", "n");
    put(outside_ / "secret.png", "secret");
  }
  fs::path vault_, outside_;
};

TEST_F(Attachments, RefusesEveryOtherPath) {
  put(vault_ / "attachments" / "sub" / "b.png", "b");
  put(vault_ / "attachments" / ".hidden", "h");
  fs::create_directory_symlink(outside_, vault_ / "attachments" / "outlink");
  for (const char* path : {"Note.md", "attachments", "attachments/", "attachments/sub/b.png", "attachments\\sub\\b.png",
                           "attachments/../Note.md", "attachments/.", "attachments/..", "attachments/.hidden",
                           "../outside/secret.png", "/etc/passwd", "attachments/outlink/secret.png",
                           "Attachments/a.png", "x/attachments/a.png", "attachmentsX/a.png"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vault::delete_attachment(vault_, path).error(), std::string("Invalid path: ") + path);
  }
  EXPECT_EQ(slurp(vault_ / "attachments" / "sub" / "b.png"), "b");
  EXPECT_EQ(slurp(vault_ / "attachments" / ".hidden"), "h");
  EXPECT_EQ(slurp(vault_ / "Note.md"), "n");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
}

TEST_F(Attachments, DeletesOneFileAndNoFolder) {
  ASSERT_TRUE(vault::delete_attachment(vault_, "attachments/a.png"));
  EXPECT_FALSE(fs::exists(vault_ / "attachments" / "a.png"));
  EXPECT_TRUE(vault::delete_attachment(vault_, "attachments/a.png"));  // gone: no error
  put(vault_ / "attachments" / "b.png", "b");
  ASSERT_TRUE(vault::delete_attachment(vault_, "attachments\\b.png"));
  EXPECT_FALSE(fs::exists(vault_ / "attachments" / "b.png"));
  put(vault_ / "attachments" / "dir.png" / "keep", "k");
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/dir.png").error(), "Is a directory");
  EXPECT_EQ(slurp(vault_ / "attachments" / "dir.png" / "keep"), "k");
}

TEST_F(Attachments, FinalLinkIsRemovedNotFollowed) {
  put(vault_ / "kept.png", "kept");
  fs::create_symlink(vault_ / "kept.png", vault_ / "attachments" / "inside.png");
  fs::create_symlink(outside_ / "secret.png", vault_ / "attachments" / "leak.png");
  ASSERT_TRUE(vault::delete_attachment(vault_, "attachments/inside.png"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault_ / "attachments" / "inside.png")));
  EXPECT_EQ(slurp(vault_ / "kept.png"), "kept");
  // A link leading out of the vault is refused and both stay.
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/leak.png").error(), "Invalid path: attachments/leak.png");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
  // The folder itself a link out of the vault: refused.
  fs::remove_all(vault_ / "attachments");
  fs::create_directory_symlink(outside_, vault_ / "attachments");
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/secret.png").error(), "Invalid path: attachments/secret.png");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
}

TEST_F(Attachments, ThroughTheCommandTable) {
  vault::set_current_vault(vault_);
  const app::Command* command = app::find_command("delete_attachment");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->runs, app::Runs::Plain);
  std::optional<app::Reply> reply;
  app::invoke_handler_entry(std::string_view("delete_attachment"), std::string_view(R"({"relPath":"attachments/a.png"})"),
                            [&](app::Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->text, "null");
  EXPECT_FALSE(fs::exists(vault_ / "attachments" / "a.png"));
  app::invoke_handler_entry(std::string_view("delete_attachment"), std::string_view(R"({"relPath":"Note.md"})"), [&](app::Reply r) { reply = std::move(r); });
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "Invalid path: Note.md");
}

}  // namespace
}  // namespace vault_test
