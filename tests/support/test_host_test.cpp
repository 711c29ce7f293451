/*
 * Tests the parts the test host is built from, without starting its HTTP server: option parsing,
 * the token, the bridge script and its tag, the command queue, the event streams and the fixture
 * folder. The queue and stream tests use real, short waits, and one of them pushes from a second
 * thread. The fixture tests work on a small folder tree in the temporary directory, built before
 * each test and removed after it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "command_queue.h"
#include "event_hub.h"
#include "fixture_files.h"
#include "host_bridge.h"
#include "test_host_options.h"

namespace {

using namespace std::chrono_literals;
using test_host::CommandQueue;
using test_host::CommandRequest;
using test_host::Sequence;

// Takes a vector so that cases can be written as brace lists; the span only borrows it for the
// length of the call.
base::Result<test_host::Settings> parse(std::vector<const char*> args) {
  return test_host::parse_settings(std::span<const char* const>(args.data(), args.size()));
}

TEST(TestHostSettings, ParsesEveryOptionInBothForms) {
  auto s = parse({"--port", "8123", "--pick-folder=/tmp/pick", "--save-dir", "/tmp/save", "--launch-file",
                  "/tmp/a b.md", "--fixtures=tests/browser/fixtures"});
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->port, 8123);
  EXPECT_EQ(s->pick_folder, "/tmp/pick");
  EXPECT_EQ(s->save_dir, "/tmp/save");
  EXPECT_EQ(s->launch_file, "/tmp/a b.md");
  EXPECT_EQ(s->fixtures, "tests/browser/fixtures");
  EXPECT_TRUE(s->test_commands) << "fixtures bring the test commands";

  auto plain = parse({});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port, 0);
  EXPECT_FALSE(plain->test_commands);
  EXPECT_FALSE(plain->fixtures);
  // The flag also works alone, without a fixtures folder.
  EXPECT_TRUE(parse({"--test-commands"})->test_commands);
}

TEST(TestHostSettings, RefusesBadInputWithAClearMessage) {
  struct Case {
    std::vector<const char*> args;
    std::string error;
  };
  // Each case pins the full message. The port cases cover text, a number out of range, a negative
  // one and trailing characters; the last three cover an unknown option, a stray file name and a
  // flag that was given a value.
  const std::vector<Case> cases = {
      {{"--port", "http"}, "--port needs a number from 0 to 65535, not \"http\""},
      {{"--port", "70000"}, "--port needs a number from 0 to 65535, not \"70000\""},
      {{"--port=-1"}, "--port needs a number from 0 to 65535, not \"-1\""},
      {{"--port", "80x"}, "--port needs a number from 0 to 65535, not \"80x\""},
      {{"--save-dir"}, "--save-dir needs a value"},
      {{"--pick-folder="}, "--pick-folder needs a value"},
      {{"--verbose"}, "unknown option \"--verbose\""},
      {{"note.md"}, "unknown option \"note.md\""},
      {{"--test-commands=yes"}, "unknown option \"--test-commands=yes\""},
  };
  for (const auto& c : cases) {
    auto s = parse(c.args);
    ASSERT_FALSE(s) << c.error;
    EXPECT_EQ(s.error(), c.error);
  }
}

TEST(TestHostToken, IsThirtyTwoFreshHexCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto t = test_host::make_token();
    ASSERT_TRUE(t) << t.error();
    ASSERT_EQ(t->size(), 32u);
    for (char c : *t) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *t;
    seen.insert(*t);
  }
  // A set drops duplicates, so 20 entries mean that no token came up twice.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(TestHostToken, MatchesOnlyTheExactToken) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  EXPECT_TRUE(test_host::token_matches(token, token));
  // Near misses: empty, one character short, one too long, a different first character, and the
  // same digits in upper case.
  for (std::string other : {std::string(), std::string("0123456789abcdef0123456789abcde"),
                            std::string("0123456789abcdef0123456789abcdef0"), std::string("1123456789abcdef0123456789abcdef"),
                            std::string("0123456789ABCDEF0123456789ABCDEF")})
    EXPECT_FALSE(test_host::token_matches(token, other)) << other;
  EXPECT_FALSE(test_host::token_matches("", "")) << "no token configured must never match";
}

TEST(TestHostBridge, TheScriptTagComesFirstInTheHead) {
  const std::string tag = "<script src=\"/__tovalmere__/bridge.js\"></script>";
  struct Case {
    std::string html, expected;
  };
  // The tag has to run before the page's own scripts, so it goes right after the opening head tag,
  // whatever its case or attributes. The later cases step down through the fallbacks: after html,
  // after the doctype, then at the very start, even for an empty page.
  const std::vector<Case> cases = {
      {"<!doctype html><html><head><title>x</title></head></html>",
       "<!doctype html><html><head>" + tag + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"en\"><script src=a.js></script>", "<HTML><HEAD lang=\"en\">" + tag + "<script src=a.js></script>"},
      // <header> is not the head; without a head the tag follows <html>
      {"<html lang=en><body><header>h</header></body>", "<html lang=en>" + tag + "<body><header>h</header></body>"},
      // a doctype stays first so the page keeps standards mode
      {"<!DOCTYPE html>\n<p>hi", "<!DOCTYPE html>" + tag + "\n<p>hi"},
      {"<p>hi</p>", tag + "<p>hi</p>"},
      {"", tag},
  };
  for (const auto& c : cases) EXPECT_EQ(test_host::inject_bridge_tag(c.html), c.expected) << c.html;
}

TEST(TestHostBridge, TheScriptCallsTheSharedShimWithTheToken) {
  std::string script = test_host::bridge_script("00ff00ff00ff00ff00ff00ff00ff00ff");
  // The token must appear as a quoted constant, and the last search checks that the shim is really
  // called with it, not merely defined.
  EXPECT_NE(script.find("const token = '00ff00ff00ff00ff00ff00ff00ff00ff';"), std::string::npos);
  EXPECT_NE(script.find("function installTovalmereBridge(transport, token)"), std::string::npos);
  EXPECT_NE(script.find("function makeTestHostTransport(token)"), std::string::npos);
  EXPECT_NE(script.find("(transport, token);"), std::string::npos);
}

// Builds a request whose name identifies it. The respond callback would add that name to ran, but
// drain reads names straight from the requests.
CommandRequest named(std::vector<std::string>& ran, std::string name) {
  return CommandRequest{name, "{}", [&ran, name](app::Reply) { ran.push_back(name); }};
}

// Pops up to n requests and returns their names in the order they came out. pop blocks while
// nothing is ready, so n should not exceed the number pushed; a closed queue ends the loop early.
std::vector<std::string> drain(CommandQueue& q, std::size_t n) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < n; ++i) {
    auto r = q.pop();
    if (!r) break;
    names.push_back(r->name);
  }
  return names;
}

TEST(TestHostQueue, RunsEachPagesRequestsInSequenceOrder) {
  // The long timeout keeps gap skipping out of this test: only the sequence numbers decide the
  // order.
  CommandQueue q(10s);
  std::vector<std::string> ran;
  q.push(named(ran, "a2"), Sequence{"a", 2});
  q.push(named(ran, "b0"), Sequence{"b", 0});
  q.push(named(ran, "a1"), Sequence{"a", 1});
  q.push(named(ran, "plain"));
  q.push(named(ran, "a0"), Sequence{"a", 0});
  // a2 and a1 are held until a0 arrives, though they were pushed earlier. Page b counts separately
  // and a request without a sequence waits for nobody, so b0 and plain come out first.
  EXPECT_EQ(drain(q, 5), (std::vector<std::string>{"b0", "plain", "a0", "a1", "a2"}));
}

TEST(TestHostQueue, AGapThatNeverFillsIsSkippedAfterTheTimeout) {
  CommandQueue q(50ms);
  std::vector<std::string> ran;
  q.push(named(ran, "p3"), Sequence{"p", 3});
  q.push(named(ran, "p1"), Sequence{"p", 1});
  auto start = std::chrono::steady_clock::now();
  // Number 0 never came, so p1 is released only after the timeout, and p3 follows although 2 is
  // missing too.
  EXPECT_EQ(drain(q, 2), (std::vector<std::string>{"p1", "p3"}));
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  // A late arrival of a skipped number still runs; later numbers keep their order.
  q.push(named(ran, "p0"), Sequence{"p", 0});
  q.push(named(ran, "p5"), Sequence{"p", 5});
  // Pushed after p5 but expected before it: once 3 has run, 4 is the next number, and the late p0
  // does not set the count back.
  q.push(named(ran, "p4"), Sequence{"p", 4});
  EXPECT_EQ(drain(q, 3), (std::vector<std::string>{"p0", "p4", "p5"}));
}

TEST(TestHostQueue, PopWaitsForAPushFromAnotherThreadAndEndsWhenClosed) {
  CommandQueue q;
  std::vector<std::string> ran;
  std::thread producer([&] {
    std::this_thread::sleep_for(20ms);
    q.push(named(ran, "late"), Sequence{"x", 0});
    // Closing right after the push shows that a request already queued is still delivered; only
    // the pop after it comes back empty.
    q.close();
  });
  auto first = q.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "late");
  EXPECT_FALSE(q.pop());
  producer.join();
}

TEST(TestHostEvents, EveryStreamGetsEveryEventInOrder) {
  test_host::EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  // The line break in the second name must reach the stream as an escape. A raw one would split
  // the data line and break the server-sent event frame.
  hub.publish("vault-files-changed", base::json::array({"a.md", "line\nbreak.md"}));
  hub.publish("sync-status", nullptr);
  for (auto& s : {a, b}) {
    EXPECT_EQ(s->next_frame(1s), "data: {\"event\":\"vault-files-changed\",\"payload\":[\"a.md\",\"line\\nbreak.md\"]}\n\n");
    EXPECT_EQ(s->next_frame(1s), "data: {\"event\":\"sync-status\",\"payload\":null}\n\n");
    // Both events have been read, so the short wait runs out and yields a comment frame that keeps
    // the connection in use.
    EXPECT_EQ(s->next_frame(10ms), ": keep-alive\n\n");
  }
  hub.unsubscribe(a);
  // An unsubscribed stream returns nothing, not a keep-alive, which is how the host's content
  // provider learns to stop.
  EXPECT_FALSE(a->next_frame(1s));
  EXPECT_EQ(hub.stream_count(), 1u);
}

TEST(TestHostEvents, AStreamThatFallsTooFarBehindIsClosed) {
  test_host::EventHub hub;
  auto slow = hub.subscribe();
  // The bound is inclusive, so this publishes one frame more than the limit while nobody reads.
  for (std::size_t i = 0; i <= test_host::EventHub::kMaxQueuedFrames; ++i) hub.publish("sync-status", nullptr);
  EXPECT_FALSE(slow->next_frame(10ms));
}

// Gives each test a root folder with two files, a secret file beside the root, and a link inside
// the root that points out to it. root_ holds the path as fixtures_root returned it, which is the
// form the host passes to read_fixture.
class TestHostFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders;
    // the removal below clears anything left under the same name.
    base_ = std::filesystem::temp_directory_path() / ("tv-fixtures-" + std::to_string(getpid()));
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "root" / "sub");
    std::ofstream(base_ / "root" / "index.html") << "<p>index</p>";
    std::ofstream(base_ / "root" / "sub" / "app.js") << "1;";
    std::ofstream(base_ / "secret.txt") << "outside";
    std::filesystem::create_symlink(base_ / "secret.txt", base_ / "root" / "link.txt");
    auto root = test_host::fixtures_root((base_ / "root").string());
    ASSERT_TRUE(root) << root.error();
    root_ = *root;
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  std::filesystem::path base_;
  std::string root_;
};

TEST_F(TestHostFixtures, ServesFilesInsideTheFolderOnly) {
  auto index = test_host::read_fixture(root_, "/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, "<p>index</p>");
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  auto js = test_host::read_fixture(root_, "/sub/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->content_type, "text/javascript; charset=utf-8");

  // Covers climbing out with dots, a link that leads outside, a folder, a missing file, a doubled
  // slash and a path without its leading slash. "/./index.html" is refused although the file
  // exists, so dot segments are not resolved on the caller's behalf.
  for (std::string_view path : {"/../secret.txt", "/sub/../../secret.txt", "/link.txt", "/sub", "/missing.html",
                                "//etc/passwd", "/./index.html", "relative.html"})
    EXPECT_FALSE(test_host::read_fixture(root_, path)) << path;
  // A root must be an existing folder: a plain file and a missing path both fail, which makes the
  // host stop at start-up.
  EXPECT_FALSE(test_host::fixtures_root((base_ / "secret.txt").string()));
  EXPECT_FALSE(test_host::fixtures_root((base_ / "nowhere").string()));
}

}  // namespace
