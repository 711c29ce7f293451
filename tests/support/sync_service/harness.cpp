/*
 * Runs the sync service as a child process and talks to it over HTTP on behalf of a test.
 * ServiceProcess::start() learns the address from the first line the child prints, and that
 * address is what TestApi and make_signed_in_account() take as their base URL. The account helper
 * walks through registration, the mailed code and login, so it needs the service's test outbox as
 * well as its wire protocol. The log scan works on JSON already fetched through TestApi::log() and
 * makes no requests itself.
 */
#include "harness.h"

#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "codec.h"

#ifndef TV_TEST_SYNC_SERVICE_PATH
#define TV_TEST_SYNC_SERVICE_PATH "tovalmere-test-sync-service"
#endif

namespace test_sync {

using base::json;

base::Result<std::unique_ptr<ServiceProcess>> ServiceProcess::start(
    const std::vector<std::string>& args) {
  const char* env = std::getenv("TOVALMERE_TEST_SYNC_SERVICE");
  // A variable that is set but empty counts as unset. execv() does no PATH search, so a bare name
  // is looked up in the working directory.
  std::string binary = env && *env ? env : TV_TEST_SYNC_SERVICE_PATH;
  int out[2];
  // Close-on-exec keeps both pipe ends out of the service; the copy that dup2() puts on standard
  // output does not inherit the flag and survives.
  if (pipe2(out, O_CLOEXEC) != 0) return base::fail(std::string("pipe: ") + std::strerror(errno));
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return base::fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, its death signal would not arrive, so the
    // child compares parent ids and leaves by itself.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(binary.data());
    // execv() wants writable strings, so argv points into this copy, which has to stay alive and
    // unchanged until the call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or read() would not report end of file when the child
  // exits early.
  close(out[1]);
  std::string line;
  // One deadline covers the whole line: each turn polls for the time still left, so output
  // arriving in pieces can't extend the ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  auto nl = line.find('\n');
  if (nl == std::string::npos) {
    // Without a complete line the child may still be running, so it is killed and reaped here; no
    // ServiceProcess exists yet to do it.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return base::fail("the sync service did not print its address (" + binary + ")");
  }
  return std::unique_ptr<ServiceProcess>(new ServiceProcess(pid, line.substr(0, nl)));
}

ServiceProcess::~ServiceProcess() {
  // The wait has no time limit: the destructor returns once the child has ended.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

base::Result<json> TestApi::call(const char* method, const std::string& path,
                                 const std::string& body) {
  httplib::Client client(base_url_);
  client.enable_server_certificate_verification(false);
  client.set_read_timeout(10, 0);
  // Anything other than GET or DELETE is sent as a POST, and `body` is used only then.
  httplib::Result r = std::string(method) == "GET" ? client.Get(path.c_str())
                      : std::string(method) == "DELETE"
                          ? client.Delete(path.c_str())
                          : client.Post(path.c_str(), body, "application/json");
  if (!r) return base::fail("test API " + path + ": " + httplib::to_string(r.error()));
  json value = json::parse(r->body, nullptr, false);
  // The status is looked at before the JSON, so an error reply that isn't JSON still shows its
  // text in the message.
  if (r->status != 200)
    return base::fail("test API " + path + ": " + std::to_string(r->status) + " " + r->body);
  if (value.is_discarded()) return base::fail("test API " + path + ": not JSON");
  return value;
}

base::Status TestApi::reset() {
  TRY(call("POST", "/_test/reset", "{}"));
  return {};
}

base::Result<json> TestApi::outbox(std::string_view to) {
  std::string path = "/_test/outbox";
  if (!to.empty()) path += "?to=" + httplib::detail::encode_query_param(std::string(to));
  return call("GET", path, "");
}

base::Result<std::string> TestApi::latest_code(std::string_view email, std::string_view purpose) {
  json mails = TRY(outbox(email));
  // The service appends mails in the order it sends them, so walking backwards meets the newest
  // code first.
  for (auto it = mails.rbegin(); it != mails.rend(); ++it) {
    if ((*it)["purpose"] == purpose) return (*it)["code"].get<std::string>();
  }
  return base::fail("no " + std::string(purpose) + " mail to " + std::string(email));
}

base::Result<json> TestApi::log() { return call("GET", "/_test/log", ""); }

base::Status TestApi::clear_log() {
  TRY(call("DELETE", "/_test/log", ""));
  return {};
}

base::Result<json> TestApi::settings(const json& patch) {
  // An empty patch turns into a plain read, which changes nothing on the service.
  if (patch.empty()) return call("GET", "/_test/settings", "");
  return call("POST", "/_test/settings", patch.dump());
}

base::Status TestApi::push_fault(const json& fault) {
  TRY(call("POST", "/_test/faults", fault.dump()));
  return {};
}

base::Result<json> TestApi::faults() { return call("GET", "/_test/faults", ""); }

base::Status TestApi::clear_faults() {
  TRY(call("DELETE", "/_test/faults", ""));
  return {};
}

// ---------------------------------------------------------------- quick accounts

namespace {

std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  std::ifstream("/dev/urandom", std::ios::binary).read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

std::string hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

// The steps depend on each other: registering sends the code, verifying consumes it, and login is
// refused until the address is verified. The random values have the decoded sizes the service
// insists on: 16 bytes for the salt, 32 for keys and proofs, 73 for wrapped keys.
base::Result<WireAccount> make_signed_in_account(const std::string& base_url,
                                                 const std::string& email) {
  WireAccount a;
  a.email = email;
  a.account_id = hex(random_bytes(16), false);
  a.vault_id = hex(random_bytes(16), false);
  a.auth_key = b64url_encode(random_bytes(32));
  json kdf = {{"version", 1},
              {"alg", "argon2id"},
              {"salt", b64url_encode(random_bytes(16))},
              {"m_kib", 32768},
              {"t", 2},
              {"p", 1}};
  json reg = {{"account_id", a.account_id},
              {"vault_id", a.vault_id},
              {"email", email},
              {"kdf_params", kdf},
              {"auth_key", a.auth_key},
              {"key_version", 1},
              {"pw_wrap", b64url_encode(random_bytes(73))},
              {"rk_wrap", b64url_encode(random_bytes(73))},
              {"rk_proof", b64url_encode(random_bytes(32))}};
  httplib::Client client(base_url);
  client.enable_server_certificate_verification(false);
  auto post = [&](const char* path, const json& body) -> base::Result<json> {
    auto r = client.Post(path, body.dump(), "application/json");
    if (!r) return base::fail(std::string(path) + ": " + httplib::to_string(r.error()));
    if (r->status != 200)
      return base::fail(std::string(path) + ": " + std::to_string(r->status) + " " + r->body);
    return json::parse(r->body, nullptr, false);
  };
  TRY(post("/v1/auth/register", reg));
  std::string code = TRY(TestApi(base_url).latest_code(email, "verify"));
  TRY(post("/v1/auth/verify-email", {{"email", email}, {"code", code}}));
  json login =
      TRY(post("/v1/auth/login",
               {{"email", email}, {"auth_key", a.auth_key}, {"device_name", "Test device"}}));
  if (!login.is_object() || !login.contains("device_token"))
    return base::fail("login reply without a token");
  a.device_token = login["device_token"].get<std::string>();
  return a;
}

// ---------------------------------------------------------------- log scan

namespace {

// The base64 characters that depend only on `secret` when it starts `shift` bytes into a
// three-byte group; whatever surrounds it, these appear in the encoding.
std::string stable_core(std::string_view secret, size_t shift, bool url) {
  std::string padded(shift, '\0');
  padded.append(secret);
  std::string enc = url ? b64url_encode(padded) : b64_encode(padded);
  // Rounds up to the first character without bits from before the secret: shifts 0, 1 and 2 give
  // 0, 2 and 3. With an 8-byte secret at shift 1 the secret ends at bit 72, so characters 2 to 11
  // are kept, ten in all.
  size_t first = (8 * shift + 5) / 6;
  size_t bits_end = 8 * (shift + secret.size());
  // Not even one character lies wholly inside the secret.
  if (bits_end < 6 * first + 6) return {};
  size_t last = (bits_end - 6) / 6;
  return enc.substr(first, last - first + 1);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A percent sign without two hexadecimal digits after it stays as it is, and "+" is not turned
    // into a space.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::vector<LogHit> find_secret_in_log(const json& log, std::string_view secret) {
  std::vector<std::pair<std::string, std::string>> forms;  // (form, needle)
  forms.emplace_back("raw", std::string(secret));
  forms.emplace_back("hex", hex(secret, false));
  forms.emplace_back("HEX", hex(secret, true));
  std::string escaped =
      base::json(std::string(secret)).dump(-1, ' ', false, json::error_handler_t::replace);
  forms.emplace_back("json-escaped", escaped.substr(1, escaped.size() - 2));
  std::string ascii =
      base::json(std::string(secret)).dump(-1, ' ', true, json::error_handler_t::replace);
  forms.emplace_back("json-escaped", ascii.substr(1, ascii.size() - 2));
  // A secret can start at three positions within a three-byte group, and each gives different
  // text. A 6-byte secret yields eight stable characters at shift 0 but seven at shifts 1 and 2,
  // so just the first is searched for.
  for (size_t shift = 0; shift < 3; ++shift) {
    for (bool url : {false, true}) {
      std::string core = stable_core(secret, shift, url);
      // Very short cores match by chance; the raw and hex forms still cover short secrets.
      if (core.size() >= 8) forms.emplace_back(url ? "base64url" : "base64", core);
    }
  }

  std::vector<LogHit> hits;
  auto scan = [&](size_t entry, const std::string& where, std::string_view hay) {
    for (const auto& [form, needle] : forms) {
      // An empty needle would be found everywhere. The first form that matches ends the scan, so
      // one searched text gives at most one hit, named after the earliest form in the list.
      if (!needle.empty() && hay.find(needle) != std::string_view::npos) {
        hits.push_back({entry, where, form});
        return;
      }
    }
  };
  for (size_t i = 0; i < log.size(); ++i) {
    const json& e = log[i];
    std::string target = e.value("target", std::string());
    scan(i, "target", target);
    if (std::string decoded = percent_decode(target); decoded != target) scan(i, "target", decoded);
    if (auto h = e.find("headers"); h != e.end() && h->is_object()) {
      for (auto& [name, value] : h->items())
        if (value.is_string()) scan(i, "header " + name, value.get<std::string>());
    }
    // The log carries bodies in base64; searching the decoded bytes lets the raw and hex forms
    // match too.
    auto body = b64_decode(e.value("body_b64", std::string()));
    if (body) scan(i, "body", *body);
  }
  return hits;
}

std::string describe_hits(const std::vector<LogHit>& hits) {
  std::string out;
  for (const auto& h : hits) {
    if (!out.empty()) out += "; ";
    out += "entry " + std::to_string(h.entry) + " " + h.where + " (" + h.form + ")";
  }
  return out;
}

}  // namespace test_sync
