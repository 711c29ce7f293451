// Runs of the sync engine between vault folders of one account, against the loopback
// service and its fault queue.
#include <sys/stat.h>

#include <thread>

#include "vault/note_reader.h"
#include "engine_fixture.h"
#include "sync/local_index.h"
#include "sync/note_files.h"

namespace engine_test {
namespace {

using base::json;

// Follows two notes through their whole life. Device a makes each change and runs first, then b
// runs and must end up with the same notes, so the order of the runs is part of the test.
TEST_F(EngineTest, CreateEditRenameAndDeleteReachTheOtherDevice) {
  auto a = device("a"), b = device("b");
  put(a, "one.md", note_text("n1", "first"));
  put(a, "Notes/two.md", note_text("n2", "second"));
  EXPECT_EQ(clean_run(a).pushed, 2u);
  auto pulled = clean_run(b);
  EXPECT_EQ(pulled.pulled, 2u);
  // Notes that just came down must not look like local changes, or the devices would send them
  // back and forth.
  EXPECT_EQ(pulled.pushed, 0u);
  EXPECT_EQ(get(b / "Notes/two.md"), note_text("n2", "second"));

  put(a, "one.md", note_text("n1", "edited"));
  fs::rename(a / "Notes/two.md", a / "Notes/Renamed.md");
  auto second = clean_run(a);
  // One upload for the new text and one for the new path: the path is part of the encrypted
  // payload, so a rename needs an upload too.
  EXPECT_EQ(second.pushed, 2u);
  EXPECT_EQ(clean_run(b).pulled, 1u);  // the rename alone is not counted
  EXPECT_EQ(files(b), (std::set<std::string>{"Notes/Renamed.md", "one.md"}));
  EXPECT_EQ(get(b / "one.md"), note_text("n1", "edited"));

  fs::remove(a / "one.md");
  EXPECT_EQ(clean_run(a).deleted_remote, 1u);
  EXPECT_EQ(clean_run(b).deleted_local, 1u);
  // A remote deletion moves the local file to .trash instead of erasing it. The trashed file still
  // has the id n1, yet the idle run below uploads nothing for it.
  EXPECT_EQ(files(b), (std::set<std::string>{".trash/one.md", "Notes/Renamed.md"}));
  std::string trashed = get(b / ".trash/one.md");
  EXPECT_TRUE(trashed.starts_with("---\nid: n1\ntrashedAt: ")) << trashed;
  // The original folder is empty because one.md lay at the top of the vault. The text after the
  // block is the edited one, so the trash holds the latest version.
  EXPECT_NE(trashed.find("\noriginalFolder: \"\"\n---\nedited"), std::string::npos) << trashed;
  // An unchanged vault costs one feed page and nothing else.
  ASSERT_TRUE(api_->clear_log());
  auto idle = clean_run(b);
  EXPECT_EQ(idle.pushed + idle.pulled, 0u);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET " + changes_path()});
}

// Device a runs first, so its text becomes the server's version. Device b then finds both sides
// changed since the base: the server's text takes the note's path, and b's own text moves to a new
// file that is uploaded as a separate note.
TEST_F(EngineTest, ChangedOnBothSidesKeepsBothTexts) {
  auto a = device("a"), b = device("b");
  put(a, "Plan.md", note_text("n", "base"));
  clean_run(a);
  clean_run(b);
  put(a, "Plan.md", note_text("n", "from a"));
  put(b, "Plan.md", note_text("n", "from b"));
  clean_run(a);
  auto r = clean_run(b);
  EXPECT_EQ(r.conflicts, 1u);
  // The overwritten note counts as a conflict and not as a pull as well.
  EXPECT_EQ(r.pulled, 0u);
  EXPECT_EQ(r.pushed, 1u);  // the copy
  EXPECT_EQ(get(b / "Plan.md"), note_text("n", "from a"));
  std::string device_id = state(b).device_id.substr(0, 4);
  std::string copy;
  for (const auto& f : files(b))
    if (f != "Plan.md") copy = f;
  ASSERT_TRUE(copy.starts_with("Plan (conflict " + device_id + " ")) << copy;
  std::string copy_text = get(b / copy);
  // The copy gets a fresh id that starts with sync. With the old id, two files would claim to be
  // the same note.
  EXPECT_TRUE(copy_text.starts_with("---\nid: sync")) << copy_text;
  EXPECT_TRUE(copy_text.ends_with("---\nfrom b"));
  clean_run(a);
  // The run on a before this line has fetched the copy, so both vaults hold the note and the copy
  // under equal names.
  EXPECT_EQ(files(a), files(b));
}

// A conflict copy of a note whose title its file name cannot hold is titled as the note, marked
// as a conflict, in a title line of its own.
TEST_F(EngineTest, AConflictCopyKeepsTheTitleAsTyped) {
  auto a = device("a"), b = device("b");
  // The underscores stand where the title has a colon, a slash, a question mark and quotation
  // marks, so the title cannot be rebuilt from the file name.
  const std::string path = "Tides_ spring_neap_ _notes_.md";
  auto text = [](const std::string& body) {
    return "---\nid: n\ntitle: \"Tides: spring/neap? \\\"notes\\\"\"\ntype: note\n---\n" + body;
  };
  put(a, path, text("base"));
  clean_run(a);
  clean_run(b);
  put(a, path, text("from a"));
  put(b, path, text("from b"));
  clean_run(a);
  EXPECT_EQ(clean_run(b).conflicts, 1u);
  std::string copy;
  for (const auto& f : files(b))
    if (f != path) copy = f;
  std::string device_id = state(b).device_id.substr(0, 4);
  ASSERT_TRUE(copy.starts_with("Tides_ spring_neap_ _notes_ (conflict " + device_id + " ")) << copy;
  auto info = vault::read_note_info(b, copy);
  ASSERT_TRUE(info);
  // The expected title is the typed one plus the marker cut from the file name without its .md.
  // For "X (conflict 1a2b d).md" the marker starts at 2 and the size is 22, so 22 - 3 - 2 = 17
  // characters are taken: "(conflict 1a2b d)".
  EXPECT_EQ(info->title, "Tides: spring/neap? \"notes\" " + copy.substr(copy.find("(conflict "), copy.size() - 3 - copy.find("(conflict ")));
  EXPECT_TRUE(get(b / copy).starts_with("---\nid: sync")) << get(b / copy);
  EXPECT_TRUE(get(b / copy).ends_with("type: note\n---\nfrom b"));
  // Without a title line of its own, the copy's gets one after its id.
  EXPECT_EQ(sync_core::conflict_copy_text("---\r\nid: x\r\nk: v\r\n---\r\nb", "sync1", std::string("T: c")),
            "---\r\nid: sync1\r\ntitle: \"T: c\"\r\nk: v\r\n---\r\nb");
  // With no title argument the id line is the one thing that changes, and no title line is added.
  EXPECT_EQ(sync_core::conflict_copy_text("---\nid: x\n---\nb", "sync1"), "---\nid: sync1\n---\nb");
}

// The two names differ for a case-sensitive file system but are one file for others, so the engine
// must neither leave the old name beside the new one nor delete the file it has just renamed.
TEST_F(EngineTest, ACaseOnlyRenameLeavesOneFile) {
  auto a = device("a"), b = device("b");
  put(a, "notes/idea.md", note_text("n", "x"));
  clean_run(a);
  clean_run(b);
  fs::rename(a / "notes/idea.md", a / "notes/Idea.md");
  clean_run(a);
  clean_run(b);
  EXPECT_EQ(files(b), std::set<std::string>{"notes/Idea.md"});
  EXPECT_EQ(state(b).notes.at("n").path, "notes/Idea.md");
  // With a text change too: still one file, now with the new text.
  fs::rename(a / "notes/Idea.md", a / "notes/IDEA.md");
  put(a, "notes/IDEA.md", note_text("n", "y"));
  clean_run(a);
  // The rename alone would count as nothing, so this 1 comes from the changed text.
  EXPECT_EQ(clean_run(b).pulled, 1u);
  EXPECT_EQ(files(b), std::set<std::string>{"notes/IDEA.md"});
  EXPECT_EQ(get(b / "notes/IDEA.md"), note_text("n", "y"));
}

// Here the deletion reaches the server before b runs. Device b has a local edit, so it uploads its
// text on top of the deletion instead of moving the file to the trash, and a gets the note back on
// its next run.
TEST_F(EngineTest, AnEditBeatsADeletion) {
  auto a = device("a"), b = device("b");
  put(a, "n.md", note_text("n", "base"));
  clean_run(a);
  clean_run(b);
  put(b, "n.md", note_text("n", "kept by b"));
  fs::remove(a / "n.md");
  clean_run(a);
  auto r = clean_run(b);
  EXPECT_EQ(r.deleted_local, 0u);
  EXPECT_EQ(r.pushed, 1u);
  EXPECT_EQ(get(b / "n.md"), note_text("n", "kept by b"));
  EXPECT_EQ(clean_run(a).pulled, 1u);
  EXPECT_EQ(get(a / "n.md"), note_text("n", "kept by b"));
}

// A device whose state was lost (signed out, signed in again) meets the deletion of a note it
// still has: the note is uploaded on top of the deletion instead of conflicting forever.
TEST_F(EngineTest, TheReLoginTombstone) {
  auto a = device("a"), b = device("b");
  put(a, "n.md", note_text("n", "text"));
  clean_run(a);
  clean_run(b);
  // Without its saved state b no longer knows that it has synced this note, while the file itself
  // is still there.
  fs::remove(b / ".tovalmere/sync.json");
  fs::remove(a / "n.md");
  clean_run(a);
  ASSERT_TRUE(api_->clear_log());
  auto r = clean_run(b);
  EXPECT_EQ(r.pushed, 1u);
  EXPECT_EQ(count("PUT"), 1u);  // no conflict round trips
  auto st = state(b).notes.at("n");
  EXPECT_FALSE(st.deleted);
  // The first upload is revision 1, the deletion by a is 2, and b's upload on top of it is 3.
  EXPECT_EQ(st.rev, 3u);
  EXPECT_EQ(clean_run(a).pulled, 1u);
}

// The sequence numbers are 1 for gone, 2 to 6 for the five k notes and 7 for the deletion, which
// is where the cursor must end. With two entries per page the deletion comes on a later page than
// the notes before it, and gone must still not appear on c or count as pulled.
TEST_F(EngineTest, AFreshDeviceMeetsALiveEntryPagesBeforeItsDeletion) {
  auto a = device("a"), c = device("c");
  put(a, "gone.md", note_text("gone", "x"));
  clean_run(a);
  for (int i = 0; i < 5; ++i) put(a, "k" + std::to_string(i) + ".md", note_text("k" + std::to_string(i), "x"));
  clean_run(a);
  fs::remove(a / "gone.md");
  clean_run(a);
  ASSERT_TRUE(api_->settings({{"page_size_cap", 2}}));
  auto r = clean_run(c);
  EXPECT_EQ(r.pulled, 5u);
  EXPECT_EQ(state(c).cursor, 7u);
  EXPECT_FALSE(fs::exists(c / "gone.md"));
}

TEST_F(EngineTest, ABlobMissingUntilThePullEndsHoldsTheCursor) {
  auto a = device("a"), c = device("c");
  put(a, "a.md", note_text("a", "x"));
  put(a, "b.md", note_text("b", "x"));
  clean_run(a);
  // Blob ids depend on the random key, so which of the two sorts first changes from test run to
  // test run. The expected cursor below is therefore worked out from the chosen note.
  std::string first = std::min(blob_of("a"), blob_of("b"));
  ASSERT_TRUE(api_->push_fault({{"action", "not_found"}, {"method", "GET"}, {"path", blob_path(first)}}));
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->errors, std::vector<std::string>{"blob " + first + " is in the change feed but not on the server"});
  EXPECT_EQ(r->pulled, 1u);
  auto seq_of_first = first == blob_of("a") ? 1u : 2u;
  // The cursor stops just before the missing blob: at 0 if it belongs to a (sequence 1), at 1 if
  // it belongs to b (sequence 2). Moving past it would mean that the next run no longer asks for
  // it.
  EXPECT_EQ(state(c).cursor, seq_of_first - 1);
  // The fault was used up by the first run, so the blob is found now. When the cursor was 0 the
  // other note is listed again, but it is not counted a second time.
  EXPECT_EQ(clean_run(c).pulled, 1u);
  EXPECT_EQ(state(c).cursor, 2u);
}

// Neither a repeated nor a reversed feed page may change the result. Each fault gets a new device,
// because one that has already synced would have nothing left to pull, and the four blob requests
// show that a repeated entry causes no second download.
TEST_F(EngineTest, FeedDuplicatesAndReversalsApplyOnce) {
  auto a = device("a");
  for (int i = 0; i < 4; ++i) put(a, "n" + std::to_string(i) + ".md", note_text("n" + std::to_string(i), "x"));
  clean_run(a);
  for (const char* op : {"duplicate", "reverse"}) {
    auto c = device(std::string("c-") + op);
    ASSERT_TRUE(api_->clear_log());
    ASSERT_TRUE(api_->push_fault({{"action", "feed"}, {"op", op}}));
    EXPECT_EQ(clean_run(c).pulled, 4u) << op;
    EXPECT_EQ(count("GET", "/blobs/"), 4u) << op;
    EXPECT_EQ(files(c).size(), 4u);
  }
}

TEST_F(EngineTest, TheRevisionHeader) {
  auto a = device("a");
  put(a, "n.md", note_text("n", "x"));
  clean_run(a);
  // A null value leaves "value" out of the fault. The outcome text then picks one of three checks:
  // the run succeeds, it ends as a whole, or it goes on and reports an error for this one note.
  struct Case {
    json value;
    const char* outcome;  // "ok", a per-note error's start, or "fail: " and the run's error
  } cases[] = {
      {" 1 ", "ok"},
      {"+1", "ok"},
      {"\t1", "ok"},
      {nullptr, "fail: the server did not report a revision"},
      {"1x", "fail: the server did not report a revision"},
      {"", "fail: the server did not report a revision"},
      {"0", "server returned an older revision of a note than it announced"},
      {"2", "could not decrypt blob"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A new device per case makes sure that the note is downloaded again and the header is read.
    auto dev = device("d" + std::to_string(i++));
    json fault = {{"action", "header"}, {"method", "GET"}, {"path", blob_path(blob_of("n"))}};
    if (!c.value.is_null()) fault["value"] = c.value;
    ASSERT_TRUE(api_->push_fault(fault));
    auto r = run(dev);
    std::string outcome = c.outcome;
    if (outcome == "ok") {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_TRUE(r->errors.empty()) << c.value;
      EXPECT_TRUE(fs::exists(dev / "n.md")) << c.value;
    } else if (outcome.starts_with("fail: ")) {
      ASSERT_FALSE(r) << c.value;
      // "fail: " is 6 characters long, so substr(6) leaves the bare error text.
      EXPECT_EQ(r.error().text, outcome.substr(6));
      EXPECT_FALSE(fs::exists(dev / "n.md"));
    } else {
      ASSERT_TRUE(r);
      ASSERT_EQ(r->errors.size(), 1u) << c.value;
      EXPECT_TRUE(r->errors[0].starts_with(outcome)) << r->errors[0];
      // The note is sequence 1, and a cursor of 0 means that the next run will ask for it again.
      EXPECT_EQ(state(dev).cursor, 0u);
    }
  }
}

TEST_F(EngineTest, AnOlderRevisionHoldsTheCursorWhileLaterPagesApply) {
  auto a = device("a"), c = device("c");
  for (const char* id : {"p", "q", "r"}) {
    put(a, std::string(id) + ".md", note_text(id, "x"));
    clean_run(a);  // one note per run: seq 1, 2, 3 in this order
  }
  // One entry per page puts q alone on the second page, so r comes from a page after the failed
  // one.
  ASSERT_TRUE(api_->settings({{"page_size_cap", 1}}));
  ASSERT_TRUE(api_->push_fault({{"action", "header"}, {"path", blob_path(blob_of("q"))}, {"value", "0"}}));
  auto r = run(c);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_EQ(r->errors[0], "server returned an older revision of a note than it announced (blob " + blob_of("q") + ")");
  EXPECT_EQ(files(c), (std::set<std::string>{"p.md", "r.md"}));
  // Although r was applied, the cursor stays at 1, just before q. The next run sees q and r again
  // but pulls q alone, and then the cursor can move to 3.
  EXPECT_EQ(state(c).cursor, 1u);
  EXPECT_EQ(clean_run(c).pulled, 1u);
  EXPECT_EQ(state(c).cursor, 3u);
}

TEST_F(EngineTest, AnInvalidBlobIdEndsTheRunBeforeAnyWrite) {
  auto a = device("a"), c = device("c");
  put(a, "n.md", note_text("n", "x"));
  clean_run(a);
  // The patch replaces the blob id in the feed with one that contains a dot. A bad id ends the
  // whole run, unlike a bad blob, which costs one note.
  ASSERT_TRUE(api_->push_fault({{"action", "feed"}, {"op", "patch"}, {"set", {{"blob_id", "bad.id"}}}}));
  auto r = run(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the server sent an invalid blob id");
  EXPECT_TRUE(files(c).empty());
}

// Five blobs that open with the right key but must not become files. Four of them are reported,
// and the one of kind 2 is passed over without an error.
TEST_F(EngineTest, BlobsThatDoNotHoldTheirNote) {
  auto c = device("c");
  upload_raw(blob_of("k2"), 0, 2, "{}");                                          // another kind: left alone
  upload_raw(blob_of("unsafe"), 0, 1, payload("unsafe", "../x.md", "t"));        // unsafe path
  upload_raw(blob_of("claimed"), 0, 1, payload("someone-else", "c.md", "t"));    // mismatched note id
  std::string euros;
  // 86 times 3 bytes is 258, and .md makes it 261: more than the 255 bytes that Linux file systems
  // commonly allow for a name, though it has just 89 characters.
  for (int i = 0; i < 86; ++i) euros += "\xE2\x82\xAC";                          // 86 characters, 258 bytes
  upload_raw(blob_of("long"), 0, 1, payload("long", euros + ".md", "t"));
  // The payload is consistent in itself, but the blob id is not the one derived from the note id
  // n, so the blob could be a copy stored under another name.
  upload_raw("copied", 0, 1, payload("n", "n.md", "t"));
  auto r = run(c);
  ASSERT_TRUE(r) << r.error().text;
  std::set<std::string> errors(r->errors.begin(), r->errors.end());
  EXPECT_EQ(errors.size(), 4u);
  EXPECT_TRUE(errors.contains("blob " + blob_of("claimed") + " does not match the note it claims to hold"));
  EXPECT_TRUE(errors.contains("blob copied does not match the note it claims to hold"));
  bool unsafe = false, too_long = false;
  // The order of the errors depends on the random blob ids, so the loop looks for both texts
  // wherever they are.
  for (const auto& e : errors) {
    unsafe |= e == "unsafe note path \"../x.md\": empty, relative or hidden segment";
    too_long |= e.starts_with("unsafe note path \"\xE2\x82\xAC") && e.ends_with(": unsafe characters or segment too long");
  }
  EXPECT_TRUE(unsafe);
  EXPECT_TRUE(too_long);
  EXPECT_TRUE(files(c).empty());
}

TEST_F(EngineTest, BlobFromAnotherNoteDoesNotOpen) {
  auto a = device("a"), c = device("c");
  put(a, "x.md", note_text("x", "x"));
  put(a, "y.md", note_text("y", "y"));
  clean_run(a);
  // The service answers the request for x with the stored bytes of y. The blob id is part of the
  // seal, so the bytes do not open as x, and y still arrives normally under its own id.
  ASSERT_TRUE(api_->push_fault({{"action", "blob_from"}, {"path", blob_path(blob_of("x"))}, {"blob_id", blob_of("y")}}));
  auto r = run(c);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->errors, std::vector<std::string>{"could not decrypt blob " + blob_of("x") +
                                                ": decryption failed (wrong key or data was altered)"});
  EXPECT_EQ(files(c), std::set<std::string>{"y.md"});
}

TEST_F(EngineTest, UploadRevisionRule) {
  auto a = device("a");
  put(a, "n.md", note_text("n", "x"));
  // A first upload starts from base 0 and should become revision 1, so a reported 7 cannot be
  // right. This ends the run as a whole, not just the one note.
  ASSERT_TRUE(api_->push_fault({{"action", "put_rev"}, {"rev", 7}}));
  auto r = run(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "server broke the revision rule for n.md");
}

TEST_F(EngineTest, FourConflictsEndTheRunWithAPerNoteError) {
  auto a = device("a");
  put(a, "n.md", note_text("n", "x"));
  // One refusal is queued for each pass the engine makes. A pass asks for the changes again and
  // then retries the upload, hence the four PUT and four feed requests counted below.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(api_->push_fault({{"action", "conflict"}, {"method", "PUT"}}));
  auto r = run(a);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->errors, std::vector<std::string>{"n.md: still in conflict with the server after 4 passes"});
  EXPECT_EQ(count("PUT"), 4u);
  EXPECT_EQ(count("GET", "/changes"), 4u);
  // The note is not recorded as synced, so the next run treats it as new and uploads it once the
  // faults are used up.
  EXPECT_FALSE(state(a).notes.contains("n"));
  EXPECT_EQ(clean_run(a).pushed, 1u);
}

TEST_F(EngineTest, APageThatDoesNotAdvanceEndsTheRun) {
  auto a = device("a");
  // The page says that more entries follow but leaves the next sequence number at 0. An engine
  // that trusted it would ask for the same page without end, so a single feed request is expected.
  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 200}, {"path", changes_path()},
                                {"body", {{"entries", json::array()}, {"next_seq", 0}, {"more", true}}}}));
  auto r = run(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "network error: bad response: the change feed did not advance");
  EXPECT_EQ(r.error().kind, sync_core::RunFailureKind::Network);
  EXPECT_EQ(count("GET", "/changes"), 1u);
}

TEST_F(EngineTest, ANoteTooLargeForTheServiceIsSkipped) {
  auto a = device("a");
  put(a, "big.md", note_text("big", std::string(4000, 'x')));
  put(a, "small.md", note_text("small", "x"));
  // 4000 characters cannot fit under a limit of 2000 bytes, while the small note can. The refusal
  // is kept to the one note, so the other is still uploaded.
  ASSERT_TRUE(api_->settings({{"max_blob_bytes", 2000}}));
  auto r = run(a);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->errors, std::vector<std::string>{"big.md: too large for the sync service"});
  EXPECT_EQ(r->pushed, 1u);
}

TEST_F(EngineTest, FullStorageStopsThePushButDeletionsStillRun) {
  auto a = device("a");
  put(a, "old.md", note_text("old", std::string(3000, 'o')));
  clean_run(a);
  fs::remove(a / "old.md");
  put(a, "new.md", note_text("new", std::string(3000, 'n')));
  // The old note takes about 3000 bytes and the new one needs as many again, about 6000 against a
  // quota of 4000. The upload fails although the deletion would have made room, which shows that
  // uploads come before deletions in a run.
  ASSERT_TRUE(api_->settings({{"quota_bytes", 4000}}));
  auto r = run(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "cloud storage is full");
  EXPECT_EQ(r.error().kind, sync_core::RunFailureKind::StorageFull);
  EXPECT_TRUE(state(a).notes.at("old").deleted);  // the deletion ran and was recorded
  EXPECT_EQ(clean_run(a).pushed, 1u);             // the space it freed takes the new note
}

// The cases mark the edges of the guard: it refuses when at least 20 notes are gone and they are
// more than half of the synced ones. 19 of 20 is too few, 20 of 39 is over half, 20 of 40 is
// exactly half and passes, and 50 of 50 is refused.
TEST_F(EngineTest, TheMassDeletionGuard) {
  struct Case {
    int synced, removed;
    bool refused;
  } cases[] = {{20, 19, false}, {39, 20, true}, {40, 20, false}, {50, 50, true}};
  for (const auto& c : cases) {
    // The service is emptied between cases, so a new account is needed, and its vault id has to be
    // copied into the config that the runs use.
    ASSERT_TRUE(api_->reset());
    auto account = test_sync::make_signed_in_account(service_->base_url(), "g@example.com");
    ASSERT_TRUE(account);
    account_ = *account;
    config_.vault_id = account_.vault_id;
    auto a = device("guard" + std::to_string(c.synced));
    for (int i = 0; i < c.synced; ++i) put(a, "n" + std::to_string(i) + ".md", note_text("n" + std::to_string(i), "x"));
    clean_run(a);
    if (c.removed == c.synced) {
      for (int i = 0; i < c.synced; ++i) fs::remove(a / ("n" + std::to_string(i) + ".md"));
    } else {
      for (int i = 0; i < c.removed; ++i) fs::remove(a / ("n" + std::to_string(i) + ".md"));
    }
    auto r = run(a);
    // A refusal is reported inside a successful run, so nothing is deleted but the rest of the
    // sync is not given up.
    ASSERT_TRUE(r);
    if (c.refused) {
      EXPECT_EQ(r->errors, std::vector<std::string>{"refusing to delete " + std::to_string(c.removed) + " of " +
                                                    std::to_string(c.synced) +
                                                    " synced notes at once; the vault folder may be missing or empty"});
      EXPECT_EQ(r->deleted_remote, 0u);
    } else {
      EXPECT_TRUE(r->errors.empty());
      EXPECT_EQ(r->deleted_remote, static_cast<std::uint32_t>(c.removed));
    }
  }
}

TEST_F(EngineTest, ANoteThatLostItsIdIsNotDeletedRemotely) {
  auto a = device("a");
  put(a, "n.md", note_text("n", "x"));
  clean_run(a);
  // The file is still there but no longer says which note it is. The engine must not take the
  // missing id n for a deletion, so it leaves the server alone and gives a notice.
  put(a, "n.md", "no front matter any more");
  auto r = clean_run(a);
  EXPECT_EQ(r.deleted_remote, 0u);
  EXPECT_EQ(r.notices, std::vector<std::string>{"n.md: no note id yet"});
}

// The conflict copy made before a step that fails is removed again, so retries do not pile up.
TEST_F(EngineTest, AFailedApplyTakesItsConflictCopyBack) {
  auto a = device("a"), b = device("b");
  put(a, "n.md", note_text("n", "base"));
  clean_run(a);
  clean_run(b);
  put(a, "n.md", note_text("n", "a's"));
  fs::create_directories(a / "out");
  fs::rename(a / "n.md", a / "out/n.md");
  clean_run(a);
  put(b, "n.md", note_text("n", "b's"));
  fs::create_directories(root_ / "elsewhere");
  // The new path of the note leads through a link that points out of b's vault, so the engine
  // refuses to write there. By then b's edit has already called for a conflict copy.
  fs::create_directory_symlink(root_ / "elsewhere", b / "out");
  // The second attempt has to meet the same state as the first. A copy left behind would show up
  // in the file list as a second file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = run(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "folder resolves outside the vault");
    EXPECT_EQ(files(b), std::set<std::string>{"n.md"});
    EXPECT_EQ(get(b / "n.md"), note_text("n", "b's"));
  }
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

// The pull re-reads a file right before it acts on it: a text saved during the run is
// decided again, and a file that replaced the scanned one is never overwritten.
TEST_F(EngineTest, AFileSavedDuringAStalledPull) {
  struct Case {
    const char* name;
    bool remote_deletes;
    bool replace_file;  // a new file (another inode) instead of an edit in place
    bool same_note;     // the new file holds the same note (a save that renames into place)
  } cases[] = {{"before an overwrite", false, false, false},
               {"before a trash move", true, false, false},
               {"replaced before an overwrite", false, true, false},
               {"saved by a rename before an overwrite", false, true, true},
               {"saved by a rename before a trash move", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(api_->reset());
    auto account = test_sync::make_signed_in_account(service_->base_url(), "s@example.com");
    ASSERT_TRUE(account);
    account_ = *account;
    config_.vault_id = account_.vault_id;
    auto a = device(std::string("a-") + c.name), b = device(std::string("b-") + c.name);
    put(a, "n.md", note_text("n", "base"));
    clean_run(a);
    clean_run(b);
    if (c.remote_deletes) fs::remove(a / "n.md");
    else put(a, "n.md", note_text("n", "from a"));
    clean_run(a);
    ASSERT_TRUE(api_->clear_log());
    // A deletion has no blob to download, so the feed request is held up in that case. Otherwise
    // the download of the new text is, which leaves time to change the file before the engine
    // writes.
    std::string stalled = c.remote_deletes ? changes_path() : blob_path(blob_of("n"));
    ASSERT_TRUE(api_->push_fault({{"action", "stall"}, {"ms", 2500}, {"method", "GET"}, {"path", stalled}}));
    std::expected<sync_core::RunReport, sync_core::RunFailure> r;
    std::thread runner([&] { r = run(b); });
    // EXPECT and not ASSERT, because returning here would destroy a thread that has not been
    // joined, and that ends the program.
    EXPECT_TRUE(wait_for_request("GET", stalled.substr(stalled.rfind('/'))));
    if (c.replace_file) {
      // Writing beside the note and renaming over it gives n.md another inode. The plain put in
      // the other branch edits the same inode.
      put(b, "new.tmp", c.same_note ? note_text("n", "saved on b") : "unrelated");
      fs::rename(b / "new.tmp", b / "n.md");
    } else {
      put(b, "n.md", note_text("n", "saved on b"));
    }
    // The result r is written by the runner thread, so it must not be read before the join.
    runner.join();
    ASSERT_TRUE(r) << r.error().text;
    if (c.replace_file && !c.same_note) {
      EXPECT_EQ(get(b / "n.md"), "unrelated");
      // An unrelated file now holds the path, so the incoming note is given a numbered name beside
      // it.
      EXPECT_EQ(get(b / "n (2).md"), note_text("n", "from a"));
    } else if (c.remote_deletes) {
      EXPECT_EQ(r->deleted_local, 0u);
      EXPECT_EQ(get(b / "n.md"), note_text("n", "saved on b"));
      EXPECT_EQ(r->pushed, 1u);  // back on the service, on top of the deletion
    } else {
      EXPECT_EQ(r->conflicts, 1u);
      // The streamed front() is evaluated only if the check fails, so an empty list is not read.
      EXPECT_TRUE(r->notices.empty()) << r->notices.front();  // no second file holds the id
      EXPECT_EQ(get(b / "n.md"), note_text("n", "from a"));
      bool copy_holds_b = false;
      for (const auto& f : files(b))
        if (f.starts_with("n (conflict ")) copy_holds_b = get(b / f).ends_with("---\nsaved on b");
      EXPECT_TRUE(copy_holds_b);
    }
  }
}

TEST_F(EngineTest, AConflictCopyOfAnUnclosedBlockGetsItsOwnId) {
  auto a = device("a"), b = device("b");
  // The block has an id line but no closing line, and the engine still syncs the file as n. The
  // copy needs its id replaced here as well, or both files would hold n and cause a notice.
  put(a, "n.md", "---\nid: n\nno closing line");
  clean_run(a);
  clean_run(b);
  put(a, "n.md", "---\nid: n\nno closing line, edited on a");
  put(b, "n.md", "---\nid: n\nno closing line, edited on b");
  clean_run(a);
  auto r = clean_run(b);
  EXPECT_EQ(r.conflicts, 1u);
  EXPECT_TRUE(r.notices.empty()) << r.notices.front();  // no duplicate id
  EXPECT_EQ(r.pushed, 1u);
  for (const auto& f : files(b))
    if (f != "n.md") {
      EXPECT_TRUE(get(b / f).starts_with("---\nid: sync")) << get(b / f);
    }
}

TEST_F(EngineTest, AConflictCopyOfALongNameFitsOneSegment) {
  auto a = device("a"), b = device("b");
  // With .md the name is 253 bytes long and just fits a 255-byte limit. Adding " (conflict " alone
  // would bring it to 264, so the engine has to shorten the stem before it adds the marker.
  std::string stem(250, 'x');
  put(b, stem + ".md", note_text("n", "b's own"));   // never synced, same id as a's note
  put(a, "short.md", note_text("n", "a's"));
  clean_run(a);
  auto r = clean_run(b);
  // Device b has never synced this note, so there is no common base. The same id with different
  // text is enough to make a conflict.
  EXPECT_EQ(r.conflicts, 1u);
  std::string copy;
  for (const auto& f : files(b))
    if (f != "short.md") copy = f;
  EXPECT_EQ(files(b).size(), 2u);
  EXPECT_LE(copy.size(), 150u) << copy;
  EXPECT_TRUE(copy.starts_with("xxxx") && copy.find(" (conflict ") != std::string::npos) << copy;
  EXPECT_TRUE(get(b / copy).ends_with("b's own"));
  EXPECT_EQ(get(b / "short.md"), note_text("n", "a's"));
}

// An independent third device (Python, PyNaCl) opens every live blob and checks it against
// both vaults, then uploads blobs the engine must leave alone or refuse.
TEST_F(EngineTest, AThirdDeviceInPython) {
  auto a = device("a"), b = device("b");
  put(a, "Plan.md", note_text("plan", "base"));
  put(a, "Notes/Idea.md", note_text("idea", "x"));
  clean_run(a);
  clean_run(b);
  put(a, "Plan.md", note_text("plan", "a"));
  put(b, "Plan.md", note_text("plan", "b"));
  fs::rename(a / "Notes/Idea.md", a / "Notes/idea.md");
  clean_run(a);
  clean_run(b);
  clean_run(a);
  // The Python side compares the blobs with both vaults, so they must agree before it starts.
  ASSERT_EQ(files(a), files(b));

  auto third = [&](bool upload) {
    std::string hex;
    // Writes the key as two hex digits per byte, high half first: 0xa7 gives "a7".
    for (auto byte : vmk_) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
    json in = {{"url", service_->base_url()}, {"token", account_.device_token}, {"vault_id", account_.vault_id},
               {"vmk", hex}, {"vaults", {a.string(), b.string()}}, {"upload", upload}};
    std::ofstream(root_ / "in.json") << in.dump();
    std::string cmd = std::string(TV_PYTHON) + " " + TV_INTEROP + " device " + (root_ / "in.json").string() + " " +
                      (root_ / "out.json").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return json::parse(get(root_ / "out.json"));
  };
  json found = third(true);
  EXPECT_EQ(found["checked"], 3);  // the two notes and the conflict copy
  EXPECT_EQ(found["problems"], json::array());
  // This run meets the blobs that the Python device has just uploaded. Two of them give errors,
  // and none may add a file to the vault or outside it.
  auto r = run(b);
  ASSERT_TRUE(r) << r.error().text;
  std::set<std::string> errors(r->errors.begin(), r->errors.end());
  EXPECT_EQ(errors, (std::set<std::string>{
                        "blob " + blob_of("py-claimed") + " does not match the note it claims to hold",
                        "unsafe note path \"../escape.md\": empty, relative or hidden segment"}));
  EXPECT_EQ(files(b), files(a));
  EXPECT_FALSE(fs::exists(root_ / "escape.md"));
}

// A real race: A uploads while B's run waits on its feed page; B's upload is refused, and its
// next pass brings A's revision in and keeps B's text as a conflict copy.
TEST_F(EngineTest, ARealConflictRace) {
  auto a = device("a"), b = device("b");
  put(a, "n.md", note_text("n", "base"));
  clean_run(a);
  clean_run(b);
  put(b, "n.md", note_text("n", "b's"));
  ASSERT_TRUE(api_->clear_log());
  ASSERT_TRUE(api_->push_fault({{"action", "stall"}, {"ms", 1500}, {"method", "GET"}, {"path", changes_path()}}));
  std::expected<sync_core::RunReport, sync_core::RunFailure> r;
  std::thread runner([&] { r = run(b); });
  // Waiting until b's request has arrived makes sure that b takes the stall. Otherwise the run of
  // a below could be the one held up.
  ASSERT_TRUE(wait_for_request("GET", "/changes"));
  put(a, "n.md", note_text("n", "a's"));
  clean_run(a);
  runner.join();
  ASSERT_TRUE(r) << r.error().text;
  // A refused upload that a later pass settles is not reported as an error.
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(r->conflicts, 1u);
  // The log was cleared after the base upload, and the conflict copy has a blob id of its own, so
  // neither is in this count.
  EXPECT_EQ(count("PUT", blob_of("n")), 2u);  // a's, then b's refused one
  EXPECT_EQ(get(b / "n.md"), note_text("n", "a's"));
  clean_run(a);
  EXPECT_EQ(files(a), files(b));
  EXPECT_EQ(files(a).size(), 2u);
}

}  // namespace
}  // namespace engine_test
