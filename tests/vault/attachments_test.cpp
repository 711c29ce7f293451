// Attachment files: writing (confined, atomic, bounded), reading back as a data URL, and
// deleting only attachments/{one name} with links removed themselves.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "app/command_table.h"
#include "fixture.h"
#include "vault/attachments.h"
#include "base/base64.h"

#include <string_view>

namespace vault_test {
namespace {

// Sets up a vault with one attachment and one note, and beside it a folder outside the vault whose
// secret.png must survive each test that aims at it.
class Attachments : public TempHome {
 protected:
  void SetUp() override {
    // The base class goes first, as root_ is needed for the paths below.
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
  // These targets really exist, so a refusal below comes from the rule on paths and not from a
  // file that is absent.
  put(vault_ / "attachments" / "sub" / "b.png", "b");
  put(vault_ / "attachments" / ".hidden", "h");
  fs::create_directory_symlink(outside_, vault_ / "attachments" / "outlink");
  // The accepted form is the exact folder name, one separator and one visible name.
  // "attachmentsX/a.png" would pass a bare prefix test, and "Attachments/a.png" a comparison that
  // ignores case. A backslash counts as a separator, so "attachments\sub\b.png" is two levels
  // deep.
  for (const char* path : {"Note.md", "attachments", "attachments/", "attachments/sub/b.png", "attachments\\sub\\b.png",
                           "attachments/../Note.md", "attachments/.", "attachments/..", "attachments/.hidden",
                           "../outside/secret.png", "/etc/passwd", "attachments/outlink/secret.png",
                           "Attachments/a.png", "x/attachments/a.png", "attachmentsX/a.png"}) {
    SCOPED_TRACE(path);
    // The error repeats the path exactly as the caller gave it, backslashes included.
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
  // With the backslash read as a separator this is the same as attachments/b.png, one level down,
  // and is accepted.
  ASSERT_TRUE(vault::delete_attachment(vault_, "attachments\\b.png"));
  EXPECT_FALSE(fs::exists(vault_ / "attachments" / "b.png"));
  // The path has the right form, so the refusal comes from the file system with its own wording,
  // not as "Invalid path".
  put(vault_ / "attachments" / "dir.png" / "keep", "k");
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/dir.png").error(), "Is a directory");
  EXPECT_EQ(slurp(vault_ / "attachments" / "dir.png" / "keep"), "k");
}

TEST_F(Attachments, FinalLinkIsRemovedNotFollowed) {
  put(vault_ / "kept.png", "kept");
  fs::create_symlink(vault_ / "kept.png", vault_ / "attachments" / "inside.png");
  fs::create_symlink(outside_ / "secret.png", vault_ / "attachments" / "leak.png");
  ASSERT_TRUE(vault::delete_attachment(vault_, "attachments/inside.png"));
  // symlink_status looks at the link itself, where a plain exists() would follow it and answer for
  // the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault_ / "attachments" / "inside.png")));
  EXPECT_EQ(slurp(vault_ / "kept.png"), "kept");
  // A link leading out of the vault is refused and both stay.
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/leak.png").error(), "Invalid path: attachments/leak.png");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
  // The folder itself a link out of the vault: refused.
  fs::remove_all(vault_ / "attachments");
  // The path now has the right form but resolves outside the vault, so checking its text alone
  // would let it through.
  fs::create_directory_symlink(outside_, vault_ / "attachments");
  EXPECT_EQ(vault::delete_attachment(vault_, "attachments/secret.png").error(), "Invalid path: attachments/secret.png");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
}

TEST_F(Attachments, ThroughTheCommandTable) {
  // The command takes its vault from this process-wide setting; its arguments carry a relative
  // path and nothing else.
  vault::set_current_vault(vault_);
  const app::Command* command = app::find_command("delete_attachment");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->runs, app::Runs::Plain);
  std::optional<app::Reply> reply;
  app::invoke_handler_entry(std::string_view("delete_attachment"), std::string_view(R"({"relPath":"attachments/a.png"})"),
                            [&](app::Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply && reply->ok);
  // A success carries JSON, here null for no value, while a failure below carries the bare
  // message.
  EXPECT_EQ(reply->text, "null");
  EXPECT_FALSE(fs::exists(vault_ / "attachments" / "a.png"));
  app::invoke_handler_entry(std::string_view("delete_attachment"), std::string_view(R"({"relPath":"Note.md"})"), [&](app::Reply r) { reply = std::move(r); });
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "Invalid path: Note.md");
}

// Encodings from Python's base64.b64encode.
struct Encoded {
  // A string with its own length, because some rows contain zero bytes that would end a C string.
  std::string bytes;
  const char* text;
};

// The rows cover each padding length: one spare byte gives "==", two give "=", none gives no
// padding. For "f", 0x66 splits into 011001 and 10 filled up to 100000, which are 25 and 32, so
// 'Z' and 'g'. The five-byte row brings in '/' and '+', and the 64-byte row runs over many groups:
// 21 full ones and one byte over, 88 characters.
const Encoded kEncoded[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foobar", "Zm9vYmFy"},
    {std::string("\x00\xff\xfe\x01\x80", 5), "AP/+AYA="},
    {std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\t\n\x0b\x0c\r\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a"
                 "\x1b\x1c\x1d\x1e\x1f !\"#$%&'()*+,-./0123456789:;<=>?",
                 64),
     "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw=="},
};

TEST_F(Attachments, WritesTheSameBytesFromDataUrlAndBareText) {
  int i = 0;
  for (const Encoded& e : kEncoded) {
    SCOPED_TRACE(e.text);
    // i goes up in the second declarator, after the first has used it, so both names of a row
    // share one number: b0.bin and u0.png.
    std::string bare = "b" + std::to_string(i) + ".bin", url = "u" + std::to_string(i++) + ".png";
    ASSERT_EQ(vault::write_attachment(vault_, bare, e.text).value(), "attachments/" + bare);
    // The part up to the comma is dropped before decoding. Its type is not stored: the read below
    // answers with the type passed to it, audio/wav, whatever the file is called.
    ASSERT_EQ(vault::write_attachment(vault_, url, std::string("data:image/png;base64,") + e.text).value(),
              "attachments/" + url);
    EXPECT_EQ(slurp(vault_ / "attachments" / bare), e.bytes);
    EXPECT_EQ(slurp(vault_ / "attachments" / url), e.bytes);
    // And back, as the page loads it.
    EXPECT_EQ(vault::read_attachment_as_data_url(vault_, "attachments/" + bare, "audio/wav").value(),
              std::string("data:audio/wav;base64,") + e.text);
  }
  // Replacing keeps one file and leaves no temporary one beside it.
  ASSERT_TRUE(vault::write_attachment(vault_, "a.png", "Zm9v"));
  EXPECT_EQ(slurp(vault_ / "attachments" / "a.png"), "foo");
}

TEST_F(Attachments, CreatesTheFolderWhenMissing) {
  fs::remove_all(vault_ / "attachments");
  ASSERT_EQ(vault::write_attachment(vault_, "n.png", "Zm8=").value(), "attachments/n.png");
  // n.png alone in the listing also shows that no temporary file stayed behind.
  EXPECT_EQ(names_in(vault_ / "attachments"), std::vector<std::string>{"n.png"});
  // A file where the folder should be: the write fails, the file stays.
  fs::remove_all(vault_ / "attachments");
  put(vault_ / "attachments", "plain");
  auto r = vault::write_attachment(vault_, "n.png", "Zm8=");
  ASSERT_FALSE(r);
  // Only the start is compared, which leaves the system's reason open.
  EXPECT_TRUE(r.error().starts_with("Failed to write attachment: ")) << r.error();
  EXPECT_EQ(slurp(vault_ / "attachments"), "plain");
}

TEST_F(Attachments, BadTextWritesNothing) {
  // The length is judged before the characters, so "Zm9v" with a newline fails on its length of 5.
  // Offsets count from the start of the base64 text: '@' after a data URL header is at 0. Stray
  // bits are those the padding leaves unused: in "Zh==", 'h' is 33, 100001, and its last four
  // bits, 0001, should be zero. The text is a std::string because the last row holds a zero byte.
  struct Case {
    std::string text, error;
  } cases[] = {
      {"Zm9", "length 3 is not a multiple of 4"},
      {"Zm9v\n", "length 5 is not a multiple of 4"},
      {"Zm9vYm F", "invalid character byte 0x20 at offset 6"},
      {"Zm9v!mFy", "invalid character '!' at offset 4"},
      {"Zm-_", "invalid character '-' at offset 2"},
      {"Zg==Zg==", "padding at offset 2 before the end"},
      {"Z===", "padding at offset 1 before the end"},
      {"====", "padding at offset 0 before the end"},
      {"Zh==", "stray bits at offset 1"},
      {"Zm9=", "stray bits at offset 2"},
      {"data:image/png;base64,@@@@", "invalid character '@' at offset 0"},
      {std::string("Zm\0v", 4), "invalid character byte 0x00 at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vault::write_attachment(vault_, "bad.png", c.text).error(), "Bad base64 data: " + c.error);
  }
  // bad.png is absent, so a decoding error leaves not even an empty file.
  EXPECT_EQ(names_in(vault_ / "attachments"), std::vector<std::string>{"a.png"});
}

TEST_F(Attachments, WriteRefusesEveryNameButOne) {
  put(vault_ / "attachments" / "sub" / "keep", "k");
  // This link stays inside the vault and is refused all the same. Deleting such a link removes the
  // link, but writing through it would change Note.md.
  fs::create_symlink(vault_ / "Note.md", vault_ / "attachments" / "planted.png");
  fs::create_symlink(outside_ / "secret.png", vault_ / "attachments" / "leak.png");
  // The last name has an explicit length of 7 so that the zero byte and what follows it reach the
  // check. Cut off at the zero it would be the acceptable name "a".
  const std::vector<std::string> names = {"../x.png", "..\\x.png", "a/b.png",     "a\\b.png", ".x",
                                          "..",       ".",         "",            "sub/keep", "/etc/x.png",
                                          "planted.png", "leak.png", std::string("a\0b.png", 7)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(vault::write_attachment(vault_, name, "Zm9v").error(), "Invalid path: " + name);
  }
  EXPECT_EQ(slurp(vault_ / "Note.md"), "n");
  EXPECT_EQ(slurp(outside_ / "secret.png"), "secret");
  // The "../x.png" names would have landed here, beside the attachments folder.
  EXPECT_EQ(names_in(vault_), (std::vector<std::string>{"Note.md", "attachments"}));
  EXPECT_EQ(names_in(outside_), std::vector<std::string>{"secret.png"});
  // A folder under the name is not replaced.
  EXPECT_TRUE(vault::write_attachment(vault_, "sub", "Zm9v").error().starts_with("Failed to write attachment: "));
  EXPECT_EQ(slurp(vault_ / "attachments" / "sub" / "keep"), "k");
  // The folder itself a link out of the vault: refused, nothing lands outside.
  fs::remove_all(vault_ / "attachments");
  fs::create_directory_symlink(outside_, vault_ / "attachments");
  EXPECT_EQ(vault::write_attachment(vault_, "n.png", "Zm9v").error(), "Invalid path: n.png");
  EXPECT_EQ(names_in(outside_), std::vector<std::string>{"secret.png"});
}

TEST_F(Attachments, WriteLimitIsJudgedBeforeDecoding) {
  // The limit itself is still accepted; one byte more, as in `over` below, is refused.
  const std::string limit(vault::kMaxAttachmentBytes, '\0');
  ASSERT_TRUE(vault::write_attachment(vault_, "max.bin", base::base64_encode(limit)));
  EXPECT_EQ(fs::file_size(vault_ / "attachments" / "max.bin"), vault::kMaxAttachmentBytes);
  std::string over = base::base64_encode(limit + "x");
  EXPECT_EQ(vault::write_attachment(vault_, "over.bin", over).error(), "Failed to write attachment: File too large");
  // Over the limit and not base64 at all: the size is judged first, nothing is decoded.
  std::string junk(over.size(), '!');
  // Had decoding come first, the error would be about the invalid character '!' at offset 0.
  EXPECT_EQ(vault::write_attachment(vault_, "over.bin", junk).error(), "Failed to write attachment: File too large");
  EXPECT_EQ(names_in(vault_ / "attachments"), (std::vector<std::string>{"a.png", "max.bin"}));
}

TEST_F(Attachments, CutWriteKeepsTheOldBytes) {
  put(vault_ / "attachments" / "a.png", "old");
  std::string big = base::base64_encode(std::string(64 * 1024, 'z'));
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Without this, the signal for passing the limit would kill the test process instead of letting
  // the write fail.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit cut = saved;
  // Only the soft limit is lowered, so the process may raise it again afterwards. Limit and
  // handler are put back right after the call, before an assertion can leave the test.
  cut.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  auto r = vault::write_attachment(vault_, "a.png", big);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r);
  // Here the wording is the system's text for the failed write; a refusal by attachment size reads
  // the same.
  EXPECT_EQ(r.error(), "Failed to write attachment: File too large");
  EXPECT_EQ(slurp(vault_ / "attachments" / "a.png"), "old");
  EXPECT_EQ(names_in(vault_ / "attachments"), std::vector<std::string>{"a.png"});
}

TEST_F(Attachments, ReadsOnlyRegularFilesInsideTheVault) {
  put(vault_ / "attachments" / "a.webp", std::string("RIFFwebp\x00\x01", 10));
  EXPECT_EQ(vault::read_attachment_as_data_url(vault_, "attachments/a.webp", "image/webp").value(),
            "data:image/webp;base64,UklGRndlYnAAAQ==");
  fs::create_directories(vault_ / "attachments" / "d");
  // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo((vault_ / "attachments" / "f").c_str(), 0600), 0);
  fs::create_symlink(outside_ / "secret.png", vault_ / "attachments" / "leak.png");
  {
    std::ofstream big(vault_ / "attachments" / "big.bin", std::ios::binary);
    // Seeking to the limit and writing one byte gives a size of the limit plus one without writing
    // the bytes before it. The enclosing block closes the stream, so the size is on disk before
    // the read.
    big.seekp(static_cast<std::streamoff>(vault::kMaxAttachmentBytes));
    big.put('x');
  }
  // Two kinds of error: a path that does not resolve to something inside the vault, which includes
  // a file that is absent, is "Invalid path"; one that resolves but cannot be read names the path
  // and the reason.
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"attachments/none.png", "Invalid path: attachments/none.png"},
      {"../outside/secret.png", "Invalid path: ../outside/secret.png"},
      {"attachments/leak.png", "Invalid path: attachments/leak.png"},
      {"/etc/passwd", "Invalid path: /etc/passwd"},
      {"attachments/d", "Failed to read attachment attachments/d: Is a directory"},
      {"attachments/f", "Failed to read attachment attachments/f: Not a regular file"},  // returns at once
      {"attachments/big.bin", "Failed to read attachment attachments/big.bin: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vault::read_attachment_as_data_url(vault_, c.path, "image/png").error(), c.error);
  }
}

TEST_F(Attachments, WriteAndReadThroughTheCommandTable) {
  vault::set_current_vault(vault_);
  std::optional<app::Reply> reply;
  auto run = [&](std::string_view name, std::string_view args) {
    // Clears the previous answer, so a command that never replies cannot pass on an old one.
    reply.reset();
    const app::Command* command = app::find_command(name);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->runs, app::Runs::Plain);
    app::invoke_handler_entry(name, args, [&](app::Reply r) { reply = std::move(r); });
    ASSERT_TRUE(reply);
  };
  run("write_attachment", R"({"filename":"id1.png","base64Data":"data:image/png;base64,Zm9vYmFy"})");
  EXPECT_TRUE(reply->ok);
  // A returned path arrives as a JSON string, quotes included; the error text at the end of the
  // test has none.
  EXPECT_EQ(reply->text, "\"attachments/id1.png\"");
  EXPECT_EQ(slurp(vault_ / "attachments" / "id1.png"), "foobar");
  run("read_attachment_as_data_url", R"({"relPath":"attachments/id1.png","mime":"image/png"})");
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->text, "\"data:image/png;base64,Zm9vYmFy\"");
  run("write_attachment", R"({"filename":"../x.png","base64Data":"Zm9v"})");
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->text, "Invalid path: ../x.png");
}

}  // namespace
}  // namespace vault_test
