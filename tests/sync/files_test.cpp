// The sync engine's file-level pieces: sync.json bytes, the scan and its notices, path rules,
// free paths, confined writes and the texts of conflict copies and trashed notes.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json.h"
#include "sync/local_index.h"
#include "sync/note_files.h"
#include "sync/sync_state.h"

namespace {

namespace fs = std::filesystem;
using namespace sync_core;

// Checks the sync engine's handling of files against real ones, in a temporary folder made anew
// for each test that uses the fixture. The state tests compare exact bytes and load them back. The
// scan tests lay out a vault, turn it into a LocalIndex and check its notices, ids and reuse of
// earlier readings; the same index type then decides which paths are free. The write and move
// tests look for effects outside the vault as well as inside. root_ holds the vault and whatever
// must stay outside it, so one removal clears both. Rules on plain text run without the fixture.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char t[] = "/tmp/tv-syncfiles-XXXXXX";
    root_ = ::mkdtemp(t);
    vault_ = root_ / "vault";
    fs::create_directories(vault_);
    // The code under test gets a vault path without links in it, even where /tmp is itself a link.
    vault_ = fs::canonical(vault_);
  }
  void TearDown() override { fs::remove_all(root_); }
  // Makes the parent folders and replaces an existing file. The stream is a temporary, so the text
  // is flushed and closed before put returns and a scan right after it sees all of it.
  void put(const std::string& rel, const std::string& text) {
    fs::create_directories((vault_ / rel).parent_path());
    std::ofstream(vault_ / rel, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, the same as an empty one, so tests that care about
  // the difference ask fs::exists.
  std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_, vault_;
};

TEST_F(Files, SyncStateBytes) {
  SyncState s;
  s.version = 7;
  s.device_id = "0123456789abcdef";
  s.cursor = 42;
  EXPECT_EQ(sync_state_json(s),
            "{\n  \"version\": 7,\n  \"device_id\": \"0123456789abcdef\",\n  \"cursor\": 42,\n  \"notes\": {}\n}");
  // Added in the order b, B but expected in the file as B, b: entries are sorted by the bytes of
  // their id. The paths would sort the other way ("Z.md" before "a/é.md"), so sorting by path
  // would fail the comparison.
  s.notes["b"] = {"B1", 2, "h2", "Z.md", true};
  s.notes["B"] = {"B0", 1, "h1", "a/é.md", false};
  ASSERT_TRUE(write_sync_state(s, vault_));
  EXPECT_EQ(get(vault_ / ".tovalmere/sync.json"),
            "{\n  \"version\": 7,\n  \"device_id\": \"0123456789abcdef\",\n  \"cursor\": 42,\n  \"notes\": {\n"
            "    \"B\": {\n      \"blob_id\": \"B0\",\n      \"rev\": 1,\n      \"hash\": \"h1\",\n"
            "      \"path\": \"a/é.md\",\n      \"deleted\": false\n    },\n"
            "    \"b\": {\n      \"blob_id\": \"B1\",\n      \"rev\": 2,\n      \"hash\": \"h2\",\n"
            "      \"path\": \"Z.md\",\n      \"deleted\": true\n    }\n  }\n}");
  EXPECT_FALSE(fs::exists(vault_ / ".tovalmere/sync.json.tmp"));
  auto back = load_sync_state(vault_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->version, 7);
  EXPECT_EQ(back->notes, s.notes);
}

// The file as written is read without a JSON document; it must read exactly as the general
// reader reads the same JSON laid out compactly (which never takes the short way).
TEST(SyncStateText, TheWrittenLayoutReadsAsTheGeneralReaderReadsIt) {
  // dump() without an indent puts everything on one line, so the parser gets the same values in a
  // layout the writer doesn't produce. Text that is not JSON already fails here.
  auto general = [](const std::string& text) -> base::Result<SyncState> {
    base::json j = base::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return base::fail("not JSON");
    return parse_sync_state(j.dump());
  };
  // Two failures count as equal whatever their messages say; the fields are compared only when
  // both readings succeeded.
  auto same = [](const base::Result<SyncState>& a, const base::Result<SyncState>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->version == b->version && a->device_id == b->device_id && a->cursor == b->cursor &&
           a->notes == b->notes;
  };
  // The values sit at the edges: the highest version accepted (256 is refused below), the largest
  // 64-bit cursor and revision, and keys that are empty or need escaping for a quote, a backslash
  // or a control character.
  SyncState s;
  s.version = 255;
  s.device_id = "dev \"1\"";
  s.cursor = UINT64_MAX;
  s.notes["plain"] = {"B0", 1, "h", "a/b.md", false};
  s.notes["q\"uote\\back"] = {"B1", UINT64_MAX, "", "tab\there.md", true};
  s.notes["\x01ctl"] = {"B2", 0, "h2", "Ünïcode/é.md", false};
  s.notes[""] = {"", 2, "h3", "", false};
  std::string written = sync_state_json(s);
  auto read = parse_sync_state(written);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->notes, s.notes);
  EXPECT_EQ(read->cursor, s.cursor);
  EXPECT_EQ(read->device_id, s.device_id);
  EXPECT_TRUE(same(read, general(written)));

  // Each call changes the first match in a fresh copy of the written text. The searched text must
  // occur: otherwise find gives npos and std::string::replace throws. The comma in "rev": 1, keeps
  // the search off the large revision, which also starts with 1.
  auto replace = [&](std::string from, std::string to) {
    std::string t = written;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // One departure from the written layout per text. The loop doesn't say which are accepted, only
  // that both readers come to the same result.
  std::string texts[] = {
      replace("\"rev\": 1,", "\"rev\": 01,"),              // not JSON
      replace("\"version\": 255", "\"version\": 256"),     // out of range
      replace("\"B0\"", "\"\\u0042\\u0030\""),            // an escape the writer never makes
      replace("\"plain\"", "\"q\\\"uote\\\\back\""),       // the same key twice
      replace("\"deleted\": false", "\"deleted\": 0"),     // not a boolean
      written + "\n",                                     // a final line feed
      replace("\"hash\": \"h\"", "\"hash\": \"h\xFF\""),    // not UTF-8
  };
  for (const auto& t : texts) EXPECT_TRUE(same(parse_sync_state(t), general(t))) << t;
}

// No file means a new state with a generated device id, while a file that can't be read is an
// error. Loading writes nothing in either case, so a damaged file stays there to be looked at.
TEST_F(Files, MissingAndDamagedState) {
  auto fresh = load_sync_state(vault_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->cursor, 0u);
  EXPECT_EQ(fresh->version, 1);
  EXPECT_TRUE(fresh->notes.empty());
  ASSERT_EQ(fresh->device_id.size(), 16u);
  EXPECT_EQ(fresh->device_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(fs::exists(vault_ / ".tovalmere/sync.json"));  // nothing written yet

  struct Case {
    const char* text;
    // Compared as a prefix, because for text that is not JSON the part after the colon is left
    // open.
    const char* error;
  } cases[] = {
      {R"({"version":1,"device_id":"d","notes":{}})", "sync state is damaged: missing field `cursor`"},
      {R"({"version":256,"device_id":"d","cursor":0,"notes":{}})", "sync state is damaged: invalid value"},
      {R"({"version":1,"device_id":"d","cursor":0,"notes":{"n":{"blob_id":"b","rev":1,"hash":"h","path":"p"}}})",
       "sync state is damaged: missing field `deleted`"},
      {"{", "sync state is damaged: "},
  };
  for (const auto& c : cases) {
    put(".tovalmere/sync.json", c.text);
    auto loaded = load_sync_state(vault_);
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    EXPECT_EQ(get(vault_ / ".tovalmere/sync.json"), c.text);  // untouched
  }
  // Version 0 is within range, and an unknown field is ignored rather than treated as damage.
  put(".tovalmere/sync.json", R"({"version":0,"device_id":"d","cursor":5,"notes":{},"extra":1})");
  auto kept = load_sync_state(vault_);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->version, 0);
  EXPECT_EQ(kept->cursor, 5u);
}

// The gate receives the final step as a function and decides whether it runs. This one returns
// false without calling it, so the write fails with the text passed as last argument and the
// earlier file, with cursor 0 rather than 9, stays in place.
TEST_F(Files, TheGateCallsAWriteOffAndLeavesNoTemporaryFile) {
  SyncState s;
  s.device_id = "d";
  ASSERT_TRUE(write_sync_state(s, vault_));
  s.cursor = 9;
  auto refused = write_sync_state(s, vault_, [](const std::function<void()>&) { return false; }, "called off");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "called off");
  EXPECT_EQ(load_sync_state(vault_)->cursor, 0u);
  EXPECT_FALSE(fs::exists(vault_ / ".tovalmere/sync.json.tmp"));
}

// An id line whose value is empty, longer than 200 characters or holds a control character is
// passed over and the search goes on, so 201 x's followed by "id: ok" give "ok". The opening line
// must be exactly three dashes at the very start, and the key is lower case and not indented.
// Quotes are kept as part of the id. The literal with U+0085 is split because the b after \x85
// would otherwise be read as another hex digit.
TEST(NoteId, Rule) {
  struct Case {
    std::string text;
    std::optional<std::string> id;
  } cases[] = {
      {"---\nid:\nid: abc\n---\nbody", "abc"},
      {"---\r\nid:\r\nid: abc\r\n---\r\nbody", "abc"},
      {" ---\nid: abc\n---\n", std::nullopt},
      {"---\ntitle: x\n---\nid: abc\n", std::nullopt},
      {"---\nid: " + std::string(201, 'x') + "\nid: ok\n---\n", "ok"},
      {"---\nid: " + std::string(200, 'x') + "\n---\n", std::string(200, 'x')},
      {"---\nid: \"quoted\"\n---\n", "\"quoted\""},
      {"---\nid: a\tb\nid: c\n---\n", "c"},
      {"---\nid: a\xC2\x85" "b\nid: c\n", "c"},  // U+0085 is a control character; the block never closes
      {"---\nID: abc\n---\n", std::nullopt},
      {"--- \nid: abc\n---\n", std::nullopt},
      {"---\n  id: abc\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_note_id(c.text), c.id) << c.text;
}

TEST_F(Files, ScanNoticesAndTheSkippedSet) {
  put("B.md", "---\nid: same\n---\n");
  put("a.md", "---\nid: same\n---\n");
  put("none.md", "no front matter");
  put("big.md", "---\nid: big\n---\n" + std::string(9 * 1024 * 1024, 'x'));
  // The front matter is 4 + 10 + 4 = 18 bytes, so the file comes to exactly 8 MiB, the largest
  // size still read.
  put("exact.md", "---\nid: exact\n---\n" + std::string(8 * 1024 * 1024 - 18, 'x'));
  // The byte 0xFF can't occur in UTF-8, which makes the whole note unreadable although its id line
  // is fine.
  put("bad.md", "---\nid: bad\n---\n\xFF");
  // The notes in .trash and attachments carry valid ids but must yield neither an entry nor a
  // notice; the exact notice list and the count of two notes below show that.
  put(".trash/t.md", "---\nid: trashed\n---\n");
  put("attachments/x.md", "---\nid: att\n---\n");
  // A plain blocking open of a FIFO for reading waits for a writer, so a scan that tried it would
  // hang here.
  ASSERT_EQ(::mkfifo((vault_ / "fifo.md").c_str(), 0600), 0);
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside/o.md") << "---\nid: out\n---\n";
  fs::create_symlink(root_ / "outside/o.md", vault_ / "link.md");

  LocalIndex index = scan_local_notes(vault_);
  std::vector<std::string> expected = {
      "a.md: duplicate note id",  "bad.md: unreadable", "big.md: too large to sync",
      "fifo.md: unreadable",      "link.md: outside the vault or unreadable", "none.md: no note id yet"};
  // The order counts too: notices come sorted by path.
  EXPECT_EQ(index.notices, expected);
  // Must be an ASSERT: the operator[] below would add an empty entry for a missing id and distort
  // the count that follows.
  ASSERT_TRUE(index.notes.contains("same"));
  EXPECT_EQ(index.notes["same"].path, "B.md");  // "B" sorts before "a"
  EXPECT_TRUE(index.notes.contains("exact"));
  EXPECT_EQ(index.notes.size(), 2u);
  // Files passed over are still remembered, since their names are occupied: free_note_path avoids
  // them.
  EXPECT_TRUE(index.skipped.contains("big.md"));
  EXPECT_TRUE(index.skipped.contains("a.md"));
  // The path index is keyed by the lower-case path, so "B.md" is found as "b.md".
  EXPECT_EQ(index.paths.at("b.md"), "same");
}

// The kernel reports every open and read of a watched file: the scan never opens one over
// the limit, while one exactly at the limit is opened and read (the watch itself works).
TEST_F(Files, AFileOverTheLimitIsNeverOpened) {
  put("big.md", "---\nid: big\n---\n" + std::string(9 * 1024 * 1024, 'x'));
  put("exact.md", "---\nid: exact\n---\n" + std::string(8 * 1024 * 1024 - 18, 'x'));
  // Without IN_NONBLOCK the read loop below would wait for further events once the queue is empty
  // instead of ending with -1.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The watches are added after put has written the files, so its own opens are not counted, and
  // before the scan.
  int big = ::inotify_add_watch(fd, (vault_ / "big.md").c_str(), IN_OPEN | IN_ACCESS);
  int exact = ::inotify_add_watch(fd, (vault_ / "exact.md").c_str(), IN_OPEN | IN_ACCESS);
  ASSERT_GE(big, 0);
  ASSERT_GE(exact, 0);
  LocalIndex index = scan_local_notes(vault_);
  EXPECT_EQ(index.notices, std::vector<std::string>{"big.md: too large to sync"});
  std::map<int, std::uint32_t> seen;  // watch -> events
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + n;) {
      auto* e = reinterpret_cast<inotify_event*>(at);
      // Opening and reading can arrive as separate events, so their bits are gathered per watch.
      seen[e->wd] |= e->mask;
      // Records vary in length: a name of len bytes may follow the fixed part, and the next record
      // starts behind it.
      at += sizeof(inotify_event) + e->len;
    }
  ::close(fd);
  // seen[big] in the message would insert an entry, but a message is evaluated only when the check
  // fails.
  EXPECT_FALSE(seen.contains(big)) << std::hex << seen[big];
  EXPECT_EQ(seen[exact] & (IN_OPEN | IN_ACCESS), std::uint32_t(IN_OPEN | IN_ACCESS));
}

TEST_F(Files, ASecondScanReusesOnlyUnchangedOldReadings) {
  put("n.md", "---\nid: n\n---\nold");
  ScanCache cache;
  // This index is altered by hand below to hold a text that was never on disk. Whichever text a
  // later scan returns then tells whether the file was read or the earlier index reused.
  LocalIndex first = scan_local_notes(vault_, &cache);
  ASSERT_TRUE(cache.files.contains("n.md"));
  // A reading taken just after the file changed is not reused: read again.
  first.notes.at("n").text = "---\nid: n\n---\nas the first scan left it";
  EXPECT_EQ(scan_local_notes(vault_, nullptr, &cache, &first).notes.at("n").text, "---\nid: n\n---\nold");
  // Taken long after the last change: the earlier index's text is taken over.
  cache.files["n.md"].read_at_ns += 10'000'000'000;
  EXPECT_EQ(scan_local_notes(vault_, nullptr, &cache, &first).notes.at("n").text,
            "---\nid: n\n---\nas the first scan left it");
  // Changed since: read again.
  first = scan_local_notes(vault_);
  put("n.md", "---\nid: n\n---\nnew text");
  EXPECT_EQ(scan_local_notes(vault_, nullptr, &cache, &first).notes.at("n").text, "---\nid: n\n---\nnew text");
}

// The prefix keeps its trailing slash, so prefix + stem + ".md" gives a path again. Only ".md" and
// ".MD" are cut off, and only once: "x.Md" stays whole, and "c.txt.md" leaves "c.txt".
TEST(SplitNotePath, Cases) {
  struct Case {
    const char *path, *prefix, *stem;
  } cases[] = {
      {"Notes/Ideas.md", "Notes/", "Ideas"}, {"Plan.MD", "", "Plan"}, {"a/b/c.txt.md", "a/b/", "c.txt"},
      {"x.Md", "", "x.Md"},                  {"a/.md", "a/", ""},     {"plain", "", "plain"},
  };
  for (const auto& c : cases) {
    auto s = split_note_path(c.path);
    EXPECT_EQ(s.folder_prefix, c.prefix) << c.path;
    EXPECT_EQ(s.stem, c.stem) << c.path;
  }
}

// The result is the reason for refusal, and an empty optional means accepted. A segment may have
// 150 characters: 147 + 3 passes, 148 + 3 does not. Device names are matched in either case on the
// part before the first dot, so "Con.txt.md" is refused and "console.md" is not. "attachments" is
// reserved only as the top folder.
TEST(CheckRemoteNotePath, Rules) {
  std::string seg151 = std::string(147, 'a') + ".md" + "x";
  struct Case {
    std::string path;
    const char* reason;  // nullptr: accepted
  } cases[] = {
      {"CON.md", "reserved name"},
      {"Con.txt.md", "reserved name"},
      {"lpt9.md", "reserved name"},
      {"COM0.md", nullptr},
      {"Notes/.hidden.md", "empty, relative or hidden segment"},
      {"attachments/a.md", "reserved folder"},
      {"Attachments/b.md", "reserved folder"},
      {"a\\b.md", "absolute or backslash path"},
      {"/a.md", "absolute or backslash path"},
      {"Folder./a.md", "folder name ends with dot or space"},
      {"Folder /a.md", "folder name ends with dot or space"},
      {"a/b.txt", "not a .md file"},
      {"", "empty or too long"},
      {std::string(398, 'a') + ".md", "empty or too long"},
      {std::string(147, 'a') + ".md", nullptr},
      {std::string(148, 'a') + ".md", "unsafe characters or segment too long"},
      {std::string(84, 'a') + std::string(57, '\0') .replace(0, 57, "") + std::string(1, 'x') + ".md", nullptr},
      {"a//b.md", "empty, relative or hidden segment"},
      {"a/../b.md", "empty, relative or hidden segment"},
      {"what?.md", "unsafe characters or segment too long"},
      {"tab\there.md", "unsafe characters or segment too long"},
      {"a.md", nullptr},
      {"Notes/console.md", nullptr},
      {"attachments.md", nullptr},
      {"x/attachments/a.md", nullptr},
      // Two broken segments: the first one's reason.
      {"Folder./CON.md", "folder name ends with dot or space"},
      {"CON/Folder./a.md", "reserved name"},
  };
  for (const auto& c : cases) {
    auto r = check_remote_note_path(c.path);
    if (!c.reason) {
      EXPECT_FALSE(r) << c.path << ": " << r.value_or("");
      continue;
    }
    ASSERT_TRUE(r) << c.path;
    // The message begins with the quoted path, so only its end is compared.
    EXPECT_TRUE(r->ends_with(std::string(": ") + c.reason)) << *r;
  }
  // 64 three-byte characters plus ".md": 67 characters and 195 bytes is fine; a segment of
  // 87 characters and 256 bytes is over the byte limit.
  std::string e3 = "\xE2\x82\xAC";  // €
  std::string ok, over;
  for (int i = 0; i < 64; ++i) ok += e3;
  for (int i = 0; i < 84; ++i) over += e3;
  // 84 × 3 = 252 bytes, plus this one and ".md", make 256. The character count stays well below
  // 150, so only the byte limit can refuse it.
  over += "a";
  EXPECT_FALSE(check_remote_note_path(ok + ".md"));
  ASSERT_EQ((over + ".md").size(), 256u);
  auto r = check_remote_note_path("x/" + over + ".md");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with(": unsafe characters or segment too long"));
  // The path is quoted with escapes, so a line feed in a name from another device can't break the
  // message into two lines.
  EXPECT_EQ(*check_remote_note_path("a\"b\\c\n.md"),
            "unsafe note path \"a\\\"b\\\\c\\n.md\": absolute or backslash path");
}

// A path is taken if another id holds it in the index, if it was skipped, or if it exists on disk;
// the first two are compared without regard to case. Numbering starts at 2 and goes on until a
// name is free. The extension always comes out as ".md", as "Notes/Idea.MD" shows.
TEST_F(Files, FreeNotePath) {
  LocalIndex index;
  local_index_insert(index, "other", "Notes/Idea.md", "x");
  local_index_insert(index, "mine", "Mine.md", "y");
  index.skipped.insert("skipped.md");
  put("Disk.md", "not indexed");
  EXPECT_EQ(free_note_path(index, vault_, "Notes/IDEA.md", "new"), "Notes/IDEA (2).md");
  local_index_insert(index, "other2", "Notes/IDEA (2).md", "x");
  EXPECT_EQ(free_note_path(index, vault_, "Notes/Idea.MD", "new"), "Notes/Idea (3).md");
  EXPECT_EQ(free_note_path(index, vault_, "Skipped.md", "new"), "Skipped (2).md");
  EXPECT_EQ(free_note_path(index, vault_, "Disk.md", "new"), "Disk (2).md");
  // A note's own path doesn't block it, so a change of case alone gets no number.
  EXPECT_EQ(free_note_path(index, vault_, "mine.md", "mine"), "mine.md");
  EXPECT_EQ(free_note_path(index, vault_, "Fresh.md", "new"), "Fresh.md");
  // A long stem is shortened so the numbered name still fits one segment.
  std::string stem(250, 'x');
  put("d/" + stem + ".md", "");
  std::string freed = free_note_path(index, vault_, "d/" + stem + ".md", "new");
  // 143 + 4 for " (2)" + 3 for ".md" = 150 characters, the longest segment the path rules accept.
  EXPECT_EQ(freed, "d/" + std::string(143, 'x') + " (2).md");
}

TEST(FitName, KeepsCharactersWholeAndSegmentsShort) {
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "\xC3\xA9";  // é, 200 bytes
  std::string name = fit_name("", stem, " (conflict abcd 2026-01-01).md");
  EXPECT_LE(name.size(), 255u);
  EXPECT_TRUE(name.ends_with(" (conflict abcd 2026-01-01).md"));
  // The suffix is 30 bytes long and each é takes two, so an odd remainder would mean a character
  // cut in half.
  EXPECT_EQ((name.size() - 30) % 2, 0u);  // no half character left
  std::string bytes_bound(250, 'b');
  std::string tmp = fit_name("", "." + bytes_bound + ".md", ".tv-sync.tmp");
  // 1 + 137 + 12 bytes of suffix = 150. The cut is made from the end of the stem, so the ".md"
  // goes first.
  EXPECT_EQ(tmp, "." + std::string(137, 'b') + ".tv-sync.tmp");
}

TEST_F(Files, WritesAreConfinedAndAtomic) {
  ASSERT_TRUE(write_note_atomic(vault_, "a/b/c/N.md", "text"));
  EXPECT_EQ(get(vault_ / "a/b/c/N.md"), "text");
  fs::create_directories(root_ / "outside");
  fs::create_directory_symlink(root_ / "outside", vault_ / "out");
  // The folder "sub" doesn't exist yet. The link has to be noticed before missing folders are
  // created, or "sub" would appear outside the vault.
  auto refused = write_note_atomic(vault_, "out/sub/N.md", "text");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "folder resolves outside the vault");
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));  // nothing created or written there
  std::ofstream(root_ / "outside/victim.md") << "keep";
  // Here the folder is fine and the note itself is the link, which must be refused as well.
  fs::create_symlink(root_ / "outside/victim.md", vault_ / "L.md");
  auto through_link = write_note_atomic(vault_, "L.md", "overwrite");
  ASSERT_FALSE(through_link);
  EXPECT_EQ(get(root_ / "outside/victim.md"), "keep");
  // A stale temporary file from a crash does not stop the next write.
  put(".Plan.md.tv-sync.tmp", "stale");
  ASSERT_TRUE(write_note_atomic(vault_, "Plan.md", "plan"));
  EXPECT_FALSE(fs::exists(vault_ / ".Plan.md.tv-sync.tmp"));
  // Deleting a file that is already gone counts as success.
  EXPECT_TRUE(delete_note_file(vault_, "gone.md"));
}

TEST_F(Files, MovesNeverReplaceAFile) {
  put("a.md", "A");
  put("b.md", "B");
  ASSERT_FALSE(move_note_file(vault_, "a.md", "b.md"));
  EXPECT_EQ(get(vault_ / "b.md"), "B");
  // Only the case changes, so the target is not another file. The check that "a.md" is gone needs
  // a file system that tells the two names apart.
  ASSERT_TRUE(move_note_file(vault_, "a.md", "A.md"));
  EXPECT_FALSE(fs::exists(vault_ / "a.md"));
  EXPECT_EQ(get(vault_ / "A.md"), "A");
}

// For a conflict copy, every id line of the block gets the new id while line ends and body stay;
// an unclosed block is treated as running to the end of the text. Trashing instead leaves an
// unclosed block alone. Otherwise it adds its two lines just before the closing dashes, ending in
// a plain line feed even in a CRLF note, with the folder quoted, escaped and without its trailing
// slash.
TEST(NoteTexts, ConflictCopyAndTrash) {
  struct Copy {
    std::string text, expected;
  } copies[] = {
      {"---\nid: old\ntitle: t\n---\nid: body stays\n", "---\nid: sync1\ntitle: t\n---\nid: body stays\n"},
      {"---\r\nid: old\r\n---\r\n", "---\r\nid: sync1\r\n---\r\n"},
      {"---\nid: old\nid:dup\nno close", "---\nid: sync1\nid: sync1\nno close"},
      {"no block\nid: x\n", "no block\nid: x\n"},
  };
  for (const auto& c : copies) EXPECT_EQ(conflict_copy_text(c.text, "sync1"), c.expected) << c.text;

  struct Trash {
    std::string text, folder, expected;
  } trash[] = {
      {"---\nid: a\n---\nbody", "Notes/Sub/",
       "---\nid: a\ntrashedAt: 2026-01-02T03:04:05.000Z\noriginalFolder: \"Notes/Sub\"\n---\nbody"},
      {"---\r\nid: a\r\n---\r\nbody", "",
       "---\r\nid: a\r\ntrashedAt: 2026-01-02T03:04:05.000Z\noriginalFolder: \"\"\n---\r\nbody"},
      {"---\nid: a\nunclosed", "", "---\nid: a\nunclosed"},
      {"plain text", "x/", "plain text"},
      {"---\nid: a\n---\n", "q\"/", "---\nid: a\ntrashedAt: 2026-01-02T03:04:05.000Z\noriginalFolder: \"q\\\"\"\n---\n"},
  };
  for (const auto& t : trash)
    EXPECT_EQ(trashed_note_text(t.text, t.folder, "2026-01-02T03:04:05.000Z"), t.expected) << t.text;
}

}  // namespace
