/*
 * Checks how shortcut text becomes an accelerator and how the hot-key service binds, saves and
 * clears it. Text goes through parse_shortcut to a Combination, which the service hands to the
 * installed Registrar before it writes the text to a file under XDG_CONFIG_HOME. The fixture
 * supplies a temporary folder for that file and a FakeRegistrar that notes bound accelerators in
 * the fixture's bound_ set. The tests look at both the set and the file, since the two can end up
 * differing.
 */
#include "app/hotkey.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using app::hotkey::Combination;

struct ParseCase {
  const char* text;
  const char* accelerator;  // nullptr: refused with `error`
  std::string_view error;
};

TEST(HotkeyParse, Table) {
  // Modifiers come out as Ctrl, Alt, Shift whatever order they were typed in:
  // Alt+Shift+CmdOrCtrl+PageDown gives <Ctrl><Alt><Shift>Page_Down. CmdOrCtrl and Ctrl are the
  // same modifier here, so having both counts as a repeat. In CmdOrCtrl++ the second plus is the
  // key itself. F0 and F25 lie just outside the range of function keys, which need no modifier.
  const ParseCase cases[] = {
      {"CmdOrCtrl+Shift+H", "<Ctrl><Shift>h", {}},
      {"Alt+Space", "<Alt>space", {}},
      {"CmdOrCtrl+F5", "<Ctrl>F5", {}},
      {"F9", "F9", {}},
      {"Shift+F24", "<Shift>F24", {}},
      {"Ctrl+Alt+K", "<Ctrl><Alt>k", {}},
      {"Control+ArrowUp", "<Ctrl>Up", {}},
      {"Alt+Shift+CmdOrCtrl+PageDown", "<Ctrl><Alt><Shift>Page_Down", {}},
      {"CmdOrCtrl+Enter", "<Ctrl>Return", {}},
      {"CmdOrCtrl+1", "<Ctrl>1", {}},
      {"CmdOrCtrl+,", "<Ctrl>comma", {}},
      {"CmdOrCtrl++", "<Ctrl>plus", {}},
      {"Alt+/", "<Alt>slash", {}},
      // Refusals: unknown parts, repeats, a modifier alone, no main key.
      {"", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+Ctrl+K", nullptr, app::hotkey::kUnknownCombination},
      {"Alt+Alt+K", nullptr, app::hotkey::kUnknownCombination},
      {"Super+K", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+Shift", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+", nullptr, app::hotkey::kUnknownCombination},
      {"Alt++H", nullptr, app::hotkey::kUnknownCombination},
      {"+H", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+Dead", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+Unidentified", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+F25", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+F0", nullptr, app::hotkey::kUnknownCombination},
      {"CmdOrCtrl+é", nullptr, app::hotkey::kUnknownCombination},
      {"K+Alt", nullptr, app::hotkey::kUnknownCombination},
      // A bare key, or Shift with one, would be taken from every program.
      {"H", nullptr, app::hotkey::kNeedsModifier},
      {"Space", nullptr, app::hotkey::kNeedsModifier},
      {"Shift+H", nullptr, app::hotkey::kNeedsModifier},
  };
  for (const auto& c : cases) {
    auto parsed = app::hotkey::parse_shortcut(c.text);
    if (c.accelerator) {
      // ASSERT, not EXPECT, because the next line dereferences the result, which may only be done
      // when it holds a value.
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->accelerator(), c.accelerator) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text << " gave " << parsed->accelerator();
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

// Records what is bound, refuses one accelerator, and can stand for a desktop without hot keys.
class FakeRegistrar final : public app::hotkey::Registrar {
 public:
  // The set belongs to the fixture, as the registrar itself is handed over to the service and the
  // test could not look inside it afterwards.
  FakeRegistrar(std::set<std::string>* bound, std::string taken, bool available)
      : bound_(bound), taken_(std::move(taken)), available_(available) {}
  bool available() const override { return available_; }
  bool bind(const Combination& c) override {
    EXPECT_TRUE(available_) << "bound on a desktop without hot keys";
    // Refused before anything is recorded, as if another program already held the keys.
    if (c.accelerator() == taken_) return false;
    // Binding twice would fire twice: the program must unbind first.
    EXPECT_FALSE(bound_->contains(c.accelerator())) << "bound twice: " << c.accelerator();
    bound_->insert(c.accelerator());
    return true;
  }
  void unbind(const Combination& c) override { bound_->erase(c.accelerator()); }

 private:
  std::set<std::string>* bound_;
  std::string taken_;
  bool available_;
};

class HotkeyService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs out of each other's folder.
    root_ = fs::temp_directory_path() / ("tv-hotkey-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    install(true);
  }
  void TearDown() override {
    // The registrar points into this fixture's bound_, so it has to go before the fixture does.
    app::hotkey::set_registrar(nullptr);
    fs::remove_all(root_);
  }
  void install(bool available) {
    app::hotkey::set_registrar(std::make_unique<FakeRegistrar>(&bound_, "<Ctrl><Alt>t", available));
  }
  fs::path file() const { return root_ / "tovalmere" / "global_hotkey.txt"; }
  // No value means there is no file, which the tests must tell apart from an empty one.
  std::optional<std::string> file_bytes() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write_file(std::string_view bytes) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;
  }

  fs::path root_;
  std::set<std::string> bound_;
};

TEST_F(HotkeyService, RegisterSavesExactTextAndReplacesTheOldOne) {
  ASSERT_TRUE(app::hotkey::register_global_hotkey("CmdOrCtrl+Shift+H"));
  // The file keeps the text as it was typed, not the accelerator made from it.
  EXPECT_EQ(file_bytes(), "CmdOrCtrl+Shift+H");
  EXPECT_EQ(bound_, (std::set<std::string>{"<Ctrl><Shift>h"}));
  ASSERT_TRUE(app::hotkey::register_global_hotkey("Alt+F2"));
  EXPECT_EQ(file_bytes(), "Alt+F2");
  EXPECT_EQ(bound_, (std::set<std::string>{"<Alt>F2"}));
  // The same one again: unbound first, then bound again.
  ASSERT_TRUE(app::hotkey::register_global_hotkey("Alt+F2"));
  EXPECT_EQ(bound_, (std::set<std::string>{"<Alt>F2"}));
  // No temporary file left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(HotkeyService, RefusedCombinationKeepsTheOneInForceAndTheFile) {
  ASSERT_TRUE(app::hotkey::register_global_hotkey("Alt+F2"));
  // Ctrl+Alt+T is valid text and is refused only by the registrar's bind; the other two fail in
  // parsing. Either way Alt+F2 must still be bound and saved afterwards.
  struct Case {
    const char* shortcut;
    std::string_view why;
  } cases[] = {
      {"Ctrl+Alt+T", app::hotkey::kInUse},
      {"Hyper+Q", app::hotkey::kUnknownCombination},
      {"Q", app::hotkey::kNeedsModifier},
  };
  for (const auto& c : cases) {
    auto r = app::hotkey::register_global_hotkey(c.shortcut);
    ASSERT_FALSE(r) << c.shortcut;
    EXPECT_EQ(r.error(), "Could not register '" + std::string(c.shortcut) + "': " + std::string(c.why));
    EXPECT_EQ(bound_, (std::set<std::string>{"<Alt>F2"})) << c.shortcut;
    EXPECT_EQ(file_bytes(), "Alt+F2") << c.shortcut;
    EXPECT_EQ(app::hotkey::read_saved_hotkey(), "Alt+F2");
  }
}

TEST_F(HotkeyService, UnregisterRemovesKeysAndFile) {
  ASSERT_TRUE(app::hotkey::register_global_hotkey("Alt+F2"));
  ASSERT_TRUE(app::hotkey::unregister_global_hotkey());
  EXPECT_TRUE(bound_.empty());
  EXPECT_FALSE(fs::exists(file()));
  // Without a file it still succeeds.
  EXPECT_TRUE(app::hotkey::unregister_global_hotkey());
}

TEST_F(HotkeyService, SavedTextIsTrimmedAndBlankMeansNone) {
  struct Case {
    std::optional<std::string_view> bytes;
    std::optional<std::string> saved;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"  \n\r\n\t", std::nullopt},
      {"  Alt+F2\n", "Alt+F2"},
      {"Alt+\xff", std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    // Removes the file of the row before, so a row without bytes meets a missing file.
    fs::remove(file());
    if (c.bytes) write_file(*c.bytes);
    EXPECT_EQ(app::hotkey::read_saved_hotkey(), c.saved);
  }
}

TEST_F(HotkeyService, StartRegistersTheSavedTextAndIgnoresFailures) {
  write_file(" Ctrl+Alt+K\n");
  app::hotkey::register_saved_hotkey();
  EXPECT_EQ(bound_, (std::set<std::string>{"<Ctrl><Alt>k"}));

  // Emptying the set and installing a new registrar imitate a fresh start of the program.
  bound_.clear();
  install(true);
  write_file("Ctrl+Alt+T");  // taken by another program
  app::hotkey::register_saved_hotkey();
  EXPECT_TRUE(bound_.empty());
  EXPECT_EQ(file_bytes(), "Ctrl+Alt+T");  // the choice is kept for the next start
}

TEST_F(HotkeyService, WithoutX11NothingIsBoundAndClearingStillWorks) {
  install(false);
  write_file("Ctrl+Alt+K");
  app::hotkey::register_saved_hotkey();  // FakeRegistrar fails the test if bind is called
  // Alt+F2 is valid text, so only the missing desktop support refuses it, and the saved text stays
  // as it was. Clearing below works without that support, so a stored choice can still be dropped.
  auto r = app::hotkey::register_global_hotkey("Alt+F2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Could not register 'Alt+F2': global hotkeys need an X11 desktop");
  EXPECT_EQ(file_bytes(), "Ctrl+Alt+K");
  EXPECT_TRUE(app::hotkey::unregister_global_hotkey());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(bound_.empty());
}

TEST_F(HotkeyService, UnwritableFolderGivesTheSystemTextAndKeepsTheNewKeys) {
  // A file where the application-data folder should be.
  fs::remove_all(root_ / "tovalmere");
  std::ofstream(root_ / "tovalmere") << "x";
  auto r = app::hotkey::register_global_hotkey("Alt+F2");
  ASSERT_FALSE(r);
  // The keys were bound and only saving failed, so the error is the system's own text without the
  // "Could not register" prefix. The new keys stay in force even though the call reports failure.
  EXPECT_EQ(r.error().find("Could not register"), std::string::npos) << r.error();
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(bound_, (std::set<std::string>{"<Alt>F2"}));
}

}  // namespace
