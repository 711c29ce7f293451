// `save_file_dialog` through the command table with a stub dialog: what is written where,
// and what the page is answered.
#include "app/save_dialog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/command_table.h"
#include "base/json.h"

namespace {

namespace fs = std::filesystem;

// Waits for the reply of a command that runs on another thread. The limit of 20 seconds turns a
// lost reply into an ordinary failure instead of a hang, and the shared promise lets a late one
// still arrive after this has returned.
app::Reply call(std::string_view args) {
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto future = promise->get_future();
  app::invoke_handler_entry("save_file_dialog", args, [promise](app::Reply r) { promise->set_value(std::move(r)); });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {false, "no reply"};
  return future.get();
}

std::string args(std::string_view name, std::string_view contents) {
  return base::json{{"defaultName", name}, {"contents", contents}}.dump();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(out.begin(), out.end());
  return out;
}

class SaveFileDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/tv-save-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The stub captures this fixture, so it is taken out before the fixture goes.
    app::set_save_dialog(nullptr);
    fs::remove_all(dir_);
  }
  // The stub answers `answer` and notes what it was asked.
  void answer(std::optional<std::string> answer) {
    // Runs on the task's thread; the tests read these fields only after call() has waited for the
    // reply, so they take no lock.
    app::set_save_dialog([this, answer](std::string_view title, std::string_view name) {
      ++asked_;
      title_ = title;
      name_ = name;
      return answer;
    });
  }
  fs::path dir_;
  int asked_ = 0;
  std::string title_, name_;
};

TEST_F(SaveFileDialog, RunsAsATask) {
  const app::Command* command = app::find_command("save_file_dialog");
  ASSERT_NE(command, nullptr);
  // The dialog waits for the user, and a Plain command would hold up the calling thread meanwhile.
  EXPECT_EQ(command->runs, app::Runs::Task);
}

TEST_F(SaveFileDialog, ANewFileIsWrittenAndItsPathAnswered) {
  const fs::path target = dir_ / "My_note.html";
  answer(target.string());
  const std::string page = "<!DOCTYPE html><p>caf\xc3\xa9 \xe2\x9c\x93</p>";
  app::Reply r = call(args("My_note.html", page));
  ASSERT_TRUE(r.ok) << r.text;
  // The answer is a JSON string, so it is parsed before it is compared.
  EXPECT_EQ(base::json::parse(r.text), target.string());
  EXPECT_EQ(slurp(target), page);
  EXPECT_EQ(title_, "Save HTML page");
  EXPECT_EQ(name_, "My_note.html");
}

TEST_F(SaveFileDialog, AReplacedFileKeepsItsModeAndNoTemporaryFileStays) {
  const fs::path target = dir_ / "page.html";
  // Longer than the new text, so a leftover tail would show.
  std::ofstream(target) << "an older and much longer page than the new one";
  ::chmod(target.c_str(), 0640);
  answer(target.string());
  ASSERT_TRUE(call(args("page.html", "new")).ok);
  EXPECT_EQ(slurp(target), "new");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // 07777 drops the file-type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"page.html"});
}

TEST_F(SaveFileDialog, AChosenLinkWritesItsTargetAndStaysALink) {
  const fs::path target = dir_ / "real.html", link = dir_ / "link.html";
  std::ofstream(target) << "old";
  fs::create_symlink(target, link);
  answer(link.string());
  app::Reply r = call(args("link.html", "through the link"));
  ASSERT_TRUE(r.ok) << r.text;
  // The reply names the link that was chosen while the bytes go into real.html; a new file moved
  // over link.html would have replaced the link instead.
  EXPECT_EQ(base::json::parse(r.text), link.string());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "through the link");
}

TEST_F(SaveFileDialog, FailuresAndCancelWriteNothing) {
  // A cancel is a success that answers null, while the other two rows fail. The byte E9 followed
  // by a full stop is not UTF-8, as it opens a three-byte sequence.
  struct Case {
    const char* what;
    std::optional<std::string> chosen;
    app::Reply reply;
  } cases[] = {
      {"cancel", std::nullopt, {true, "null"}},
      {"missing folder", (dir_ / "gone" / "x.html").string(),
       {false, std::error_code(ENOENT, std::generic_category()).message()}},
      {"not UTF-8", (dir_ / "caf\xe9.html").string(), {false, "The chosen file's path is not valid UTF-8 text."}},
  };
  for (const Case& c : cases) {
    answer(c.chosen);
    app::Reply r = call(args("x.html", "text"));
    EXPECT_EQ(r.ok, c.reply.ok) << c.what;
    EXPECT_EQ(r.text, c.reply.text) << c.what;
    EXPECT_TRUE(fs::is_empty(dir_)) << c.what;
  }
  // With no dialog installed every save is a cancel.
  app::set_save_dialog(nullptr);
  EXPECT_EQ(call(args("x.html", "text")).text, "null");
}

TEST_F(SaveFileDialog, BadArgumentsNeverOpenTheDialog) {
  // The stub would give a usable path, so a dialog opened by mistake would show in asked_ and a
  // written file in the folder.
  answer((dir_ / "x.html").string());
  const char* cases[] = {
      R"({"defaultName":"x.html"})",
      R"({"contents":"text"})",
      R"({"defaultName":"x.html","contents":7})",
      R"({"defaultName":null,"contents":"text"})",
  };
  for (const char* a : cases) {
    app::Reply r = call(a);
    EXPECT_FALSE(r.ok) << a;
    EXPECT_TRUE(r.text.starts_with("invalid args `")) << a << " -> " << r.text;
  }
  EXPECT_EQ(asked_, 0);
  EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
