// Account commands through the command table against the loopback sync service, each against
// libargon2 alone at the same parameters times the derivations the command makes: sign-up 1,
// log-in 1, password change 2, recovery finish 2. Prints the figures and their ratios.
#include <argon2.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "crypto/credential_store.h"
#include "harness.h"
#include "sync/session.h"
#include "vault/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

app::Reply call(const std::string& name, const std::string& args) {
  std::promise<app::Reply> promise;
  auto future = promise.get_future();
  app::invoke_handler_entry(name, std::string_view(args), [&](app::Reply r) { promise.set_value(std::move(r)); });
  return future.get();
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One Argon2id derivation at the default parameters (128 MiB, t 3, p 1).
double argon2_ms() {
  std::vector<std::uint8_t> salt(16, 7), out(32);
  const char pw[] = "correct horse battery staple";
  auto start = Clock::now();
  argon2id_hash_raw(3, 131072, 1, pw, sizeof pw - 1, salt.data(), salt.size(), out.data(), out.size());
  return ms_since(start);
}

double timed(const std::string& name, const std::string& args) {
  auto start = Clock::now();
  app::Reply r = call(name, args);
  double ms = ms_since(start);
  if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.text.c_str());
  return ms;
}

}  // namespace

int main() {
  auto service = test_sync::ServiceProcess::start();
  if (!service) {
    std::fprintf(stderr, "no sync service: %s\n", service.error().c_str());
    return 1;
  }
  test_sync::TestApi api((*service)->base_url());
  char t[] = "/tmp/tv-account-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(t);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("TOVALMERE_SYNC_URL", (*service)->base_url().c_str(), 1);
  std::filesystem::create_directories(dir / "vault");
  vault::set_current_vault(dir / "vault");
  crypto::set_credential_store(std::make_shared<crypto::MemoryCredentialStore>());

  const int rounds = 3;
  double signup = 0, login = 0, change = 0, finish = 0, argon = 0;
  for (int i = 0; i < rounds; ++i) {
    sync_core::reset_sync_session_for_test();
    std::string email = "bench" + std::to_string(i) + "@example.com";
    signup += timed("sync_sign_up", R"({"email":")" + email + R"(","password":"correct horse battery staple"})");
    call("sync_verify_email", R"({"code":")" + *api.latest_code(email, "verify") + R"("})");
    login += timed("sync_log_in", R"({"email":")" + email + R"(","password":"correct horse battery staple"})");
    change += timed("sync_change_password", R"({"current":"correct horse battery staple","newPassword":"purple elephant midnight garden","signOutOthers":false})");
    std::string key = call("sync_new_recovery_key", R"({"password":"purple elephant midnight garden"})").text;
    call("sync_log_out", "{}");
    call("sync_recover_start", R"({"email":")" + email + R"("})");
    call("sync_recover_unlock", R"({"email":")" + email + R"(","code":")" + *api.latest_code(email, "recover") +
                                    R"(","recoveryKey":)" + key + "}");
    finish += timed("sync_recover_finish", R"({"newPassword":"correct horse battery staple"})");
    call("sync_log_out", "{}");
    argon += argon2_ms();
  }
  const double a = argon / rounds;
  struct Row { const char* name; double ms; int derivations; };
  const Row rows[] = {{"sync_sign_up", signup / rounds, 1}, {"sync_log_in", login / rounds, 1},
                      {"sync_change_password", change / rounds, 2}, {"sync_recover_finish", finish / rounds, 2}};
  std::printf("libargon2 alone (128 MiB, t 3, p 1): %.1f ms per derivation\n", a);
  for (const Row& r : rows)
    std::printf("%-22s %8.1f ms   libargon2 x%d %8.1f ms   ratio %.3f (goal <= 1.15)\n", r.name, r.ms, r.derivations,
                a * r.derivations, r.ms / (a * r.derivations));
  std::filesystem::remove_all(dir);
  return 0;
}
