/*
 * Exercises reading, writing, listing, moving and deleting notes by relative path inside a vault
 * folder. Each operation is given the vault and a path, which may use either slash, and the path
 * is resolved before the disk is touched; one that leads out is refused with "Invalid path" and
 * the caller's own spelling. Later failures carry the system's reason, in some cases after a
 * prefix naming the path. A link from the vault to an outside folder is present throughout, so the
 * tests also compare what lies outside after a refusal.
 */
#include "fixture.h"
#include "vault/file_commands.h"
#include "vault/paths.h"

namespace vault_test {
namespace {

using Names = std::vector<std::string>;

// vault/out links to the outside folder, so "out" appears in listings of the vault root even when
// a test has written nothing.
class VaultFiles : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    vault_ = root_ / "vault";
    outside_ = root_ / "outside";
    fs::create_directories(vault_);
    put(outside_ / "secret.md", "secret");
    fs::create_directory_symlink(outside_, vault_ / "out");
  }
  // Directory order is not specified, so listings are sorted, on a copy, before they are compared.
  Names sorted(Names v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  fs::path vault_, outside_;
};

// Paths that climb out, are absolute, or pass through a link that leads out.
const char* const kEscapes[] = {
    "../outside/secret.md", "/etc/passwd", "out/secret.md", "sub/../../outside/secret.md",
    "..\\outside\\secret.md", "out\\secret.md",
};

TEST_F(VaultFiles, ReadText) {
  // The carriage return has to come back as it was; line ends are not converted.
  put(vault_ / "Sub" / "n.md", "héllo\r\nworld");
  put(vault_ / "bad.md", "\xff\xfe");
  fs::create_directories(vault_ / "folder.md");
  EXPECT_EQ(vault::read_text(vault_, "Sub/n.md"), "héllo\r\nworld");
  EXPECT_EQ(vault::read_text(vault_, "Sub\\n.md"), "héllo\r\nworld");
  // An absent file fails while its path is resolved, so it reads as "Invalid path"; the two cases
  // below resolve and then fail in the read.
  EXPECT_EQ(vault::read_text(vault_, "nope.md").error(), "Invalid path: nope.md");
  EXPECT_EQ(vault::read_text(vault_, "bad.md").error(), "Failed to read bad.md: stream did not contain valid UTF-8");
  EXPECT_EQ(vault::read_text(vault_, "folder.md").error(), "Failed to read folder.md: Is a directory");
}

TEST_F(VaultFiles, EscapesAreRefusedAndTouchNothing) {
  for (const char* path : kEscapes) {
    SCOPED_TRACE(path);
    EXPECT_EQ(vault::read_text(vault_, path).error(), std::string("Invalid path: ") + path);
    EXPECT_EQ(vault::write_text(vault_, path, "pwned").error(), std::string("Invalid path: ") + path);
    EXPECT_EQ(vault::delete_path(vault_, path).error(), std::string("Invalid path: ") + path);
    // The extra "/x" asks for a new folder below the escape, so the refusal must also hold when
    // the last part does not exist yet.
    EXPECT_EQ(vault::mkdir_p(vault_, std::string(path) + "/x").error(), std::string("Invalid path: ") + path + "/x");
    EXPECT_FALSE(vault::path_exists(vault_, path));
    // a.md does not exist, and renaming an absent source normally does nothing. The error shows
    // that the target is judged all the same.
    EXPECT_EQ(vault::rename_path(vault_, "a.md", path).error(), std::string("Invalid path: ") + path);
  }
  EXPECT_EQ(slurp(outside_ / "secret.md"), "secret");
  EXPECT_EQ(names_in(outside_), Names{"secret.md"});
  // No "sub" either: refusing "sub/../../outside/secret.md" creates no folder on the way.
  EXPECT_EQ(names_in(vault_), Names{"out"});
}

TEST_F(VaultFiles, WriteTextCreatesFoldersAndReplaces) {
  ASSERT_TRUE(vault::write_text(vault_, "a/b/c/Note.md", "one"));
  EXPECT_EQ(slurp(vault_ / "a" / "b" / "c" / "Note.md"), "one");
  ASSERT_TRUE(vault::write_text(vault_, "a\\b\\Other.md", "two"));
  EXPECT_EQ(slurp(vault_ / "a" / "b" / "Other.md"), "two");
  ::chmod((vault_ / "a/b/Other.md").c_str(), 0600);
  ASSERT_TRUE(vault::write_text(vault_, "a/b/Other.md", "three"));
  EXPECT_EQ(slurp(vault_ / "a" / "b" / "Other.md"), "three");
  EXPECT_EQ(fs::status(vault_ / "a/b/Other.md").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The listing is exact, so a temporary file left by one of the writes would show up here.
  EXPECT_EQ(sorted(names_in(vault_ / "a" / "b")), (Names{"Other.md", "c"}));
  // A file where a folder is needed: the bare error.
  EXPECT_EQ(vault::write_text(vault_, "a/b/Other.md/x.md", "x").error(), "Not a directory");
  fs::create_directories(vault_ / "dir.md");
  // The write itself fails here and names the path; above, making the parent folder failed and
  // gave the bare system text.
  EXPECT_EQ(vault::write_text(vault_, "dir.md", "x").error(), "Failed to write dir.md: Is a directory");
}

TEST_F(VaultFiles, FinalLinks) {
  put(vault_ / "real.md", "real");
  fs::create_symlink(vault_ / "real.md", vault_ / "alias.md");
  // Writing through this link would create gone.md, so the write is refused rather than following
  // it.
  fs::create_symlink(vault_ / "gone.md", vault_ / "dangling.md");
  fs::create_symlink(outside_ / "secret.md", vault_ / "leak.md");
  fs::create_directory_symlink(vault_, vault_ / "self");

  ASSERT_TRUE(vault::write_text(vault_, "alias.md", "through the link"));
  EXPECT_TRUE(fs::is_symlink(vault_ / "alias.md"));
  EXPECT_EQ(slurp(vault_ / "real.md"), "through the link");

  EXPECT_EQ(vault::write_text(vault_, "dangling.md", "x").error(), "Invalid path: dangling.md");
  EXPECT_FALSE(fs::exists(vault_ / "gone.md"));
  EXPECT_EQ(vault::write_text(vault_, "leak.md", "x").error(), "Invalid path: leak.md");
  EXPECT_EQ(vault::read_text(vault_, "leak.md").error(), "Invalid path: leak.md");
  EXPECT_EQ(slurp(outside_ / "secret.md"), "secret");

  // Deleting a link removes only the link; a link to the vault itself is refused.
  EXPECT_EQ(vault::delete_path(vault_, "self").error(), "Invalid path: self");
  ASSERT_TRUE(vault::delete_path(vault_, "alias.md"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault_ / "alias.md")));
  EXPECT_EQ(slurp(vault_ / "real.md"), "through the link");
  // The link dangles until the next line creates sub. Deleting it must not go on into the folder,
  // or keep.md would be lost.
  fs::create_directory_symlink(vault_ / "sub", vault_ / "sublink");
  put(vault_ / "sub" / "keep.md", "keep");
  ASSERT_TRUE(vault::delete_path(vault_, "sublink"));
  EXPECT_EQ(slurp(vault_ / "sub" / "keep.md"), "keep");
}

TEST_F(VaultFiles, SpecialFilesNeverBlock) {
  // A pipe without a writer would hold up a plain open for ever, so the read must notice what it
  // is and return.
  ASSERT_EQ(::mkfifo((vault_ / "pipe.md").c_str(), 0600), 0);
  EXPECT_EQ(vault::read_text(vault_, "pipe.md").error(), "Failed to read pipe.md: Not a regular file");
  // Reading many files skips it without an error.
  EXPECT_TRUE(vault::read_many_text(vault_, {"pipe.md"}).empty());
}

TEST_F(VaultFiles, FolderLinkInsideTheVaultIsFollowed) {
  fs::create_directories(vault_ / "Real");
  fs::create_directory_symlink("Real", vault_ / "Alias");
  ASSERT_TRUE(vault::write_text(vault_, "Alias/n.md", "x"));
  EXPECT_EQ(slurp(vault_ / "Real" / "n.md"), "x");
  EXPECT_EQ(vault::read_text(vault_, "Alias\\n.md"), "x");
  EXPECT_TRUE(vault::path_exists(vault_, "Alias/n.md"));
}

TEST_F(VaultFiles, PathExists) {
  put(vault_ / "n.md", "x");
  fs::create_directories(vault_ / "sub");
  EXPECT_TRUE(vault::path_exists(vault_, "n.md"));
  EXPECT_TRUE(vault::path_exists(vault_, ""));
  EXPECT_TRUE(vault::path_exists(vault_, "sub/../n.md"));  // the existing mode allows ".." inside
  EXPECT_FALSE(vault::path_exists(vault_, "m.md"));
  // n.md exists, so a check that stopped at the zero byte would answer true. The whole string has
  // to be judged.
  EXPECT_FALSE(vault::path_exists(vault_, std::string("n.md\0/../../outside", 20)));
}

TEST_F(VaultFiles, ListDir) {
  put(vault_ / "f" / "a.md", "");
  fs::create_directories(vault_ / "f" / "sub");
  // This name is not valid UTF-8 and is left out of the listing; the other entries still come
  // back.
  put(vault_ / "f" / "bad\xff", "");
  EXPECT_EQ(sorted(vault::list_dir(vault_, "f").value()), (Names{"a.md", "sub"}));
  // An absent folder lists as empty, while a file in its place is an error.
  EXPECT_EQ(vault::list_dir(vault_, "missing").value(), Names{});
  EXPECT_EQ(vault::list_dir(vault_, "f/a.md").error(), "Not a directory");
  EXPECT_EQ(vault::list_dir(vault_, "../outside").error(), "Invalid path: ../outside");
}

TEST_F(VaultFiles, DeletePath) {
  put(vault_ / "d" / "e" / "n.md", "x");
  put(vault_ / "f.md", "x");
  // Deleting something that is not there counts as success, even when its folder is absent too.
  EXPECT_TRUE(vault::delete_path(vault_, "not/there.md"));
  ASSERT_TRUE(vault::delete_path(vault_, "f.md"));
  EXPECT_FALSE(fs::exists(vault_ / "f.md"));
  ASSERT_TRUE(vault::delete_path(vault_, "d"));
  EXPECT_FALSE(fs::exists(vault_ / "d"));
  // Each spelling stands for the vault itself or the file system root, "a/.." included although no
  // "a" exists. Letting one through would delete all the notes.
  for (const char* root : {"", ".", "./", "/", "\\", "a/.."})
    EXPECT_EQ(vault::delete_path(vault_, root).error(), std::string("Invalid path: ") + root) << root;
  EXPECT_TRUE(fs::exists(vault_));
}

TEST_F(VaultFiles, MkdirP) {
  ASSERT_TRUE(vault::mkdir_p(vault_, "x/y/z"));
  EXPECT_TRUE(fs::is_directory(vault_ / "x/y/z"));
  EXPECT_TRUE(vault::mkdir_p(vault_, "x/y"));
  put(vault_ / "file", "");
  // A folder already there is fine, as above, but a file under the name is an error.
  EXPECT_EQ(vault::mkdir_p(vault_, "file").error(), "File exists");
}

TEST_F(VaultFiles, NoteWalkSkipsAndIncludes) {
  // The ending matches in either case, while the folder name "attachments" is skipped at each
  // depth only in lowercase, so "Attachments/walked.md" is listed. Folders starting with a dot are
  // skipped; the files "attachments.md" and ".md" are not folders and stay in.
  for (const char* f : {"top.md", "Sub/Upper.MD", "Sub/mixed.Md", "Sub/deep/n.md", "attachments.md",
                        "Attachments/walked.md", "attachments/skipped.md", "Sub/attachments/skipped.md",
                        ".tovalmere/skipped.md", ".trash/skipped.md", ".hidden/skipped.md", "Sub/note.txt",
                        "Sub/note.markdown", ".md", "\xC3\x89T\xC3\x89.MD"})
    put(vault_ / f, "x");
  fs::create_directories(vault_ / "folder.md");  // a folder is walked, never listed
  auto notes = vault::list_markdown_files(vault_);
  EXPECT_EQ(sorted(notes), (Names{".md", "Attachments/walked.md", "Sub/Upper.MD", "Sub/deep/n.md", "Sub/mixed.Md",
                                  "attachments.md", "top.md", "\xC3\x89T\xC3\x89.MD"}));
  // Depth first: a folder's notes come right after the folder, before later entries.
  std::vector<long> in_sub;
  for (std::size_t i = 0; i < notes.size(); ++i)
    if (notes[i].starts_with("Sub/")) in_sub.push_back(static_cast<long>(i));
  ASSERT_EQ(in_sub.size(), 3u);
  // The three positions rise, so a distance of 2 means they are neighbours, as in 4, 5, 6.
  EXPECT_EQ(in_sub.back() - in_sub.front(), 2);
}

TEST_F(VaultFiles, NoteWalkFollowsLinksOnlyInsideAndEnds) {
  put(vault_ / "A" / "a.md", "x");
  put(vault_ / "B" / "b.md", "x");
  fs::create_directory_symlink(vault_, vault_ / "A" / "loop");       // back to the top
  fs::create_directory_symlink(vault_ / "A", vault_ / "B" / "toA");  // sideways
  fs::create_directory_symlink("/nonexistent", vault_ / "dangling");
  auto notes = vault::list_markdown_files(vault_);  // "out" leads outside and is not followed
  auto s = sorted(notes);
  EXPECT_EQ(std::count(s.begin(), s.end(), "B/b.md"), 1);
  // Two notes although links give each folder several names. If B is walked first, A is entered
  // through B/toA and not again under its own name; the link back to the top leads to a folder
  // already seen.
  EXPECT_EQ(s.size(), 2u);  // each folder once, whichever name reached it first
  // Only the ending is compared, since the note may appear as A/a.md or as B/toA/a.md, depending
  // on the order.
  EXPECT_TRUE(std::find_if(s.begin(), s.end(), [](auto& p) { return p.ends_with("a.md"); }) != s.end());
  for (auto& p : s) EXPECT_EQ(p.find("secret"), std::string::npos);
}

TEST_F(VaultFiles, TrashListing) {
  EXPECT_EQ(vault::list_trash_files(vault_), Names{});
  for (const char* f : {".trash/a.md", ".trash/B.MD", ".trash/c.txt", ".trash/sub/d.md"}) put(vault_ / f, "x");
  // Files directly in .trash count, again with the ending in either case; the subfolder is not
  // entered.
  EXPECT_EQ(sorted(vault::list_trash_files(vault_)), (Names{".trash/B.MD", ".trash/a.md"}));
  fs::remove_all(vault_ / ".trash");
  fs::create_directory_symlink(outside_, vault_ / ".trash");  // a trash that leads out is not read
  EXPECT_EQ(vault::list_trash_files(vault_), Names{});
}

TEST_F(VaultFiles, ReadManyTextSkipsWhatCannotBeRead) {
  put(vault_ / "a.md", "A");
  put(vault_ / "S" / "b.md", "B");
  put(vault_ / "bad.md", "\xff");
  auto got = vault::read_many_text(vault_, {"a.md", "../outside/secret.md", "missing.md", "bad.md", "S\\b.md", "a.md"});
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Answers keep the order of the request, its repeats and its spelling: "S\b.md" comes back with
  // the backslash, so a caller can match it to what it asked for.
  EXPECT_EQ(got, (Pairs{{"a.md", "A"}, {"S\\b.md", "B"}, {"a.md", "A"}}));
}

TEST_F(VaultFiles, RenamePath) {
  // A missing source does nothing at all, not even the target's folders.
  ASSERT_TRUE(vault::rename_path(vault_, "missing.md", "new/folder/x.md"));
  // The source is checked before the target's folders are made, so nothing is left behind for a
  // move that does not happen.
  EXPECT_FALSE(fs::exists(vault_ / "new"));

  put(vault_ / "a.md", "A");
  put(vault_ / "b.md", "B");
  ASSERT_TRUE(vault::rename_path(vault_, "a.md", "x\\y\\a.md"));
  EXPECT_EQ(slurp(vault_ / "x/y/a.md"), "A");
  EXPECT_FALSE(fs::exists(vault_ / "a.md"));
  ASSERT_TRUE(vault::rename_path(vault_, "b.md", "x/y/a.md"));  // replaces the file there
  EXPECT_EQ(slurp(vault_ / "x/y/a.md"), "B");
  ASSERT_TRUE(vault::rename_path(vault_, "x", "moved"));  // a folder with its contents
  EXPECT_EQ(slurp(vault_ / "moved/y/a.md"), "B");

  fs::create_symlink("moved/y/a.md", vault_ / "l.md");
  ASSERT_TRUE(vault::rename_path(vault_, "l.md", "l2.md"));
  // The link itself moves; following it would have moved the note it points to.
  EXPECT_TRUE(fs::is_symlink(vault_ / "l2.md"));

  // `from` is resolved first; the vault itself is never moved.
  EXPECT_EQ(vault::rename_path(vault_, "../x", "../y").error(), "Invalid path: ../x");
  EXPECT_EQ(vault::rename_path(vault_, "", "z").error(), "Invalid path: ");
  EXPECT_EQ(vault::rename_path(vault_, "moved", ".").error(), "Invalid path: .");
  put(vault_ / "c.md", "C");
  // A file cannot take the place of a folder. The failed move has to leave c.md where it was,
  // which the last check confirms.
  fs::create_directories(vault_ / "full" / "inner");
  auto failed = vault::rename_path(vault_, "c.md", "full");
  EXPECT_EQ(failed.error(), "Failed to rename c.md to full: Is a directory");
  EXPECT_EQ(slurp(vault_ / "c.md"), "C");
}

TEST_F(VaultFiles, ResolveModes) {
  put(vault_ / "Sub" / "n.md", "x");
  auto existing = vault::resolve_vault_path(vault_, "Sub/n.md", vault::PathMode::Existing);
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->target, vault_ / "Sub" / "n.md");
  // For a new path, Sub exists but "new" and "deeper.md" do not, and the result still names the
  // full target.
  auto fresh = vault::resolve_vault_path(vault_, "Sub/new/deeper.md", vault::PathMode::New);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->target, vault_ / "Sub" / "new" / "deeper.md");
  EXPECT_FALSE(vault::resolve_vault_path(vault_, "Sub/n.md", vault::PathMode::New)->is_vault_root);
  // The vault folder itself must exist, even for a new path.
  EXPECT_FALSE(vault::resolve_vault_path(root_ / "no-such-vault", "n.md", vault::PathMode::New));
  // New paths refuse ".." altogether, whereas path_exists accepts "sub/../n.md" because it stays
  // inside.
  EXPECT_FALSE(vault::resolve_vault_path(vault_, "Sub/../n.md", vault::PathMode::New));
}

}  // namespace
}  // namespace vault_test
