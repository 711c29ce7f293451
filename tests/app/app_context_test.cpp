/*
 * Checks the built app context against its configured values and the folders derived from the
 * environment, then the embedded script and icon and the start of a background thread. ScopedEnv
 * changes variables of the whole process, so the context must be built while the guards are alive.
 */
#include "app/app_context.h"
#include "app/window_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // A null `value` unsets the variable for the guard's life. `name` is kept as a pointer and must
  // outlive the guard.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, since setenv may invalidate what getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppContext, MainWindowAsConfigured) {
  auto c = app::build_app_context();
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->product_name, "Tovalmere Notes");
  EXPECT_EQ(c->identifier, "com.tovalmere.app");
  EXPECT_EQ(c->version, "0.1.0");
  EXPECT_EQ(c->main_window.label, "main");
  EXPECT_EQ(c->main_window.title, "Tovalmere Notes");
  EXPECT_EQ(c->main_window.width, 1400);
  EXPECT_EQ(c->main_window.height, 900);
  EXPECT_EQ(c->main_window.min_width, 900);
  EXPECT_EQ(c->main_window.min_height, 600);
  EXPECT_TRUE(c->main_window.maximized);
  EXPECT_TRUE(c->main_window.decorated);
  EXPECT_FALSE(c->main_window.always_on_top);
  EXPECT_EQ(c->start_page, "/index.html");
}

TEST(AppContext, BrowserProfileFollowsTheXdgFolders) {
  struct Case {
    const char* data_home;
    const char* cache_home;
    const char* want_data;
    const char* want_cache;
  };
  // HOME is the fallback: unset, empty and relative XDG values lead to the same folders below it.
  const Case cases[] = {
      {"/x/data", "/x/cache", "/x/data/tovalmere/webview", "/x/cache/tovalmere/webview"},
      {nullptr, nullptr, "/home/u/.local/share/tovalmere/webview", "/home/u/.cache/tovalmere/webview"},
      {"", "", "/home/u/.local/share/tovalmere/webview", "/home/u/.cache/tovalmere/webview"},
      // A relative XDG value is invalid by the base-directory rules and ignored.
      {"rel/data", "rel/cache", "/home/u/.local/share/tovalmere/webview", "/home/u/.cache/tovalmere/webview"},
  };
  ScopedEnv home("HOME", "/home/u");
  for (const Case& t : cases) {
    // Scoped to the loop body, so each case starts from the restored environment.
    ScopedEnv d("XDG_DATA_HOME", t.data_home), k("XDG_CACHE_HOME", t.cache_home);
    auto c = app::build_app_context();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->webview_data_dir, t.want_data);
    EXPECT_EQ(c->webview_cache_dir, t.want_cache);
  }
}

TEST(AppContext, CarriesTheBridgeScriptAndTheIcon) {
  EXPECT_TRUE(app::bridge_shim_source().starts_with("// The page side of the command bridge"));
  EXPECT_NE(app::bridge_shim_source().find("(function installTovalmereBridge(transport, token)"), std::string_view::npos);
  auto png = app::window_icon_png();
  // A PNG begins with an eight-byte signature that has its letters at offsets 1 to 3. The
  // assertion is fatal because the indexing below needs those bytes.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  EXPECT_EQ(png[3], 'G');
}

TEST(BackgroundThread, RunsTheBodyDetached) {
  std::promise<void> ran;
  app::spawn_background_thread([&ran] { ran.set_value(); });
  // A detached thread cannot be joined, so the promise shows that the body ran. The bounded wait
  // makes a body that never runs fail the test instead of hanging it.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
