// Secrets of the account commands never reach released memory: every block our code releases
// while the commands run through the command table (failing paths included) is scanned for
// the typed passwords, the vault key, the device token and the authentication key. Blocks that
// libcurl and OpenSSL release are counted apart: their copies are best effort.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>

#include "app/command_table.h"
#include "crypto/credential_store.h"
#include "crypto/encoding.h"
#include "crypto/kdf.h"
#include "crypto/random.h"
#include "crypto/secrets.h"
#include "crypto/secure_buffer.h"
#include "crypto/wrap.h"
#include "harness.h"
#include "sync/session.h"
#include "sync_api/endpoints.h"
#include "vault/registry.h"

#if defined(__SANITIZE_ADDRESS__)
#define TV_MEMORY_SCAN 0
#else
#define TV_MEMORY_SCAN 1
#endif

namespace {

struct Canary {
  unsigned char bytes[128];
  std::size_t len;
  const char* name;
};
Canary g_canaries[24];
int g_canary_count = 0;
std::atomic<bool> g_armed{false};
std::atomic<int> g_hits{0};
std::atomic<int> g_library_hits{0};
std::atomic<const char*> g_last_hit{nullptr};
std::atomic<long> g_dirty_secure_blocks{0};

void add_canary(const char* name, std::string_view bytes) {
  Canary& c = g_canaries[g_canary_count++];
  std::memcpy(c.bytes, bytes.data(), bytes.size());
  c.len = bytes.size();
  c.name = name;
}

// Whether the code releasing the block belongs to a transport library.
bool released_by_library(void* caller) {
  Dl_info info;
  if (!dladdr(caller, &info) || !info.dli_fname) return false;
  const char* f = info.dli_fname;
  return std::strstr(f, "libcurl") || std::strstr(f, "libssl") || std::strstr(f, "libcrypto") ||
         std::strstr(f, "libnghttp") || std::strstr(f, "libz");
}

[[maybe_unused]] void scan(const void* p, std::size_t n, void* caller) {
  if (!p || !g_armed.load(std::memory_order_relaxed)) return;
  for (int i = 0; i < g_canary_count; ++i) {
    const Canary& c = g_canaries[i];
    if (n >= c.len && memmem(p, n, c.bytes, c.len)) {
      if (released_by_library(caller)) {
        g_library_hits.fetch_add(1);
      } else {
        g_hits.fetch_add(1);
        g_last_hit.store(c.name);
      }
    }
  }
}

void on_secure_release(const std::uint8_t* block, std::size_t capacity) {
  for (std::size_t i = 0; i < capacity; ++i)
    if (block[i]) {
      g_dirty_secure_blocks.fetch_add(1);
      return;
    }
}

}  // namespace

#if TV_MEMORY_SCAN
extern "C" void __libc_free(void*);
extern "C" void free(void* p) {
  if (p) scan(p, malloc_usable_size(p), __builtin_return_address(0));
  __libc_free(p);
}
// operator delete is ours: its caller is the code that released the block.
void operator delete(void* p) noexcept {
  if (p) scan(p, malloc_usable_size(p), __builtin_return_address(0));
  __libc_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
#endif

namespace {

namespace fs = std::filesystem;

#define CANARY_PASSWORD "Canary-Passphrase-7f3e9b21-Quartz"
#define CANARY_NEW_PASSWORD "Canary-Second-Passphrase-44ad19c0"

// The argument texts live in static storage: the test makes no heap copy of a secret.
struct Step {
  const char* command;
  const char* args;
  bool ok;
};

// A repeatable random source, so that a sign-up run again from the same seed makes the same
// keys: the first run tells the scan what to look for in the second.
std::atomic<std::uint64_t> g_seed{0};
bool seeded_random(std::span<std::uint8_t> out) {
  for (auto& b : out) {
    std::uint64_t z = (g_seed += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    b = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return true;
}

app::Reply call(const char* name, const char* args) {
  std::promise<app::Reply> promise;
  auto future = promise.get_future();
  app::invoke_handler_entry(name, std::string_view(args), [&promise](app::Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

TEST(AccountMemory, NoSecretReachesReleasedMemory) {
#if !TV_MEMORY_SCAN
  std::cout << "note: freed-memory scan disabled under AddressSanitizer; it runs in the ordinary build\n";
#endif
  auto service = test_sync::ServiceProcess::start();
  ASSERT_TRUE(service) << service.error();
  test_sync::TestApi api((*service)->base_url());
  char t[] = "/tmp/tv-account-memory-XXXXXX";
  fs::path dir = ::mkdtemp(t);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("TOVALMERE_SYNC_URL", (*service)->base_url().c_str(), 1);
  ::setenv("COMPUTERNAME", "Memory Test", 1);
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "vault");
  vault::set_current_vault(dir / "vault");
  auto store = std::make_shared<crypto::MemoryCredentialStore>();
  crypto::set_credential_store(store);
  sync_core::reset_sync_session_for_test();

  // A rehearsal of the sign-up and verification from a fixed seed, before the scan is armed:
  // it tells the keys that the same run makes again under the scan.
  const char* kSignUp = R"({"email":"mem@example.com","password":")" CANARY_PASSWORD R"("})";
  auto sign_up_from_seed = [&] {
    g_seed = 42;
    crypto::test_hooks::set_random_source(seeded_random);
    app::Reply up = call("sync_sign_up", kSignUp);
    crypto::test_hooks::set_random_source(nullptr);
    return up;
  };
  auto verify = [&] {
    std::string verify_args = R"({"code":")" + *api.latest_code("mem@example.com", "verify") + R"("})";
    return call("sync_verify_email", verify_args.c_str());
  };
  auto stored_secrets = [] {
    std::string account_id;
    {
      auto session = sync_core::lock_sync_session();
      account_id = session->config ? session->config->account_id : "";
    }
    return crypto::load_stored_secrets(account_id);
  };
  app::Reply rehearsal = sign_up_from_seed();
  ASSERT_TRUE(rehearsal.ok);
  ASSERT_TRUE(verify().ok);
  auto rehearsed = stored_secrets();
  ASSERT_TRUE(rehearsed);
  auto anonymous = sync_api::build_sync_client((*service)->base_url(), std::nullopt);
  auto params = crypto::kdf_params_from_json(*sync_api::prelogin(*anonymous, "mem@example.com"));
  crypto::SecureBuffer auth_text = *crypto::auth_key_for_password(CANARY_PASSWORD, *params);
  const std::string first_key = base::json::parse(rehearsal.text)["recoveryKey"];
  auto first_secret = crypto::parse_recovery_key(first_key);
  ASSERT_TRUE(first_secret);
  add_canary("password", CANARY_PASSWORD);
  add_canary("new password", CANARY_NEW_PASSWORD);
  add_canary("vault key", rehearsed->vmk.view());
  add_canary("vault key text", crypto::base64url_encode_secret(rehearsed->vmk.bytes()).view());
  add_canary("auth key text", auth_text.view());
  add_canary("Recovery Key secret", first_secret->view());
  // Back to no account anywhere.
  ASSERT_TRUE(api.reset());
  sync_core::reset_sync_session_for_test();
  store = std::make_shared<crypto::MemoryCredentialStore>();
  crypto::set_credential_store(store);
  fs::remove(sync_core::sync_account_path());

  crypto::test_hooks::set_release_observer(on_secure_release);
  g_armed = true;
#if TV_MEMORY_SCAN
  {
    char* leak = new char[64];
    std::memcpy(leak, CANARY_PASSWORD, sizeof CANARY_PASSWORD);
    delete[] leak;
  }
  ASSERT_EQ(g_hits.exchange(0), 1) << "the scanner does not see released memory";
#endif

  // The successful sign-up and verification under the scan. The Recovery Key text is in the
  // sign-up's reply, so it is not a canary; the secret it is made from is.
  {
    app::Reply up = sign_up_from_seed();
    EXPECT_TRUE(up.ok);
    EXPECT_EQ(base::json::parse(up.text)["recoveryKey"], first_key) << "the same keys as the rehearsal";
  }
  EXPECT_EQ(g_hits.exchange(0), 0) << "after sync_sign_up: " << (g_last_hit.load() ? g_last_hit.load() : "");
  EXPECT_TRUE(verify().ok);
  EXPECT_EQ(g_hits.exchange(0), 0) << "after sync_verify_email: " << (g_last_hit.load() ? g_last_hit.load() : "");
  auto stored = stored_secrets();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(crypto::secure_equal(stored->vmk.bytes(), rehearsed->vmk.bytes())) << "the scan looked for this key";
  g_armed = false;
  add_canary("device token", stored->device_token.view());
  g_armed = true;

  const Step steps[] = {
      {"sync_account_info", "{}", true},
      {"sync_remove_device", R"({"id":"a/b"})", false},
      {"sync_export_account", "{}", true},
      {"sync_new_recovery_key", R"({"password":"wrong-password-entirely"})", false},
      {"sync_new_recovery_key", R"({"password":")" CANARY_PASSWORD R"("})", true},
      {"sync_change_password", R"({"current":")" CANARY_PASSWORD R"(","newPassword":")" CANARY_PASSWORD R"(","signOutOthers":false})", false},
      {"sync_change_password", R"({"current":"wrong-password-entirely","newPassword":")" CANARY_NEW_PASSWORD R"(","signOutOthers":false})", false},
      {"sync_change_password", R"({"current":")" CANARY_PASSWORD R"(","newPassword":")" CANARY_NEW_PASSWORD R"(","signOutOthers":false})", true},
      {"sync_sign_up", R"({"email":"other@example.com","password":")" CANARY_PASSWORD R"("})", false},
      {"sync_log_in", R"({"email":"mem@example.com","password":")" CANARY_PASSWORD R"("})", false},
      {"sync_log_in", R"({"email":"mem@example.com","password":")" CANARY_NEW_PASSWORD R"("})", true},
      {"sync_delete_account", R"({"password":")" CANARY_PASSWORD R"("})", false},
      {"sync_log_out", "{}", true},
      {"sync_recover_unlock", R"({"email":"mem@example.com","code":"123456","recoveryKey":")" CANARY_PASSWORD R"("})", false},
      {"sync_recover_finish", R"({"newPassword":")" CANARY_NEW_PASSWORD R"("})", false},
      {"sync_verify_and_log_in", R"({"email":"mem@example.com","password":")" CANARY_NEW_PASSWORD R"(","code":"000000"})", false},
      {"sync_log_in", R"({"email":"mem@example.com","password":")" CANARY_NEW_PASSWORD R"("})", true},
  };
  auto run = [&](const Step& s) {
    app::Reply r = call(s.command, s.args);
    // Messages name the command only: the arguments hold the canaries.
    EXPECT_EQ(r.ok, s.ok) << s.command;
    int hits = g_hits.exchange(0);
    EXPECT_EQ(hits, 0) << "after " << s.command << ": " << (g_last_hit.load() ? g_last_hit.load() : "");
    return r;
  };
  for (const Step& s : steps) run(s);

  // A successful recovery with a new key, the new key's secret a canary from here on.
  app::Reply new_key = run({"sync_new_recovery_key", R"({"password":")" CANARY_NEW_PASSWORD R"("})", true});
  const std::string key_text = base::json::parse(new_key.text).get<std::string>();
  auto key_secret = crypto::parse_recovery_key(key_text);
  ASSERT_TRUE(key_secret);
  g_armed = false;
  add_canary("new Recovery Key secret", key_secret->view());
  g_armed = true;
  run({"sync_log_out", "{}", true});
  run({"sync_recover_start", R"({"email":"mem@example.com"})", true});
  const std::string unlock_args = R"({"email":"mem@example.com","code":")" + *api.latest_code("mem@example.com", "recover") +
                                  R"(","recoveryKey":")" + key_text + R"("})";
  run({"sync_recover_unlock", unlock_args.c_str(), true});
  run({"sync_recover_finish", R"({"newPassword":")" CANARY_PASSWORD R"("})", true});
  run({"sync_delete_account", R"({"password":")" CANARY_PASSWORD R"("})", true});
  run({"sync_sign_up", R"({"email":"mem2@example.com","password":"short"})", false});
  g_armed = false;
  crypto::test_hooks::set_release_observer(nullptr);
  EXPECT_EQ(g_dirty_secure_blocks.load(), 0);
  std::cout << "note: " << g_library_hits.load() << " released blocks of the transport libraries held a secret\n";
  sync_core::reset_sync_session_for_test();
  crypto::set_credential_store(nullptr);
  fs::remove_all(dir);
}

}  // namespace
