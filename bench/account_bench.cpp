// Account commands through the command table against the loopback sync service, each against
// libargon2 alone at the same parameters times the derivations the command makes: sign-up 1,
// log-in 1, password change 2, recovery finish 2. Prints the figures and their ratios.
// The machine is shared, so every command is timed right after its own libargon2 run and the
// figures are medians over the rounds (and the best round of each); the process CPU time shows
// what is not waiting for a processor.
#include <argon2.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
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

double cpu_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The samples of one command: wall and CPU time, and libargon2's (the mean of one run just
// before and one just after the command, so that a change of load between them evens out).
struct Samples {
  std::vector<double> wall, cpu, argon_wall, argon_cpu;
};

// One Argon2id derivation at the default parameters (128 MiB, t 3, p 1): wall and CPU ms.
std::pair<double, double> argon2_ms() {
  std::vector<std::uint8_t> salt(16, 7), out(32);
  const char pw[] = "correct horse battery staple";
  double cpu = cpu_ms();
  auto start = Clock::now();
  argon2id_hash_raw(3, 131072, 1, pw, sizeof pw - 1, salt.data(), salt.size(), out.data(), out.size());
  return {ms_since(start), cpu_ms() - cpu};
}

void timed(Samples& into, const std::string& name, const std::string& args) {
  auto before = argon2_ms();
  double cpu = cpu_ms();
  auto start = Clock::now();
  app::Reply r = call(name, args);
  into.wall.push_back(ms_since(start));
  into.cpu.push_back(cpu_ms() - cpu);
  auto after = argon2_ms();
  into.argon_wall.push_back((before.first + after.first) / 2);
  into.argon_cpu.push_back((before.second + after.second) / 2);
  if (!r.ok) std::fprintf(stderr, "%s failed: %s\n", name.c_str(), r.text.c_str());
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

  const int rounds = 5;
  Samples signup, login, change, finish;
  for (int i = 0; i < rounds; ++i) {
    sync_core::reset_sync_session_for_test();
    std::string email = "bench" + std::to_string(i) + "@example.com";
    timed(signup, "sync_sign_up", R"({"email":")" + email + R"(","password":"correct horse battery staple"})");
    call("sync_verify_email", R"({"code":")" + *api.latest_code(email, "verify") + R"("})");
    timed(login, "sync_log_in", R"({"email":")" + email + R"(","password":"correct horse battery staple"})");
    timed(change, "sync_change_password", R"({"current":"correct horse battery staple","newPassword":"purple elephant midnight garden","signOutOthers":false})");
    std::string key = call("sync_new_recovery_key", R"({"password":"purple elephant midnight garden"})").text;
    call("sync_log_out", "{}");
    call("sync_recover_start", R"({"email":")" + email + R"("})");
    call("sync_recover_unlock", R"({"email":")" + email + R"(","code":")" + *api.latest_code(email, "recover") +
                                    R"(","recoveryKey":)" + key + "}");
    timed(finish, "sync_recover_finish", R"({"newPassword":"correct horse battery staple"})");
    call("sync_log_out", "{}");
  }
  struct Row { const char* name; const Samples* s; int derivations; };
  const Row rows[] = {{"sync_sign_up", &signup, 1}, {"sync_log_in", &login, 1},
                      {"sync_change_password", &change, 2}, {"sync_recover_finish", &finish, 2}};
  std::printf("medians of %d rounds; libargon2 alone at 128 MiB, t 3, p 1, run around each command\n", rounds);
  for (const Row& r : rows) {
    std::vector<double> wall_ratios, cpu_ratios;
    for (std::size_t i = 0; i < r.s->wall.size(); ++i) {
      wall_ratios.push_back(r.s->wall[i] / (r.s->argon_wall[i] * r.derivations));
      cpu_ratios.push_back(r.s->cpu[i] / (r.s->argon_cpu[i] * r.derivations));
    }
    const double best = *std::min_element(r.s->wall.begin(), r.s->wall.end());
    const double best_argon = *std::min_element(r.s->argon_wall.begin(), r.s->argon_wall.end()) * r.derivations;
    std::printf("%-22s %8.1f ms   libargon2 x%d %8.1f ms   ratio %.3f (goal <= 1.15)   cpu %8.1f / %8.1f ms = %.3f"
                "   best %8.1f / %8.1f ms = %.3f\n",
                r.name, median(r.s->wall), r.derivations, median(r.s->argon_wall) * r.derivations, median(wall_ratios),
                median(r.s->cpu), median(r.s->argon_cpu) * r.derivations, median(cpu_ratios), best, best_argon,
                best / best_argon);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
