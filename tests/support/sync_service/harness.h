// Test-side helpers for the loopback sync service: start it as a child process, drive its
// `/_test/` API, and look for secrets in its request log.
//
// Not thread-safe per object; each test holds its own.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace test_sync {

// A running tovalmere-test-sync-service; stopped (SIGTERM, then reaped) when dropped. The child
// also dies with the thread that started it (PR_SET_PDEATHSIG), so a crashed test leaves no
// service behind: start it from a thread that outlives its use, such as the test's own.
class ServiceProcess {
 public:
  // `args` are passed to the service (for example {"--tls", cert, key}). The binary is the one
  // this build made, or $TOVALMERE_TEST_SYNC_SERVICE when set.
  static base::Result<std::unique_ptr<ServiceProcess>> start(
      const std::vector<std::string>& args = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", as the service printed it.
  const std::string& base_url() const { return base_url_; }
  pid_t pid() const { return pid_; }

 private:
  ServiceProcess(pid_t pid, std::string base_url) : pid_(pid), base_url_(std::move(base_url)) {}
  pid_t pid_;
  std::string base_url_;
};

// The service's `/_test/` API. TLS certificates are not checked (tests use self-signed ones).
class TestApi {
 public:
  explicit TestApi(std::string base_url) : base_url_(std::move(base_url)) {}

  base::Status reset();
  base::Result<base::json> outbox(std::string_view to = {});
  // The code of the newest mail to `email` for `purpose` ("verify", "recover" or "reset").
  base::Result<std::string> latest_code(std::string_view email, std::string_view purpose);
  base::Result<base::json> log();
  base::Status clear_log();
  // Applies `patch` (may be empty) and returns the settings now in force.
  base::Result<base::json> settings(const base::json& patch = base::json::object());
  // One fault object or an array of them, appended to the queue.
  base::Status push_fault(const base::json& fault);
  base::Result<base::json> faults();
  base::Status clear_faults();

 private:
  base::Result<base::json> call(const char* method, const std::string& path,
                                const std::string& body);
  std::string base_url_;
};

// A verified account with one signed-in device, made straight over the wire with random
// stand-ins for the keys (no key derivation): for sync-engine tests that need only a vault and
// a token.
struct WireAccount {
  std::string email;
  std::string account_id;
  std::string vault_id;
  std::string auth_key;
  std::string device_token;
};
base::Result<WireAccount> make_signed_in_account(const std::string& base_url,
                                                 const std::string& email);

// One place where a secret showed up in the request log.
struct LogHit {
  size_t entry;       // index in the log
  std::string where;  // "target", "header NAME" or "body"
  std::string form;   // "raw", "hex", "HEX", "base64", "base64url", "json-escaped"
};

// Every place in `log` (the reply of GET /_test/log) where `secret` appears, as raw bytes, in
// lower- or upper-case hex, JSON-escaped, or base64 / base64url at any byte alignment (so a
// secret embedded in a longer encoded value is found too). Search the target both as sent and
// percent-decoded.
std::vector<LogHit> find_secret_in_log(const base::json& log, std::string_view secret);

// "entry 3 body (base64url); ..." for a failure message.
std::string describe_hits(const std::vector<LogHit>& hits);

}  // namespace test_sync
