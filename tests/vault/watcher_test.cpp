/*
 * Runs the vault watcher on real temporary folders and compares the note paths it delivers with
 * the changes made. The fixture passes the collector's sink to the watcher, which calls it on a
 * thread of its own; the collector queues each batch under a mutex, and the test thread takes them
 * out singly or merged into a set. Files written before the watch starts are existing content,
 * those written after it are changes, so the place of `start` in a test matters. The watcher must
 * end before the collector and the folder do. One table test checks the path rule alone, without a
 * watcher.
 */
#include "vault/watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Batch = std::vector<std::string>;

// Collects the batches the watcher delivers; waits are bounded so a broken watcher fails.
struct Collector {
  // Guards `batches`. `on_batch` is not covered by it and has to be set before the watcher starts.
  std::mutex m;
  std::condition_variable cv;
  std::deque<Batch> batches;
  std::function<void()> on_batch;

  vault::ChangeSink sink() {
    return [this](Batch b) {
      // Runs on the watcher's thread before the lock is taken, so a test can block delivery here
      // while `next` still works.
      if (on_batch) on_batch();
      std::lock_guard lock(m);
      batches.push_back(std::move(b));
      cv.notify_all();
    };
  }
  // Takes the oldest batch, so batches come out in the order of delivery. An empty result means
  // that none arrived within `wait`.
  std::optional<Batch> next(std::chrono::milliseconds wait = 5s) {
    std::unique_lock lock(m);
    if (!cv.wait_for(lock, wait, [&] { return !batches.empty(); })) return std::nullopt;
    Batch b = std::move(batches.front());
    batches.pop_front();
    return b;
  }
  // Every path delivered until `want` paths were seen (or the wait ran out).
  std::set<std::string> gather(std::size_t want, std::chrono::milliseconds wait = 20s) {
    std::set<std::string> all;
    auto deadline = std::chrono::steady_clock::now() + wait;
    // Waits in slices of 200 ms so that the deadline is looked at between batches. Batches are
    // merged whole, so the result can hold more than `want` paths, and a comparison with the
    // expected set then shows the extras.
    while (all.size() < want && std::chrono::steady_clock::now() < deadline) {
      if (auto b = next(200ms)) all.insert(b->begin(), b->end());
    }
    return all;
  }
};

class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // `mkdtemp` writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/tv-watch-XXXXXX";
    vault_ = ::mkdtemp(t);
  }
  void TearDown() override {
    // The watcher goes first, so it neither reports the removal of the folder nor calls a
    // collector that is being destroyed.
    watcher_.reset();
    fs::remove_all(vault_);
  }
  // `window` is the time over which changes are gathered into one batch. Tests choose it to suit
  // their own pauses.
  void start(std::chrono::milliseconds window = 300ms) {
    auto w = vault::start_vault_watch(vault_, collector_.sink(), window);
    ASSERT_TRUE(w) << w.error();
    watcher_ = std::move(*w);
  }
  void write(const std::string& rel, const std::string& text = "x") {
    fs::create_directories((vault_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete when this
    // returns. An existing file is truncated first.
    std::ofstream(vault_ / rel) << text;
  }
  fs::path vault_;
  Collector collector_;
  std::unique_ptr<vault::VaultWatcher> watcher_;
};

TEST(ListedNotePath, FollowsTheWalkAndTheTrashListing) {
  struct Case {
    std::string path;
    bool listed;
  };
  // The extension counts in any case, but `attachments` is excluded only in exactly this spelling,
  // at any depth. Dot folders are excluded, except that notes directly inside a top-level `.trash`
  // are listed. A file named just `.md` is listed too.
  const std::vector<Case> cases = {
      {"a.md", true},          {"A.MD", true},           {"Sub/n.Md", true},        {".md", true},
      {"attachments.md", true}, {"Attachments/n.md", true}, {".trash/t.md", true},   {"a.txt", false},
      {"a.md.bak", false},     {"attachments/n.md", false}, {"x/attachments/n.md", false},
      {".tovalmere/meta.json", false}, {".tovalmere/n.md", false}, {".hidden/n.md", false},
      {"x/.git/n.md", false},  {".trash/sub/t.md", false}, {"x/.trash/t.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vault::is_listed_note_path(c.path), c.listed) << c.path;
}

TEST_F(Watcher, ABurstOfChangesToOneFileIsOnePathInOneBatch) {
  start(600ms);
  auto began = std::chrono::steady_clock::now();
  // Five writes with 10 ms between them take about 50 ms, well inside the 600 ms window.
  for (int i = 0; i < 5; ++i) {
    write("n.md", std::to_string(i));
    std::this_thread::sleep_for(10ms);
  }
  auto took = std::chrono::steady_clock::now() - began;
  auto b = collector_.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, Batch{"n.md"});
  // A loaded machine can hold this thread past the window mid-burst; then the later writes are
  // rightly a batch of their own, and there is nothing to say about batching.
  if (took < 400ms) EXPECT_FALSE(collector_.next(900ms)) << "no second batch for the same burst";
}

TEST_F(Watcher, AMoveArrivesAsOneBatchWithBothPaths) {
  // Written before the watch starts, so only the rename produces events.
  write("a.md");
  start();
  fs::rename(vault_ / "a.md", vault_ / "b.md");
  auto b = collector_.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (Batch{"a.md", "b.md"}));
}

TEST_F(Watcher, ReportsOnlyWhatTheWalkWouldList) {
  // These folders exist when the watch starts, while `sub/attachments` and `.hidden` appear later.
  // The exclusions are thus tested both at the start and for new folders.
  fs::create_directories(vault_ / "attachments");
  fs::create_directories(vault_ / ".tovalmere");
  fs::create_directories(vault_ / ".trash" / "sub");
  start();
  for (std::string p : {"attachments/x.md", "sub/attachments/y.md", ".tovalmere/meta.json", ".tovalmere/z.md",
                        ".hidden/z.md", ".trash/sub/t.md", "notes.txt"})
    write(p);
  for (std::string p : {".trash/t.md", "Attachments/n.md", "attachments.md", "deep/er/N.MD"}) write(p);
  auto all = collector_.gather(4);
  EXPECT_EQ(all, (std::set<std::string>{".trash/t.md", "Attachments/n.md", "attachments.md", "deep/er/N.MD"}));
  // The wait is longer than the 300 ms window, so a wrongly reported path in a later batch would
  // still show up.
  EXPECT_FALSE(collector_.next(700ms));
}

TEST_F(Watcher, NewSubFoldersAreWatchedAndAFolderMovedInIsScanned) {
  start();
  fs::create_directories(vault_ / "a" / "b" / "c");
  std::this_thread::sleep_for(50ms);
  write("a/b/c/n.md");
  EXPECT_EQ(collector_.gather(1), (std::set<std::string>{"a/b/c/n.md"}));

  // A folder prepared outside the vault and moved in: every note it holds is reported.
  fs::path outside = vault_.string() + "-outside";
  // The folder lies beside the vault, so the move is a plain rename within one file system. The
  // kernel then reports only `Proj`, and the notes inside must be found by scanning it.
  fs::create_directories(outside / "Proj" / "deep");
  std::ofstream(outside / "Proj" / "one.md") << "1";
  std::ofstream(outside / "Proj" / "deep" / "two.md") << "2";
  std::ofstream(outside / "Proj" / "skip.txt") << "3";
  fs::rename(outside / "Proj", vault_ / "Proj");
  fs::remove_all(outside);
  EXPECT_EQ(collector_.gather(2), (std::set<std::string>{"Proj/deep/two.md", "Proj/one.md"}));
  write("Proj/deep/three.md");  // and it is watched from then on
  EXPECT_EQ(collector_.gather(1), (std::set<std::string>{"Proj/deep/three.md"}));
}

TEST_F(Watcher, FolderRenamesAndRemovalsReportEveryNoteHeldAndHeld) {
  write("F/a.md");
  write("F/sub/b.md");
  start();
  fs::rename(vault_ / "F", vault_ / "G");
  auto b = collector_.next();
  ASSERT_TRUE(b);
  // The events of a folder rename do not name the files inside, so the old paths must come from
  // what the watcher already knew. Old and new paths arrive together, in sorted order.
  EXPECT_EQ(*b, (Batch{"F/a.md", "F/sub/b.md", "G/a.md", "G/sub/b.md"}));
  write("G/sub/c.md");  // the renamed folder is watched under its new name
  EXPECT_EQ(collector_.gather(1), (std::set<std::string>{"G/sub/c.md"}));
  fs::remove_all(vault_ / "G");
  EXPECT_EQ(collector_.gather(3), (std::set<std::string>{"G/a.md", "G/sub/b.md", "G/sub/c.md"}));
}

TEST_F(Watcher, ALostEventQueueTriggersARescan) {
  // The sink blocks the watcher's thread, so the kernel's event queue overflows meanwhile.
  std::latch release(1);
  std::atomic<int> calls{0};
  collector_.on_batch = [&] {
    // Only the first batch waits; later calls find a count above 0 and pass straight through.
    if (calls++ == 0) release.wait();
  };
  write("keep.md", "old");
  write("gone.md");
  start(100ms);
  write("first.md");
  std::this_thread::sleep_for(400ms);  // the first batch is being delivered, and blocks
  // Three events a file: more than the kernel's queue holds.
  int queue = 16384;
  // If the file cannot be read, `queue` keeps its starting value.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue;
  // With 16384 this gives 5461 + 1500 = 6961 files, and at three events each 20883 events, more
  // than the queue can take.
  const int kFiles = queue / 3 + 1500;
  for (int i = 0; i < kFiles; ++i) write("n" + std::to_string(i) + ".md");  // in a watched folder
  // This change and the removal below come after the flood, when their events may be lost. The
  // rescan has to find them by comparing the folder with what was known before.
  write("keep.md", "changed text");
  fs::remove(vault_ / "gone.md");
  release.count_down();
  auto first = collector_.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, Batch{"first.md"});
  // The two extra paths are `keep.md` and `gone.md`.
  auto all = collector_.gather(kFiles + 2, 60s);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kFiles + 2));
  EXPECT_TRUE(all.contains("keep.md"));
  EXPECT_TRUE(all.contains("gone.md"));
  EXPECT_TRUE(all.contains("n0.md"));
  EXPECT_TRUE(all.contains("n" + std::to_string(kFiles - 1) + ".md"));
}

TEST_F(Watcher, ManyChangesAtOnceAreAllReported) {
  start();
  constexpr int kFiles = 2000;
  std::set<std::string> want;
  for (int i = 0; i < kFiles; ++i) {
    // Spreads the files over 20 folders, so 21 gives `f1/n21.md`. A folder's first note follows
    // right after its creation and may be there before the folder is watched; it must be reported
    // all the same.
    std::string p = "f" + std::to_string(i % 20) + "/n" + std::to_string(i) + ".md";
    write(p);
    want.insert(p);
  }
  EXPECT_EQ(collector_.gather(kFiles, 60s), want);
}

TEST_F(Watcher, TheDefaultWindowBatchesAnEditorsSaveSequence) {
  write("Note.md", "v1");
  start(600ms);
  // An editor's safe save: write a temporary file, rename it over the note, touch a backup.
  write(".Note.md.swp", "tmp");
  // Neither temporary name ends in `.md`, so only the rename onto `Note.md` yields a listed path.
  write("Note.md.tmp", "v2");
  fs::rename(vault_ / "Note.md.tmp", vault_ / "Note.md");
  fs::remove(vault_ / ".Note.md.swp");
  auto b = collector_.next();
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, Batch{"Note.md"});
}

TEST_F(Watcher, AMissingVaultFailsWithTheSystemText) {
  // The folder must exist when the watch starts. The failure comes back as a value, with the
  // system's text after a fixed beginning.
  auto w = vault::start_vault_watch(vault_ / "missing", collector_.sink());
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Failed to watch vault folder: No such file or directory");
}

}  // namespace
