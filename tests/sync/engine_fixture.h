// The loopback service with one account per test, and vault folders standing for devices of
// that account.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "crypto/blob.h"
#include "crypto/random.h"
#include "harness.h"
#include "service_fixture.h"
#include "sync/engine.h"
#include "sync/sync_state.h"
#include "sync_api/endpoints.h"

namespace engine_test {

namespace fs = std::filesystem;

// Devices are folders below root_ that share one key and one config, so what tells two of them
// apart is their files and the sync state saved with them. Tests edit files with put and fs calls,
// sync with run or clean_run, then compare files, state and the service log.
class EngineTest : public test_sync::ServiceTest {
 protected:
  void SetUp() override {
    test_sync::ServiceTest::SetUp();
    // An ASSERT in the base SetUp returns from that function alone, so this check keeps the rest
    // from running after a failed start.
    if (HasFatalFailure()) return;
    vmk_.resize(32);
    ASSERT_TRUE(crypto::random_bytes(vmk_));
    // Copied once here: a test that replaces account_ must also set config_.vault_id, while
    // client() reads the token afresh.
    config_ = {service_->base_url(), account_.email, account_.account_id, account_.vault_id, 1, "Test", "", false};
    char t[] = "/tmp/tv-engine-XXXXXX";
    root_ = ::mkdtemp(t);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path device(const std::string& name) {
    fs::path p = root_ / name;
    fs::create_directories(p);
    return p;
  }
  sync_api::SyncClient client() {
    auto c = sync_api::build_sync_client(service_->base_url(), account_.device_token);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  std::expected<sync_core::RunReport, sync_core::RunFailure> run(const fs::path& vault) {
    auto c = client();
    return sync_core::sync_vault(vault, c, config_, vmk_);
  }
  // A run that must succeed without per-note errors.
  sync_core::RunReport clean_run(const fs::path& vault) {
    // EXPECT and a manual return stand in for ASSERT, which needs a void function. After a failed
    // run the caller goes on with an empty report.
    auto r = run(vault);
    EXPECT_TRUE(r) << r.error().text;
    if (!r) return {};
    for (const auto& e : r->errors) ADD_FAILURE() << "per-note error: " << e;
    return *r;
  }

  static std::string note_text(const std::string& id, const std::string& body) {
    return "---\nid: " + id + "\n---\n" + body;
  }
  static void put(const fs::path& vault, const std::string& rel, const std::string& text) {
    fs::create_directories((vault / rel).parent_path());
    // Truncates an existing file in place and so keeps its inode, unlike a rename over it.
    std::ofstream(vault / rel, std::ios::binary) << text;
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Every file below the vault except the engine's own folder, as vault-relative paths.
  static std::set<std::string> files(const fs::path& vault) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == ".tovalmere") {
        it.disable_recursion_pending();
        continue;
      }
      // is_directory follows symlinks, so a link to a folder is left out of the list, and the
      // iterator does not enter it.
      if (!it->is_directory()) out.insert(fs::relative(it->path(), vault).generic_string());
    }
    return out;
  }

  // Call this after a run has saved a state: the result is dereferenced without a check.
  sync_core::SyncState state(const fs::path& vault) { return *sync_core::load_sync_state(fs::canonical(vault)); }

  crypto::NoteKeys keys() { return crypto::derive_note_keys(vmk_); }
  std::string blob_of(const std::string& note_id) { return crypto::blob_id_for_note(keys().id_key.bytes(), note_id); }

  // Uploads a blob the way another device would, with any payload and kind.
  std::uint64_t upload_raw(const std::string& blob, std::uint64_t base, std::uint8_t kind, const std::string& payload) {
    auto k = keys();
    // The blob id and base revision go into the seal as well as the upload, so both calls must get
    // the same values.
    auto sealed = crypto::seal_note_blob(k.content_key.bytes(), blob, base, kind,
                                         std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    EXPECT_TRUE(sealed);
    auto c = client();
    auto put = sync_api::put_blob(c, account_.vault_id, blob, base, std::move(*sealed));
    EXPECT_TRUE(put);
    return put ? put->rev : 0;
  }
  static std::string payload(const std::string& id, const std::string& path, const std::string& content) {
    base::ordered_json j = {{"v", 1}, {"note_id", id}, {"path", path}, {"content", content}};
    return j.dump();
  }

  // The requests the service saw, as "METHOD path" lines.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    auto log = api_->log();
    EXPECT_TRUE(log);
    if (!log) return out;
    for (const auto& e : *log) out.push_back(e["method"].get<std::string>() + " " + e["path"].get<std::string>());
    return out;
  }
  // Counts requests since the last clear_log. path_part may match anywhere in the line, and the
  // empty default matches each request of that method.
  std::size_t count(const std::string& method, const std::string& path_part = "") {
    std::size_t n = 0;
    for (const auto& r : requests())
      if (r.starts_with(method + " ") && r.find(path_part) != std::string::npos) ++n;
    return n;
  }
  std::string blob_path(const std::string& blob) { return "/v1/vaults/" + account_.vault_id + "/blobs/" + blob; }
  std::string changes_path() { return "/v1/vaults/" + account_.vault_id + "/changes"; }

  std::vector<std::uint8_t> vmk_;
  sync_core::AccountConfig config_;
  fs::path root_;
};

}  // namespace engine_test
