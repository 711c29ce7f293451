/*
 * Installs a table of small commands, sends them by name with JSON arguments through
 * app::invoke_handler_entry, and compares the Reply that comes back, both its ok flag and its
 * whole text. Plain commands reply before the call returns, so call() gathers their replies in a
 * local; commands that run as a task or on the pool are awaited through the future from
 * call_async(). The fixture installs the test table before each test and empties it afterwards.
 * With that table empty, lookups are made among the program's own commands.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include "allocation_counter.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <new>
#include <thread>


namespace {

using app::ArgSpec;
using app::ArgType;
using app::Args;
using app::Command;
using app::CommandResult;
using app::Reply;
using app::Runs;
using base::json;

// The handlers are lambdas without captures in a constant table, so what t_read records has to go
// through a global. An empty log at the end of a test shows that t_read did not run.
std::vector<std::string> g_log;
// Points at a latch on the running test's stack. t_task_wait dereferences it on another thread, so
// it has to be set before that command is invoked.
std::latch* g_task_latch = nullptr;

constexpr ArgSpec kRelPath[] = {{"relPath", ArgType::Text}};
constexpr ArgSpec kFromTo[] = {{"from", ArgType::Text}, {"to", ArgType::Text}};
constexpr ArgSpec kPaths[] = {{"paths", ArgType::TextList}};
constexpr ArgSpec kEnabled[] = {{"enabled", ArgType::Bool}};
constexpr ArgSpec kEmail[] = {{"email", ArgType::OptionalText}};

// Indexes into Args follow the order of the specs, not of the JSON: t_rename called with
// {"to":"b","from":"a"} has "a" at 0 and "b" at 1.
const Command kTestCommands[] = {
    {"t_read", kRelPath, Runs::Plain,
     [](Args& a) -> CommandResult {
       g_log.push_back("read " + a.text(0));
       return json(a.text(0));
     }},
    {"t_rename", kFromTo, Runs::Plain,
     [](Args& a) -> CommandResult { return json::array({a.text(0), a.text(1)}); }},
    {"t_many", kPaths, Runs::Plain, [](Args& a) -> CommandResult { return json(a.list(0)); }},
    {"t_auto", kEnabled, Runs::Plain, [](Args& a) -> CommandResult { return json(a.flag(0)); }},
    {"t_resend", kEmail, Runs::Plain,
     [](Args& a) -> CommandResult {
       // A missing key and an explicit null both arrive as an empty optional, so either gives
       // "none".
       auto e = a.optional_text(0);
       return e ? json(*e) : json("none");
     }},
    {"t_none", {}, Runs::Plain, [](Args&) -> CommandResult { return json(nullptr); }},
    {"t_fail", {}, Runs::Plain, [](Args&) -> CommandResult { return std::unexpected(std::string("Failed to read x: gone")); }},
    {"t_throw", {}, Runs::Plain, [](Args&) -> CommandResult { throw std::runtime_error("boom"); }},
    {"t_throw_int", {}, Runs::Plain, [](Args&) -> CommandResult { throw 42; }},
    {"t_pool_throw_int", {}, Runs::TaskPool, [](Args&) -> CommandResult { throw 42; }},
    {"t_bad_utf8", {}, Runs::Plain, [](Args&) -> CommandResult { return json(std::string("a\xff" "b")); }},
    {"t_task_wait", {}, Runs::Task,
     [](Args&) -> CommandResult {
       g_task_latch->wait();
       return json("task done");
     }},
    {"t_pool", {}, Runs::TaskPool,
     [](Args&) -> CommandResult {
       std::ostringstream id;
       id << std::this_thread::get_id();
       return json(id.str());
     }},
};

// Replies are counted so that a second one would be noticed. last starts as a failure without
// text, so a reply that did not come cannot pass for a good one.
struct Collected {
  int replies = 0;
  Reply last{false, ""};
};

// Invokes synchronously and collects the replies (plain commands reply before returning).
Collected call(std::string_view name, const json& args) {
  Collected c;
  // The callback writes to c by reference, so only commands that reply before this returns may be
  // called this way; a later reply would land in a dead local.
  app::invoke_handler_entry(name, args, [&c](Reply r) {
    c.replies++;
    c.last = std::move(r);
  });
  return c;
}

// For commands that may reply after this function has returned. The callback shares ownership of
// the promise to keep it alive until then, and a second reply would make set_value throw.
std::future<Reply> call_async(std::string_view name, const json& args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  app::invoke_handler_entry(name, args, [promise](Reply r) { promise->set_value(std::move(r)); });
  return fut;
}

class CommandTable : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_test_commands(kTestCommands);
    g_log.clear();
  }
  void TearDown() override { app::set_test_commands({}); }
};

TEST_F(CommandTable, UnknownNamesAreRejectedAndTheMatchIsCaseSensitive) {
  for (std::string_view name : {"T_read", "t_rea", "t_readx", "", "Read_Text", "read text"}) {
    // invoke_handler answers an unknown name with false and no reply; invoke_handler_entry turns
    // the same case into one failed reply, so its caller still hears back.
    bool handled = app::invoke_handler(name, json::object(), [](Reply) { FAIL() << "no reply expected"; });
    EXPECT_FALSE(handled) << name;
    auto c = call(name, json::object());
    EXPECT_EQ(c.replies, 1);
    EXPECT_FALSE(c.last.ok);
    EXPECT_EQ(c.last.text, "Command " + std::string(name) + " not found");
  }
  EXPECT_TRUE(g_log.empty());
}

TEST_F(CommandTable, DecodingFailuresUseTheBridgeTexts) {
  struct Case {
    std::string name;
    json args;
    std::string text;
  };
  // A missing key and a null one fail differently: {} gives "missing required key relPath",
  // {"relPath":null} gives "invalid type: null". Lists are checked element by element, so ["a",2]
  // is refused because of the 2.
  const std::vector<Case> cases = {
      {"t_read", json::object(),
       "invalid args `relPath` for command `t_read`: command t_read missing required key relPath"},
      // the first bad key in the table's order is the one named
      {"t_rename", {{"to", 1}},
       "invalid args `from` for command `t_rename`: command t_rename missing required key from"},
      {"t_rename", {{"from", "a"}, {"to", 1}},
       "invalid args `to` for command `t_rename`: invalid type: integer `1`, expected a string"},
      {"t_read", {{"relPath", nullptr}},
       "invalid args `relPath` for command `t_read`: invalid type: null, expected a string"},
      {"t_many", {{"paths", json::array({"a", 2})}},
       "invalid args `paths` for command `t_many`: invalid type: integer `2`, expected a string"},
      {"t_many", {{"paths", "a"}},
       "invalid args `paths` for command `t_many`: invalid type: string \"a\", expected a sequence"},
      {"t_auto", {{"enabled", "true"}},
       "invalid args `enabled` for command `t_auto`: invalid type: string \"true\", expected a boolean"},
      {"t_auto", {{"enabled", 1.5}},
       "invalid args `enabled` for command `t_auto`: invalid type: floating point `1.5`, expected a boolean"},
      {"t_resend", {{"email", false}},
       "invalid args `email` for command `t_resend`: invalid type: boolean `false`, expected a string"},
      // an argument value that is not an object counts as {}
      {"t_read", json::array({"x"}),
       "invalid args `relPath` for command `t_read`: command t_read missing required key relPath"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.replies, 1);
    EXPECT_FALSE(got.last.ok) << c.text;
    EXPECT_EQ(got.last.text, c.text);
  }
  EXPECT_TRUE(g_log.empty()) << "no handler may run when decoding fails";
}

TEST_F(CommandTable, DecodesEachTypeAndIgnoresExtraKeys) {
  struct Case {
    std::string name;
    json args;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"t_read", {{"relPath", "a/b.md"}, {"force", true}}, R"("a/b.md")"},
      {"t_rename", {{"to", "b"}, {"from", "a"}}, R"(["a","b"])"},
      {"t_many", {{"paths", json::array()}}, "[]"},
      {"t_many", {{"paths", {"x", "y"}}}, R"(["x","y"])"},
      {"t_auto", {{"enabled", true}}, "true"},
      {"t_resend", json::object(), R"("none")"},
      {"t_resend", {{"email", nullptr}}, R"("none")"},
      {"t_resend", {{"email", "a@b.c"}}, R"("a@b.c")"},
      {"t_none", json::object(), "null"},
      {"t_none", json("not an object"), "null"},
      {"t_none", json(nullptr), "null"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.replies, 1);
    EXPECT_TRUE(got.last.ok) << c.name << " " << got.last.text;
    EXPECT_EQ(got.last.text, c.reply);
  }
}

TEST_F(CommandTable, ArgumentTextThatIsNotJsonCountsAsEmpty) {
  Collected c;
  // This passes raw text rather than a json value. Text that cannot be parsed becomes {}, and
  // since t_none needs no arguments it still runs.
  app::invoke_handler_entry("t_none", std::string_view("{not json"), [&](Reply r) {
    c.replies++;
    c.last = r;
  });
  EXPECT_EQ(c.replies, 1);
  EXPECT_EQ(c.last.text, "null");
}

TEST_F(CommandTable, HandlerFailuresReplyOnceWithTheTextUnchanged) {
  auto failed = call("t_fail", json::object());
  EXPECT_EQ(failed.replies, 1);
  EXPECT_FALSE(failed.last.ok);
  EXPECT_EQ(failed.last.text, "Failed to read x: gone");

  // A standard exception gives its what() text. A thrown int, as in t_throw_int, has no text to
  // give, so the reply is a fixed sentence naming the command.
  auto thrown = call("t_throw", json::object());
  EXPECT_EQ(thrown.replies, 1);
  EXPECT_FALSE(thrown.last.ok);
  EXPECT_EQ(thrown.last.text, "boom");

  auto odd = call("t_throw_int", json::object());
  EXPECT_EQ(odd.replies, 1);
  EXPECT_FALSE(odd.last.ok);
  EXPECT_EQ(odd.last.text, "The command t_throw_int failed unexpectedly.");

  // On a pool thread an exception that escaped would end the process, and one swallowed without a
  // reply would leave get() waiting forever.
  Reply pooled = call_async("t_pool_throw_int", json::object()).get();
  EXPECT_FALSE(pooled.ok);
  EXPECT_EQ(pooled.text, "The command t_pool_throw_int failed unexpectedly.");
}

TEST_F(CommandTable, InvalidUtf8InARepliedValueIsReplacedNotThrown) {
  auto c = call("t_bad_utf8", json::object());
  EXPECT_EQ(c.replies, 1);
  ASSERT_TRUE(c.last.ok);
  // 0xFF does not occur in UTF-8 and comes back as U+FFFD, bytes EF BF BD. The literal is split
  // before b because b is a hex digit and would be read into the escape.
  EXPECT_EQ(c.last.text, "\"a\xEF\xBF\xBD" "b\"");
}

TEST_F(CommandTable, PlainCommandsRunInOrderOnTheCallingThread) {
  for (int i = 0; i < 5; ++i) call("t_read", {{"relPath", std::to_string(i)}});
  EXPECT_EQ(g_log, (std::vector<std::string>{"read 0", "read 1", "read 2", "read 3", "read 4"}));
}

TEST_F(CommandTable, ABlockedTaskDoesNotDelayALaterPlainCommand) {
  std::latch latch(1);
  g_task_latch = &latch;
  auto task = call_async("t_task_wait", json::object());
  // The task is still blocked, yet a plain command runs and replies at once.
  auto plain = call("t_read", {{"relPath", "after"}});
  EXPECT_EQ(plain.replies, 1);
  EXPECT_EQ(plain.last.text, "\"after\"");
  // A timeout here shows that the task was still waiting when the plain command had already
  // replied.
  EXPECT_EQ(task.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  latch.count_down();
  Reply r = task.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "\"task done\"");
  // The latch is a local, so the pointer is cleared before it goes out of scope.
  g_task_latch = nullptr;
}

TEST_F(CommandTable, PoolTasksRunOffTheCallingThread) {
  std::ostringstream me;
  me << std::this_thread::get_id();
  Reply r = call_async("t_pool", json::object()).get();
  ASSERT_TRUE(r.ok);
  // The reply is a JSON string, so this thread's id goes through dump() as well; comparing 7 with
  // "7" would differ even on the same thread.
  EXPECT_NE(r.text, json(me.str()).dump());
}

TEST_F(CommandTable, NameLookupsAllocateNothing) {
  app::set_test_commands({});
  app::find_command("warm_up");  // builds the index once
  // Counted only after the first lookup, so the memory for the index is left out. The last name
  // below is too long for std::string's in-place buffer, so a lookup that copied it would show up
  // as an allocation.
  long before = test::allocation_count();
  for (std::string_view name : {"read_text", "Read_Text", "sync_verify_and_log_in", "x", "",
                                "a_name_that_is_much_longer_than_any_command_name"})
    app::find_command(name);
  EXPECT_EQ(test::allocation_count(), before);
}

TEST(CommandTableReal, RealCommandsDecodeInTheTablesOrder) {
  app::set_test_commands({});
  struct Case {
    std::string name;
    json args;
    std::string text;
  };
  // The rows fail at the name or at an argument, so no real handler runs. In the rename_path row
  // `to` is wrong as well, but `from` is checked first.
  const std::vector<Case> cases = {
      {"Read_Text", {{"relPath", "a.md"}}, "Command Read_Text not found"},
      {"read_text", json::object(),
       "invalid args `relPath` for command `read_text`: command read_text missing required key relPath"},
      {"rename_path", {{"to", 1}},
       "invalid args `from` for command `rename_path`: command rename_path missing required key from"},
      {"read_many_text", {{"paths", json::array({"a.md", 3})}},
       "invalid args `paths` for command `read_many_text`: invalid type: integer `3`, expected a string"},
      {"write_text", {{"relPath", "a.md"}, {"contents", nullptr}},
       "invalid args `contents` for command `write_text`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.replies, 1);
    EXPECT_FALSE(got.last.ok);
    EXPECT_EQ(got.last.text, c.text);
  }
}

TEST(CommandTableReal, EveryCommandNameIsSnakeCaseAndUnique) {
  auto all = app::all_commands();
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_NE(app::find_command(all[i].name), nullptr) << all[i].name;
    for (char ch : all[i].name) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '_') << all[i].name;
    for (std::size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i].name, all[j].name);
  }
}

}  // namespace
