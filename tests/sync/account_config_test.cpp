/*
 * Checks that the sync account settings survive a write and a read as JSON, and that a missing,
 * damaged or unreadable file gives three different results. The fixture gives each test a private
 * folder and a file path below it, and the tests compare what comes back with one shared sample
 * value. Reads return either an error text or an optional config, so an empty optional means
 * signed out, not failed. The last test follows the temporary file beside the settings through a
 * blocked write and a leftover.
 */
#include "sync/account_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/json.h"

namespace {

namespace fs = std::filesystem;
using sync_core::AccountConfig;

AccountConfig sample() {
  // The quotation marks in the vault path make the exact-bytes test cover JSON escaping.
  return {"https://sync.example.com", "ann@example.com", "0123456789abcdef0123456789abcdef",
          "fedcba9876543210fedcba9876543210", 1, "Ann's laptop", "/home/ann/Notes \"Q\"", true};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class AccountFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the name has to be a writable array.
    char t[] = "/tmp/tv-account-XXXXXX";
    dir_ = ::mkdtemp(t);
    // The folder sub is not created here, so the first write has to make the parent folder itself.
    file_ = dir_ / "sub" / "sync_account.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, file_;
};

TEST_F(AccountFile, ExactBytesAndRoundTrip) {
  ASSERT_TRUE(sync_core::write_account_config(file_, sample()));
  EXPECT_EQ(slurp(file_),
            "{\n"
            "  \"server_url\": \"https://sync.example.com\",\n"
            "  \"email\": \"ann@example.com\",\n"
            "  \"account_id\": \"0123456789abcdef0123456789abcdef\",\n"
            "  \"vault_id\": \"fedcba9876543210fedcba9876543210\",\n"
            "  \"key_version\": 1,\n"
            "  \"device_name\": \"Ann's laptop\",\n"
            "  \"synced_vault\": \"/home/ann/Notes \\\"Q\\\"\",\n"
            "  \"auto_sync\": true\n"
            "}");
  auto back = sync_core::read_account_config(file_);
  // The first condition is for the expected, the second for the optional inside it.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample());
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(AccountFile, MissingFileIsSignedOut) {
  auto r = sync_core::read_account_config(file_);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST_F(AccountFile, StrictTypesMakeTheFileDamaged) {
  auto base = base::json::parse(sync_core::account_config_json(sample()));
  struct Case {
    std::string key;
    base::json value;  // null: key removed
  };
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
  const std::vector<Case> cases = {
      {"key_version", -1},   {"key_version", 1.5},  {"key_version", 4294967296ull},
      {"key_version", "1"},  {"auto_sync", nullptr}, {"auto_sync", "true"},
      {"email", 5},          {"server_url", nullptr},
  };
  fs::create_directories(file_.parent_path());
  for (const auto& c : cases) {
    auto j = base;
    if (c.value.is_null()) j.erase(c.key);
    else j[c.key] = c.value;
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // whole text.
    std::ofstream(file_) << j.dump();
    auto r = sync_core::read_account_config(file_);
    ASSERT_FALSE(r) << c.key << " " << c.value;
    EXPECT_TRUE(r.error().starts_with("sync settings are damaged: ")) << r.error();
  }
  std::ofstream(file_) << "{\"server_url\": ";
  EXPECT_TRUE(sync_core::read_account_config(file_).error().starts_with("sync settings are damaged: "));
  // Unknown keys are ignored.
  auto extra = base;
  extra["later"] = {1, 2};
  std::ofstream(file_) << extra.dump();
  EXPECT_TRUE(sync_core::read_account_config(file_));
}

TEST_F(AccountFile, AFolderInPlaceOfTheFileCannotBeRead) {
  fs::create_directories(file_);
  auto r = sync_core::read_account_config(file_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot read sync settings: Is a directory");
}

TEST_F(AccountFile, AFailedWriteLeavesTheOldFileAndAStrayTempIsReplaced) {
  ASSERT_TRUE(sync_core::write_account_config(file_, sample()));
  const std::string before = slurp(file_);
  fs::create_directories(file_.string() + ".tmp");  // the write cannot create its temporary file
  auto changed = sample();
  changed.auto_sync = false;
  auto failed = sync_core::write_account_config(file_, changed);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_EQ(slurp(file_), before);
  fs::remove(file_.string() + ".tmp");

  std::ofstream(file_.string() + ".tmp") << "half a file";  // left by a crash
  ::chmod(file_.c_str(), 0640);
  ASSERT_TRUE(sync_core::write_account_config(file_, changed));
  EXPECT_EQ((**sync_core::read_account_config(file_)).auto_sync, false);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
  struct stat st{};
  ::stat(file_.c_str(), &st);
  // The mask drops the file type bits that st_mode carries next to the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the file keeps its permissions";
}

}  // namespace
