// Temporary folders and files for the vault tests; each test gets its own HOME and
// XDG_CONFIG_HOME so the registry never touches the real user's files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/launch_file.h"
#include "vault/registry.h"

namespace vault_test {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string templ = (fs::temp_directory_path() / "tv-vault-XXXXXX").string();
  char* made = ::mkdtemp(templ.data());
  EXPECT_NE(made, nullptr);
  return fs::canonical(templ);
}

inline void put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

inline std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in a folder, sorted, for "nothing else was left behind" checks.
inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir();
    home_ = root_ / "home";
    config_ = root_ / "config";
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    vault::reset_current_vault_for_testing();
    vault::set_launch_file(std::nullopt);
  }
  void TearDown() override {
    vault::reset_current_vault_for_testing();
    vault::set_launch_file(std::nullopt);
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }
  fs::path app_dir() const { return config_ / "tovalmere"; }
  fs::path root_, home_, config_;
};

}  // namespace vault_test
