/*
 * Checks the updater's version ordering, how it tells from a path whether a package manager owns
 * the program, and its refusal to work without a public key.
 */
#include "app/updater.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdateVersions, SemverPrecedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.0", "0.1.0", 0},
      {"0.2.0", "0.1.0", 1},
      {"0.1.1", "0.1.0", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.10.0", "0.9.0", 1},  // numbers, not text
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-beta.11", "1.0.0-rc.1", -1},
      {"1.0.0+build.7", "1.0.0", 0},  // build metadata has no precedence
      {"0.2.0-rc.1", "0.1.0", 1},
  };
  // Swapping the two sides must flip the sign, and 0 stays 0.
  for (const auto& c : cases) {
    EXPECT_EQ(app::update::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(app::update::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  // Malformed versions have no order at all, not even below 0.1.0: there must be exactly three
  // numbers, without leading zeros, a prefix or spaces.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0 ", "1..0", "1.0.x"})
    EXPECT_EQ(app::update::compare_versions(bad, "0.1.0"), std::nullopt) << bad;
}

TEST(UpdateInstallMode, PackageManagerPaths) {
  // Paths under /usr are owned except those in /usr/local, compared by whole folder names, so
  // /usr/localbin is owned. Dots are resolved first: /usr/local/../bin counts as /usr/bin.
  struct Case {
    const char* path;
    bool owned;
  } cases[] = {
      {"/usr/bin/tovalmere", true},
      {"/usr/lib/tovalmere/tovalmere", true},
      {"/usr/local/bin/tovalmere", false},
      {"/usr/local/../bin/tovalmere", true},
      {"/opt/tovalmere/tovalmere", false},
      {"/home/ann/.local/bin/tovalmere", false},
      {"/usr", false},
      {"/usrlocal/bin/tovalmere", false},
      {"/usr/localbin/tovalmere", true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::update::installed_by_package_manager(c.path), c.owned) << c.path;
}

TEST(UpdateSettings, BuildHasNoKeySoNothingIsAsked) {
  // Our build carries no key: both commands fail before any request.
  auto settings = app::update::build_settings();
  EXPECT_EQ(settings.endpoint, "https://tovalmere.app/updates/latest.json");
  EXPECT_TRUE(settings.public_key.empty());
  // Both commands below work from the settings installed here, so this has to come first.
  app::update::set_settings(settings);
  auto check = app::update::check_for_update();
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error(), app::update::kNotSetUp);
  auto install = app::update::install_update();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error(), app::update::kNotSetUp);
}

}  // namespace
