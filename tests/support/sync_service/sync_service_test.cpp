// The loopback sync service, driven over HTTP as a child process, the way the client sees it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "codec.h"
#include "harness.h"

namespace {

using base::json;
using test_sync::b64url_encode;
using test_sync::ServiceProcess;
using test_sync::TestApi;

// Returns n bytes from libsodium's generator as a string. The result is raw binary: it may hold
// NUL bytes and invalid UTF-8, so callers encode it before putting it in a JSON body. Sizes matter
// more than values here, since the service checks the length of keys and wraps.
std::string random_bytes(size_t n) {
  std::string s(n, '\0');
  randombytes_buf(s.data(), n);
  return s;
}

// Writes two lower-case digits per byte, high half first, so the result is twice as long as the
// argument: random_hex(16) gives 32 characters.
std::string random_hex(size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string raw = random_bytes(bytes), out;
  // The loop variable has to be unsigned. With a signed char a byte such as 0xa7 would be negative
  // and c >> 4 would index before the table; as unsigned it is 167, which gives digits[10] and
  // digits[7], "a7".
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Each call draws a new 16-byte salt while the other fields stay fixed. Two results therefore
// differ in their salt, which is how the tests tell old key parameters from new ones when they
// compare whole kdf_params objects.
json fresh_kdf() {
  return {{"version", 1},
          {"alg", "argon2id"},
          {"salt", b64url_encode(random_bytes(16))},
          {"m_kib", 131072},
          {"t", 3},
          {"p", 1}};
}

// What a client would send for one account; the keys are random stand-ins of the right size.
struct Acct {
  // The one field without a default: registered() fills it, or the test does so by hand. The
  // initialisers below run for each object, so two Acct values with the same address still have
  // different ids and keys.
  std::string email;
  std::string account_id = random_hex(16);
  std::string vault_id = random_hex(16);
  json kdf = fresh_kdf();
  std::string auth_key = b64url_encode(random_bytes(32));
  // Both wraps must be exactly this long for the service to take them; the registration test sends
  // one of 72 bytes and expects a 400.
  std::string pw_wrap = b64url_encode(random_bytes(73));
  std::string rk_wrap = b64url_encode(random_bytes(73));
  std::string rk_proof = b64url_encode(random_bytes(32));

  // Builds a complete, valid registration. Tests of refusals start from this body and spoil one
  // field, so a field added to the protocol has to be added here too, or those tests would fail
  // for the wrong reason.
  json register_body() const {
    return {{"account_id", account_id}, {"vault_id", vault_id}, {"email", email},
            {"kdf_params", kdf},        {"auth_key", auth_key}, {"key_version", 1},
            {"pw_wrap", pw_wrap},       {"rk_wrap", rk_wrap},   {"rk_proof", rk_proof}};
  }
};

// The outcome of one request, copied out of httplib so that it outlives the client. If no response
// arrived, sent stays false, status stays 0 and j is null, so a check for an expected status fails
// normally instead of dereferencing an empty result.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  // The body parsed as JSON. For a body that is not JSON, such as blob bytes or plain text, this
  // is nlohmann's discarded value, so test is_object() or the status before relying on its fields.
  json j;
  bool sent = false;
  // Gives the service's error code, or an empty string when the body is no JSON object or has no
  // such field. Tests can thus compare it directly on any reply, including one that never arrived.
  std::string error() const {
    return j.is_object() ? j.value("error", std::string()) : std::string();
  }
  // Needed beside header(), which returns an empty string both for a missing header and for an
  // empty one. httplib's header map ignores letter case in names.
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

std::string port_of(const std::string& url) { return url.substr(url.rfind(':') + 1); }

// Everything the service sends back for one raw request, read until it closes the connection.
std::string raw_exchange(const std::string& url, const std::string& request) {
  // A bare socket is used because an HTTP client would interpret the framing. The tests that call
  // this need to see the header and body bytes even when the announced length disagrees with the
  // body. The request should ask for "Connection: close"; otherwise the read loop ends on its
  // timeout and not on the close.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(port_of(url))));
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    // A failed connection yields an empty string, which callers notice because the header text
    // they search for is missing.
    return {};
  }
  (void)!write(fd, request.data(), request.size());
  std::string out;
  for (;;) {
    // Waits up to five seconds for each new piece of data, not for the whole reply. A server that
    // keeps the connection open therefore cannot hang the test; what has arrived by then is
    // returned.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero means the service closed the connection, a negative value means a read error. Either
    // way the bytes collected so far are kept, since a reply cut short is exactly what some tests
    // look at.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

// Runs one child service for the whole suite and clears its state before each test. The helpers
// are static and hold no state beyond the process pointer: everything a test builds up lives in
// the service and is reached over HTTP, either through call() for the client protocol or through
// api() for the test controls.
class SyncServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init returns 0 the first time, 1 if the library was already initialised and -1 on
    // failure, so both non-negative results count as success. It has to come before the helpers
    // that draw random bytes.
    ASSERT_EQ(sodium_init() >= 0, true);
    auto started = ServiceProcess::start();
    ASSERT_TRUE(started.has_value()) << started.error();
    // Takes ownership out of the smart pointer, which would otherwise end the process on leaving
    // this function. From here TearDownTestSuite is responsible for deleting it.
    proc_ = started->release();
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer is harmless, so this also works when the start failed. Clearing the
    // pointer afterwards keeps the null check in SetUp meaningful if the suite runs again.
    delete proc_;
    proc_ = nullptr;
  }
  void SetUp() override {
    // Must come first: url(), and with it api() and call(), dereferences proc_.
    ASSERT_NE(proc_, nullptr);
    // Drops accounts, mails, faults, log entries and changed settings left by the previous test,
    // so tests may reuse addresses and start from default limits. It also means two tests must not
    // run at the same time against one process.
    ASSERT_TRUE(api().reset().has_value());
  }

  static const std::string& url() { return proc_->base_url(); }
  static TestApi api() { return TestApi(url()); }

  // Sends one request on a client of its own, so no connection or header carries over to the next.
  // A method other than GET, POST or PUT is sent as DELETE, and body and type are used for POST
  // and PUT alone. Failures to get a response are reported through Reply::sent, not as a test
  // failure.
  static Reply call(const std::string& method, const std::string& path,
                    const std::string& body = {}, const std::string& token = {},
                    const std::string& type = "application/json", httplib::Headers headers = {}) {
    httplib::Client client(url());
    // Ten seconds without data end the request. Tests that want a timeout build their own client
    // with a much shorter limit.
    client.set_read_timeout(10, 0);
    // The header map can hold a name twice, so this adds to the caller's headers and does not
    // replace them. Tests that craft their own Authorization header leave token empty for that
    // reason.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    httplib::Result r = method == "GET"    ? client.Get(path.c_str(), headers)
                        : method == "POST" ? client.Post(path.c_str(), headers, body, type.c_str())
                        : method == "PUT"  ? client.Put(path.c_str(), headers, body, type.c_str())
                                           : client.Delete(path.c_str(), headers);
    Reply out;
    if (!r) return out;
    out.sent = true;
    out.status = r->status;
    out.body = r->body;
    out.headers = r->headers;
    // The last argument turns exceptions off. Without it a blob download or a plain-text error
    // would throw here, before the test could look at the status.
    out.j = json::parse(r->body, nullptr, false);
    return out;
  }
  static Reply post(const std::string& path, const json& body, const std::string& token = {}) {
    return call("POST", path, body.dump(), token);
  }

  // Fetches the newest mailed code for an address and purpose ("verify", "recover" or "reset")
  // from the test outbox. If there is none, it records a failure and returns an empty string, so
  // the test goes on and the later request is refused as well.
  static std::string code_for(const std::string& email, const std::string& purpose) {
    auto code = api().latest_code(email, purpose);
    EXPECT_TRUE(code.has_value()) << code.error();
    return code.value_or("");
  }

  // Leaves the account waiting for verification, with its code in the outbox. The check is an
  // EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  static Acct registered(const std::string& email) {
    Acct a;
    a.email = email;
    Reply r = post("/v1/auth/register", a.register_body());
    EXPECT_EQ(r.status, 200) << r.body;
    return a;
  }
  // Registers and then redeems the mailed code, after which login() works. This adds one mail to
  // the outbox and two requests to the log, which tests that count either must allow for.
  static Acct verified(const std::string& email) {
    Acct a = registered(email);
    Reply r =
        post("/v1/auth/verify-email", {{"email", email}, {"code", code_for(email, "verify")}});
    EXPECT_EQ(r.status, 200) << r.body;
    return a;
  }
  // Every call signs in another device and returns that device's token; signing in twice gives two
  // independent tokens. On a refused login the result is empty, and an empty token makes call()
  // send no Authorization header.
  static std::string login(const Acct& a, const std::string& device = "Laptop") {
    Reply r = post("/v1/auth/login",
                   {{"email", a.email}, {"auth_key", a.auth_key}, {"device_name", device}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.j.is_object() ? r.j.value("device_token", std::string()) : std::string();
  }

  // The blob id goes into the path unescaped, so tests can pass ids the service must refuse, such
  // as "a.b".
  static std::string blob_path(const Acct& a, const std::string& blob) {
    return "/v1/vaults/" + a.vault_id + "/blobs/" + blob;
  }
  // if_match is the revision the writer believes to be current, "0" for a blob that does not exist
  // yet. It is text and not a number so that tests can also send malformed values.
  static Reply put_blob(const Acct& a, const std::string& token, const std::string& blob,
                        const std::string& bytes, const std::string& if_match) {
    return call("PUT", blob_path(a, blob), bytes, token, "application/octet-stream",
                {{"If-Match", if_match}});
  }
  static Reply delete_blob(const Acct& a, const std::string& token, const std::string& blob,
                           const std::string& if_match) {
    return call("DELETE", blob_path(a, blob), {}, token, {}, {{"If-Match", if_match}});
  }
  // The query is passed on as written, which lets tests send broken values for since and limit.
  static Reply changes(const Acct& a, const std::string& token, const std::string& query) {
    return call("GET", "/v1/vaults/" + a.vault_id + "/changes?" + query, {}, token);
  }

  // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite. It is null before the
  // start and after a failed one.
  static ServiceProcess* proc_;
};

ServiceProcess* SyncServiceTest::proc_ = nullptr;

// ---------------------------------------------------------------- start-up

TEST(SyncServiceStart, PrintsItsLoopbackAddressAndHonoursAPort) {
  auto any = ServiceProcess::start();
  ASSERT_TRUE(any.has_value()) << any.error();
  EXPECT_TRUE(std::regex_match((*any)->base_url(), std::regex(R"(http://127\.0\.0\.1:[0-9]+)")))
      << (*any)->base_url();

  // Finds a port number to ask for: binding with port 0, left by the zero-initialised address,
  // makes the kernel choose one, and getsockname reads the choice back.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string port = std::to_string(ntohs(addr.sin_port));
  // The socket has to be closed before the service starts, or the service could not bind the same
  // port.
  close(fd);

  auto fixed = ServiceProcess::start({"--port", port});
  ASSERT_TRUE(fixed.has_value()) << fixed.error();
  EXPECT_EQ((*fixed)->base_url(), "http://127.0.0.1:" + port);
  // Shows that the service really answers on the requested port and does not merely print it.
  EXPECT_TRUE(TestApi((*fixed)->base_url()).settings().has_value());
}

TEST(SyncServiceStart, RefusesBadArguments) {
  // In order: a port that is no number, one above 65535, --tls with one of its two values, an
  // unknown option, and certificate files that do not exist. Each must make start() return an
  // error and not a running process.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--port", "x"},
        {"--port", "70000"},
        {"--tls", "only-one"},
        {"--bogus"},
        {"--tls", "/nonexistent/cert.pem", "/nonexistent/key.pem"}}) {
    EXPECT_FALSE(ServiceProcess::start(args).has_value()) << args[0];
  }
}

TEST(SyncServiceStart, ServesHttpsWithTheGivenCertificate) {
  namespace fs = std::filesystem;
  // The random suffix, eight hex digits, keeps test runs on the same machine from sharing a
  // directory.
  fs::path dir = fs::temp_directory_path() / ("tv-sync-tls-" + random_hex(4));
  fs::create_directories(dir);
  std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
      " -out " + cert + " >/dev/null 2>&1";
  // A missing or failing openssl tool says nothing about the service, so the test is skipped and
  // not failed. GTEST_SKIP returns from the test, hence the directory is removed before it.
  if (std::system(cmd.c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "openssl could not make a certificate";
  }
  auto tls = ServiceProcess::start({"--tls", cert, key});
  ASSERT_TRUE(tls.has_value()) << tls.error();
  const std::string base = (*tls)->base_url();
  EXPECT_TRUE(std::regex_match(base, std::regex(R"(https://127\.0\.0\.1:[0-9]+)"))) << base;

  httplib::Client client(base);
  // The certificate is self-signed, so normal verification would reject the connection before any
  // request was sent.
  client.enable_server_certificate_verification(false);
  // Prelogin answers 200 for an address without an account too, so no sign-up is needed to prove
  // that requests work over TLS.
  auto r = client.Post("/v1/auth/prelogin", R"({"email":"tls@example.com"})", "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(TestApi(base).log().has_value());

  // Plain HTTP to the TLS port gets no HTTP reply.
  httplib::Client plain("http://127.0.0.1:" + port_of(base));
  // The TLS side may simply wait for a handshake that does not come, so the wait is kept to two
  // seconds.
  plain.set_read_timeout(2, 0);
  auto p = plain.Get("/v1/account");
  // Over working plain HTTP this request, which has no token, would be answered with 401. No
  // response at all, or some other status, shows that the service did not handle it as HTTP.
  EXPECT_TRUE(!p || p->status != 401);
  fs::remove_all(dir);
}

// ---------------------------------------------------------------- sign-up, codes, sign-in

TEST_F(SyncServiceTest, SignUpVerifyAndLogIn) {
  Acct a = registered("writer@example.com");
  json mails = api().outbox("writer@example.com").value();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["purpose"], "verify");
  EXPECT_TRUE(std::regex_match(mails[0]["code"].get<std::string>(), std::regex("[0-9]{6}")));

  // Not before verification, and never with a wrong key.
  Reply early =
      post("/v1/auth/login", {{"email", a.email}, {"auth_key", a.auth_key}, {"device_name", "L"}});
  EXPECT_EQ(early.status, 403);
  EXPECT_EQ(early.error(), "email_not_verified");
  Reply wrong = post(
      "/v1/auth/login",
      {{"email", a.email}, {"auth_key", b64url_encode(random_bytes(32))}, {"device_name", "L"}});
  // With the right key an unverified account gets 403, with a wrong key 401. The key is thus
  // judged before the verification state, and someone without the key does not learn that the
  // address is waiting for its code.
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.error(), "invalid_credentials");

  // Seven characters with a letter among them cannot equal a six-digit code, so this is refused
  // whichever code was drawn. The real code still works afterwards: one wrong try does not use it
  // up.
  Reply bad_code = post("/v1/auth/verify-email", {{"email", a.email}, {"code", "000000x"}});
  EXPECT_EQ(bad_code.status, 400);
  EXPECT_EQ(bad_code.error(), "invalid_code");
  Reply ok = post("/v1/auth/verify-email", {{"email", a.email}, {"code", mails[0]["code"]}});
  EXPECT_EQ(ok.status, 200) << ok.body;

  // The address is matched without regard to letter case.
  Reply in =
      post("/v1/auth/login",
           {{"email", "Writer@Example.com"}, {"auth_key", a.auth_key}, {"device_name", "Laptop"}});
  ASSERT_EQ(in.status, 200) << in.body;
  EXPECT_EQ(in.j["account_id"], a.account_id);
  EXPECT_EQ(in.j["vault_id"], a.vault_id);
  EXPECT_EQ(in.j["key_version"], 1);
  EXPECT_EQ(in.j["pw_wrap"], a.pw_wrap);
  std::string token = in.j["device_token"];
  EXPECT_TRUE(test_sync::valid_identifier(token));
  EXPECT_EQ(call("GET", "/v1/account", {}, token).status, 200);

  // Prelogin hands back exactly the parameters the client registered.
  Reply pre = post("/v1/auth/prelogin", {{"email", a.email}});
  EXPECT_EQ(pre.j["kdf_params"], a.kdf);
}

TEST_F(SyncServiceTest, RegistrationRefusesMalformedBodies) {
  // One way to spoil a valid registration: the field to change and what to put there. As null
  // stands for removal, a case cannot send an explicit JSON null.
  struct Case {
    const char* field;
    json value;  // null removes the field
  };
  // Several values miss the accepted form by the smallest step: 31 bytes for a 32-byte key, 72 for
  // a 73-byte wrap, 15 for a 16-byte salt, one "=" of padding, a 65-character id. The last entry
  // leaves m_kib out of otherwise complete parameters.
  const std::vector<Case> cases = {
      {"account_id", nullptr},
      {"account_id", "has.dot"},
      {"vault_id", std::string(65, 'a')},
      {"email", "no-at-sign"},
      {"auth_key", b64url_encode(random_bytes(32)) + "="},
      {"auth_key", b64url_encode(random_bytes(31))},
      {"pw_wrap", b64url_encode(random_bytes(72))},
      {"rk_wrap", 5},
      {"rk_proof", nullptr},
      {"key_version", -1},
      {"kdf_params", json{{"version", 1},
                          {"alg", "argon2id"},
                          {"salt", b64url_encode(random_bytes(15))},
                          {"m_kib", 65536},
                          {"t", 3},
                          {"p", 1}}},
      {"kdf_params", json{{"version", 1},
                          {"alg", "argon2id"},
                          {"salt", b64url_encode(random_bytes(16))},
                          {"t", 3},
                          {"p", 1}}},
  };
  for (const auto& c : cases) {
    // A new account for each case, valid apart from the one field changed below.
    Acct a;
    a.email = "form@example.com";
    json body = a.register_body();
    if (c.value.is_null())
      body.erase(c.field);
    else
      body[c.field] = c.value;
    Reply r = post("/v1/auth/register", body);
    EXPECT_EQ(r.status, 400) << c.field << " " << c.value.dump();
    EXPECT_EQ(r.error(), "bad_request");
    // The message must name the offending field. This proves that the request failed for the
    // intended reason and not because of some other part of the body.
    EXPECT_NE(r.j.value("message", std::string()).find(c.field), std::string::npos) << r.body;
  }
  Acct a;
  a.email = "form@example.com";
  // The body is valid here, so the content type alone causes the 415.
  EXPECT_EQ(call("POST", "/v1/auth/register", a.register_body().dump(), {}, "text/plain").status,
            415);
  EXPECT_EQ(call("POST", "/v1/auth/register", "{not json").status, 400);
  // None of the refused registrations may have mailed a code.
  EXPECT_TRUE(api().outbox().value().empty());
}

TEST_F(SyncServiceTest, AnAddressOrVaultCanBeRegisteredOnce) {
  Acct first = registered("once@example.com");
  Acct again;
  // Only the address clashes, and only when letter case is ignored; the ids of this Acct are
  // random and new.
  again.email = "ONCE@example.com";
  Reply r = post("/v1/auth/register", again.register_body());
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "email_taken");

  Acct same_vault;
  same_vault.email = "other@example.com";
  // The reverse case: a new address with a vault id that is already taken.
  same_vault.vault_id = first.vault_id;
  EXPECT_EQ(post("/v1/auth/register", same_vault.register_body()).status, 409);
}

TEST_F(SyncServiceTest, CodesExpire) {
  // A lifetime of zero makes a code expired by the time it is used, so the test needs no sleep. It
  // is set before registering, because registration already creates the first code.
  ASSERT_TRUE(api().settings({{"code_ttl_seconds", 0}}).has_value());
  Acct a = registered("late@example.com");
  Reply r =
      post("/v1/auth/verify-email", {{"email", a.email}, {"code", code_for(a.email, "verify")}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "invalid_code");

  // With a normal lifetime again, a resend mails a second code, and code_for picks that newer one.
  ASSERT_TRUE(api().settings({{"code_ttl_seconds", 600}}).has_value());
  EXPECT_EQ(post("/v1/auth/resend-code", {{"email", a.email}}).status, 200);
  EXPECT_EQ(
      post("/v1/auth/verify-email", {{"email", a.email}, {"code", code_for(a.email, "verify")}})
          .status,
      200);
}

TEST_F(SyncServiceTest, CodesAllowALimitedNumberOfAttempts) {
  ASSERT_TRUE(api().settings({{"code_max_attempts", 3}}).has_value());
  Acct a = registered("guess@example.com");
  std::string code = code_for(a.email, "verify");
  // The wrong guess must not happen to be the real code, so there is a second choice for the case
  // that the service drew 123456. Both have the proper six-digit form.
  std::string wrong = code == "123456" ? "654321" : "123456";
  for (int i = 0; i < 3; ++i) {
    Reply r = post("/v1/auth/verify-email", {{"email", a.email}, {"code", wrong}});
    EXPECT_EQ(r.status, 400) << i;
  }
  // Three wrong tries used up the limit of 3, so even the correct code is now refused, and with
  // 429 instead of 400.
  Reply burnt = post("/v1/auth/verify-email", {{"email", a.email}, {"code", code}});
  EXPECT_EQ(burnt.status, 429);
  EXPECT_EQ(burnt.error(), "too_many_attempts");

  // A new code replaces the used-up one; the old one stays dead.
  EXPECT_EQ(post("/v1/auth/resend-code", {{"email", a.email}}).status, 200);
  std::string fresh = code_for(a.email, "verify");
  // Two random codes can be equal, and then the old one would rightly work; the check is skipped
  // in that case. Otherwise this failed try costs one of the three attempts of the new code, which
  // leaves room for the success below.
  if (fresh != code) {
    EXPECT_EQ(post("/v1/auth/verify-email", {{"email", a.email}, {"code", code}}).status, 400);
  }
  EXPECT_EQ(post("/v1/auth/verify-email", {{"email", a.email}, {"code", fresh}}).status, 200);
}

// Every code (verification, recovery, reset) expires and allows a limited number of tries.
TEST_F(SyncServiceTest, EveryKindOfCodeHasExpiryAndAttemptLimit) {
  // One kind of code and the error its endpoint gives for a wrong one; recovery uses an error name
  // of its own.
  struct Flow {
    const char* purpose;
    const char* wrong_error;
  };
  for (const Flow& flow : {Flow{"verify", "invalid_code"}, Flow{"recover", "invalid_recovery"},
                           Flow{"reset", "invalid_code"}}) {
    SCOPED_TRACE(flow.purpose);
    // SetUp ran once for the whole test, so each round clears the service itself. Without this the
    // attempt limit and lifetime set by one flow would already apply while the next one creates
    // its account.
    ASSERT_TRUE(api().reset().has_value());
    std::string purpose = flow.purpose;
    std::string email = purpose + "@example.com";
    // Verification codes go out only while an account is pending, so that flow must not verify
    // first. The other two need a verified account, and reset also needs a signed-in device.
    Acct a = purpose == "verify" ? registered(email) : verified(email);
    std::string token = purpose == "reset" ? login(a) : std::string();
    auto request_code = [&] {
      if (purpose == "verify") return post("/v1/auth/resend-code", {{"email", email}}).status;
      if (purpose == "recover") return post("/v1/auth/recover/start", {{"email", email}}).status;
      return call("POST", "/v1/account/reset/start", {}, token, {}).status;
    };
    // Sends everything except the code correctly, so the code alone decides the outcome. Recovery
    // is tried through unlock, which does not spend the code. The reset request reuses the
    // account's present keys, since only their form matters here.
    auto try_code = [&](const std::string& code) {
      if (purpose == "verify")
        return post("/v1/auth/verify-email", {{"email", email}, {"code", code}});
      if (purpose == "recover")
        return post("/v1/auth/recover/unlock",
                    {{"email", email}, {"code", code}, {"rk_proof", a.rk_proof}});
      return post("/v1/account/reset",
                  {{"code", code},
                   {"new_kdf_params", fresh_kdf()},
                   {"new_auth_key", a.auth_key},
                   {"new_pw_wrap", a.pw_wrap},
                   {"new_rk_wrap", a.rk_wrap},
                   {"new_rk_proof", a.rk_proof}},
                  token);
    };

    ASSERT_TRUE(api().settings({{"code_ttl_seconds", 0}, {"code_max_attempts", 2}}).has_value());
    ASSERT_EQ(request_code(), 200);
    Reply expired = try_code(code_for(email, purpose));
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(expired.error(), flow.wrong_error);

    // Names the lifetime alone; the attempt limit of 2 set above stays in force, as the 429 below
    // shows.
    ASSERT_TRUE(api().settings({{"code_ttl_seconds", 600}}).has_value());
    ASSERT_EQ(request_code(), 200);
    std::string code = code_for(email, purpose);
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    // Two wrong tries reach the limit of 2, so the third try fails with 429 although its code is
    // right.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(try_code("12345x").error(), flow.wrong_error);
    EXPECT_EQ(try_code(code).status, 429);

    // A newly requested code starts with its own attempt count, which makes the flow usable again.
    ASSERT_EQ(request_code(), 200);
    Reply ok = try_code(code_for(email, purpose));
    EXPECT_EQ(ok.status, 200) << ok.body;
  }
}

TEST_F(SyncServiceTest, ResendMailsOnlyPendingAccounts) {
  Acct done = verified("done@example.com");
  // The replies for a verified and for an unknown address are the same 200, so they do not reveal
  // which addresses have accounts. The difference can be seen in the outbox alone, which must not
  // grow.
  size_t before = api().outbox().value().size();
  EXPECT_EQ(post("/v1/auth/resend-code", {{"email", done.email}}).status, 200);
  EXPECT_EQ(post("/v1/auth/resend-code", {{"email", "nobody@example.com"}}).status, 200);
  EXPECT_EQ(api().outbox().value().size(), before);
}

TEST_F(SyncServiceTest, PreloginOfUnknownAddressLooksLikeAnAccount) {
  // Asks twice for one unknown address and once for another. The invented parameters must repeat
  // for the same address and differ between addresses: a salt that changed with each request would
  // give away that there is no account behind it.
  Reply one = post("/v1/auth/prelogin", {{"email", "ghost@example.com"}});
  Reply two = post("/v1/auth/prelogin", {{"email", "ghost@example.com"}});
  Reply other = post("/v1/auth/prelogin", {{"email", "phantom@example.com"}});
  ASSERT_EQ(one.status, 200);
  const json& k = one.j["kdf_params"];
  EXPECT_EQ(k["alg"], "argon2id");
  EXPECT_EQ(k["version"], 1);
  EXPECT_EQ(test_sync::b64url_decode(k["salt"].get<std::string>())->size(), 16u);
  EXPECT_EQ(one.j, two.j);
  EXPECT_NE(one.j["kdf_params"]["salt"], other.j["kdf_params"]["salt"]);
  // Login keeps up the same appearance: an unknown address gets the answer that a wrong key gets.
  Reply in = post("/v1/auth/login", {{"email", "ghost@example.com"},
                                     {"auth_key", b64url_encode(random_bytes(32))},
                                     {"device_name", "x"}});
  EXPECT_EQ(in.status, 401);
  EXPECT_EQ(in.error(), "invalid_credentials");
}

// ---------------------------------------------------------------- devices and tokens

TEST_F(SyncServiceTest, TokenEndpointsNeedAValidBearerToken) {
  Acct a = verified("token@example.com");
  std::string token = login(a);
  // No header at all, an empty token, an unknown token, a real token under the wrong scheme, and a
  // real token without a scheme.
  for (const auto& header :
       std::vector<std::string>{"", "Bearer ", "Bearer nonsense", "Basic " + token, token}) {
    httplib::Headers h;
    if (!header.empty()) h.emplace("Authorization", header);
    for (const char* path : {"/v1/account", "/v1/account/export"}) {
      Reply r = call("GET", path, {}, {}, {}, h);
      EXPECT_EQ(r.status, 401) << "'" << header << "' " << path;
    }
  }
  // The scheme name is matched without regard to letter case, as HTTP requires.
  Reply ok = call("GET", "/v1/account", {}, {}, {}, {{"Authorization", "bearer " + token}});
  EXPECT_EQ(ok.status, 200);
}

TEST_F(SyncServiceTest, AccountInfoListsDevicesAndMarksTheCurrentOne) {
  Acct a = verified("info@example.com");
  std::string laptop = login(a, "Laptop");
  std::string desk = login(a, "Desk");
  Reply r = call("GET", "/v1/account", {}, desk);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.j["email"], a.email);
  EXPECT_EQ(r.j["storage"]["used_bytes"], 0);
  // Compared with the service's own setting and not a literal, so the test survives a change of
  // the default quota.
  EXPECT_EQ(r.j["storage"]["cap_bytes"], api().settings().value()["quota_bytes"]);
  ASSERT_EQ(r.j["devices"].size(), 2u);
  // Devices are listed in the order they signed in. The request is made with the second token, so
  // the second entry is the one marked current.
  EXPECT_EQ(r.j["devices"][0]["name"], "Laptop");
  EXPECT_EQ(r.j["devices"][0]["current"], false);
  EXPECT_EQ(r.j["devices"][1]["name"], "Desk");
  EXPECT_EQ(r.j["devices"][1]["current"], true);
  for (const auto& d : r.j["devices"]) {
    EXPECT_TRUE(test_sync::valid_identifier(d["id"].get<std::string>()));
    EXPECT_TRUE(d["created_at"].is_string());
    EXPECT_TRUE(d["last_seen_at"].is_string());
  }
}

TEST_F(SyncServiceTest, DeviceRevocation) {
  Acct a = verified("devices@example.com");
  Acct b = verified("stranger@example.com");
  std::string one = login(a, "One"), two = login(a, "Two"), three = login(a, "Three");
  std::string strangers = login(b, "Theirs");

  // Signing out this device ends only its token.
  EXPECT_EQ(call("DELETE", "/v1/devices/current", {}, one).status, 200);
  EXPECT_EQ(call("GET", "/v1/account", {}, one).status, 401);
  // Repeating the sign-out with the ended token is an authentication failure, not a second
  // success.
  EXPECT_EQ(call("DELETE", "/v1/devices/current", {}, one).status, 401);

  Reply info = call("GET", "/v1/account", {}, two);
  ASSERT_EQ(info.j["devices"].size(), 2u);
  // Device "One" has already left the list, so index 1 of the remaining two is "Three".
  std::string three_id = info.j["devices"][1]["id"];
  std::string theirs_id = call("GET", "/v1/account", {}, strangers).j["devices"][0]["id"];

  // Another account's device and unknown ones are not found; the other device goes.
  EXPECT_EQ(call("DELETE", "/v1/devices/" + theirs_id, {}, two).status, 404);
  EXPECT_EQ(call("DELETE", "/v1/devices/0123456789abcdef", {}, two).status, 404);
  EXPECT_EQ(call("DELETE", "/v1/devices/" + three_id, {}, two).status, 200);
  // The revoked device's token dies at once, while the asking device and the other account keep
  // theirs.
  EXPECT_EQ(call("GET", "/v1/account", {}, three).status, 401);
  EXPECT_EQ(call("GET", "/v1/account", {}, two).status, 200);
  EXPECT_EQ(call("GET", "/v1/account", {}, strangers).status, 200);
}

// ---------------------------------------------------------------- password, Recovery Key, reset

TEST_F(SyncServiceTest, PasswordChange) {
  Acct a = verified("pw@example.com");
  std::string here = login(a, "Here"), there = login(a, "There");
  json kdf = fresh_kdf();
  std::string new_auth = b64url_encode(random_bytes(32));
  std::string new_wrap = b64url_encode(random_bytes(73));
  // Captures by reference, so a later change to new_auth shows up in the next body built here. The
  // second password change further down relies on this.
  auto body = [&](const std::string& auth, bool revoke) {
    return json{{"auth_key", auth},
                {"revoke_other_devices", revoke},
                {"new_kdf_params", kdf},
                {"new_auth_key", new_auth},
                {"new_pw_wrap", new_wrap}};
  };

  Reply wrong = post("/v1/account/password", body(b64url_encode(random_bytes(32)), true), here);
  // The token is valid and only the key is wrong, hence 403 and not the 401 of a missing sign-in.
  // The next checks show that the refused request changed neither the parameters nor the other
  // device, although it asked to revoke it.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.error(), "invalid_credentials");
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], a.kdf);
  EXPECT_EQ(call("GET", "/v1/account", {}, there).status, 200);

  json missing = body(a.auth_key, false);
  // The flag has no default: leaving it out is a 400, so a client must state whether the other
  // devices stay signed in.
  missing.erase("revoke_other_devices");
  EXPECT_EQ(post("/v1/account/password", missing, here).status, 400);

  ASSERT_EQ(post("/v1/account/password", body(a.auth_key, false), here).status, 200);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], kdf);
  EXPECT_EQ(
      post("/v1/auth/login", {{"email", a.email}, {"auth_key", a.auth_key}, {"device_name", "x"}})
          .status,
      401);
  Reply in = post("/v1/auth/login",
                  {{"email", a.email}, {"auth_key", new_auth}, {"device_name", "Third"}});
  ASSERT_EQ(in.status, 200);
  EXPECT_EQ(in.j["pw_wrap"], new_wrap);
  EXPECT_EQ(call("GET", "/v1/account", {}, there).status, 200);

  // Changing it again and signing out the others keeps only the asking device.
  a.auth_key = new_auth;
  // The current key was saved to a.auth_key just before, so drawing a new one here makes the body
  // carry the present key as auth_key and a different one as new_auth_key.
  new_auth = b64url_encode(random_bytes(32));
  ASSERT_EQ(post("/v1/account/password", body(a.auth_key, true), here).status, 200);
  EXPECT_EQ(call("GET", "/v1/account", {}, there).status, 401);
  // The device signed in between the two changes is ended as well, which leaves one entry in the
  // list.
  EXPECT_EQ(call("GET", "/v1/account", {}, in.j["device_token"]).status, 401);
  Reply info = call("GET", "/v1/account", {}, here);
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(info.j["devices"].size(), 1u);
}

TEST_F(SyncServiceTest, RecoveryKeyChange) {
  Acct a = verified("rk@example.com");
  std::string token = login(a);
  std::string rk_wrap = b64url_encode(random_bytes(73)), rk_proof = b64url_encode(random_bytes(32));
  Reply wrong = post("/v1/account/recovery-key",
                     {{"auth_key", b64url_encode(random_bytes(32))},
                      {"new_rk_wrap", rk_wrap},
                      {"new_rk_proof", rk_proof}},
                     token);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.error(), "invalid_credentials");
  ASSERT_EQ(
      post("/v1/account/recovery-key",
           {{"auth_key", a.auth_key}, {"new_rk_wrap", rk_wrap}, {"new_rk_proof", rk_proof}}, token)
          .status,
      200);

  ASSERT_EQ(post("/v1/auth/recover/start", {{"email", a.email}}).status, 200);
  std::string code = code_for(a.email, "recover");
  // The code is right and the proof is the one replaced above, so the refusal shows that the old
  // Recovery Key no longer works. The same code then succeeds with the new proof, as one failure
  // does not use it up.
  Reply old_key = post("/v1/auth/recover/unlock",
                       {{"email", a.email}, {"code", code}, {"rk_proof", a.rk_proof}});
  EXPECT_EQ(old_key.status, 400);
  EXPECT_EQ(old_key.error(), "invalid_recovery");
  Reply new_key =
      post("/v1/auth/recover/unlock", {{"email", a.email}, {"code", code}, {"rk_proof", rk_proof}});
  ASSERT_EQ(new_key.status, 200);
  EXPECT_EQ(new_key.j["rk_wrap"], rk_wrap);
}

TEST_F(SyncServiceTest, RecoveryWithCodeAndRecoveryKey) {
  Acct a = verified("lost@example.com");
  // An unknown address gets the same 200 as a real one, but no mail is sent.
  EXPECT_EQ(post("/v1/auth/recover/start", {{"email", "nobody@example.com"}}).status, 200);
  EXPECT_TRUE(api().outbox("nobody@example.com").value().empty());

  ASSERT_EQ(post("/v1/auth/recover/start", {{"email", a.email}}).status, 200);
  std::string code = code_for(a.email, "recover");
  Reply bad_proof =
      post("/v1/auth/recover/unlock",
           {{"email", a.email}, {"code", code}, {"rk_proof", b64url_encode(random_bytes(32))}});
  EXPECT_EQ(bad_proof.status, 400);
  EXPECT_EQ(bad_proof.error(), "invalid_recovery");
  Reply bad_code = post("/v1/auth/recover/unlock",
                        {{"email", a.email}, {"code", "999999x"}, {"rk_proof", a.rk_proof}});
  // A wrong code and a wrong proof give the same error, so the reply does not tell which of the
  // two was right.
  EXPECT_EQ(bad_code.error(), "invalid_recovery");

  Reply unlock = post("/v1/auth/recover/unlock",
                      {{"email", a.email}, {"code", code}, {"rk_proof", a.rk_proof}});
  ASSERT_EQ(unlock.status, 200) << unlock.body;
  // Compares the whole object, so an extra or missing field in the unlock reply fails the test
  // too.
  EXPECT_EQ(unlock.j, (json{{"rk_wrap", a.rk_wrap},
                            {"vault_id", a.vault_id},
                            {"account_id", a.account_id},
                            {"key_version", 1}}));

  json kdf = fresh_kdf();
  std::string new_auth = b64url_encode(random_bytes(32)),
              new_wrap = b64url_encode(random_bytes(73));
  // Uses the code that already unlocked the wrap: unlock leaves it valid, and finishing the
  // recovery is what spends it. Code and proof are sent again because this request carries no
  // token.
  json finish = {{"email", a.email},         {"code", code},
                 {"rk_proof", a.rk_proof},   {"new_kdf_params", kdf},
                 {"new_auth_key", new_auth}, {"new_pw_wrap", new_wrap}};
  ASSERT_EQ(post("/v1/auth/recover", finish).status, 200);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], kdf);
  EXPECT_EQ(
      post("/v1/auth/login", {{"email", a.email}, {"auth_key", a.auth_key}, {"device_name", "x"}})
          .status,
      401);
  Reply in =
      post("/v1/auth/login", {{"email", a.email}, {"auth_key", new_auth}, {"device_name", "x"}});
  ASSERT_EQ(in.status, 200);
  EXPECT_EQ(in.j["pw_wrap"], new_wrap);
  // The code is spent.
  EXPECT_EQ(post("/v1/auth/recover", finish).error(), "invalid_recovery");
}

TEST_F(SyncServiceTest, AccountReset) {
  Acct a = verified("reset@example.com");
  std::string here = login(a, "Here"), there = login(a, "There");
  EXPECT_EQ(call("POST", "/v1/account/reset/start", {}, {}, {}).status, 401);
  ASSERT_EQ(call("POST", "/v1/account/reset/start", {}, here, {}).status, 200);
  std::string code = code_for(a.email, "reset");
  json kdf = fresh_kdf();
  // Everything but the code is valid, so the refusal comes from the code. Once the real code is
  // filled in, the same body has to succeed.
  json body = {{"code", "000000x"},
               {"new_kdf_params", kdf},
               {"new_auth_key", b64url_encode(random_bytes(32))},
               {"new_pw_wrap", b64url_encode(random_bytes(73))},
               {"new_rk_wrap", b64url_encode(random_bytes(73))},
               {"new_rk_proof", b64url_encode(random_bytes(32))}};
  Reply wrong = post("/v1/account/reset", body, here);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.error(), "invalid_code");
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], a.kdf);

  body["code"] = code;
  ASSERT_EQ(post("/v1/account/reset", body, here).status, 200);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], kdf);
  // A reset signs out the other devices without being asked to, unlike the password change with
  // its flag. The asking device keeps its token.
  EXPECT_EQ(call("GET", "/v1/account", {}, there).status, 401);
  EXPECT_EQ(call("GET", "/v1/account", {}, here).status, 200);
  Reply in = post("/v1/auth/login",
                  {{"email", a.email}, {"auth_key", body["new_auth_key"]}, {"device_name", "x"}});
  ASSERT_EQ(in.status, 200);
  EXPECT_EQ(in.j["pw_wrap"], body["new_pw_wrap"]);
  // Runs the recovery flow to show that the reset replaced the Recovery Key as well: the new proof
  // must unlock the new wrap.
  ASSERT_EQ(post("/v1/auth/recover/start", {{"email", a.email}}).status, 200);
  Reply unlock = post("/v1/auth/recover/unlock", {{"email", a.email},
                                                  {"code", code_for(a.email, "recover")},
                                                  {"rk_proof", body["new_rk_proof"]}});
  EXPECT_EQ(unlock.j["rk_wrap"], body["new_rk_wrap"]);
  // The body is the one that succeeded, so the refusal shows that a reset code works once.
  EXPECT_EQ(post("/v1/account/reset", body, here).error(), "invalid_code");
}

TEST_F(SyncServiceTest, ExportAndDeletion) {
  Acct a = verified("bye@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "blobA", "sealed-bytes", "0").status, 200);
  Reply ex = call("GET", "/v1/account/export", {}, token);
  ASSERT_EQ(ex.status, 200);
  EXPECT_EQ(ex.j["account"]["email"], a.email);
  EXPECT_EQ(ex.j["vault"]["blobs"][0]["blob_id"], "blobA");
  // The length of "sealed-bytes", which is 12: the size is that of the stored bytes, not of an
  // encoded form.
  EXPECT_EQ(ex.j["vault"]["blobs"][0]["size"], 12);

  Reply wrong = post("/v1/account/delete", {{"auth_key", b64url_encode(random_bytes(32))}}, token);
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(wrong.error(), "invalid_credentials");
  EXPECT_EQ(call("GET", "/v1/account", {}, token).status, 200);

  ASSERT_EQ(post("/v1/account/delete", {{"auth_key", a.auth_key}}, token).status, 200);
  EXPECT_EQ(call("GET", "/v1/account", {}, token).status, 401);
  EXPECT_EQ(
      post("/v1/auth/login", {{"email", a.email}, {"auth_key", a.auth_key}, {"device_name", "x"}})
          .status,
      401);
  // Prelogin now treats the address as unknown and invents parameters, so the deleted account's
  // salt is no longer given out.
  EXPECT_NE(post("/v1/auth/prelogin", {{"email", a.email}}).j["kdf_params"], a.kdf);
  // The address is free again, with an empty vault.
  Acct again = verified(a.email);
  std::string fresh = login(again);
  EXPECT_EQ(changes(again, fresh, "since=0&limit=200").j["entries"].size(), 0u);
}

// ---------------------------------------------------------------- blobs, revisions, feed

TEST_F(SyncServiceTest, RevisionsAndConflicts) {
  Acct a = verified("rev@example.com");
  std::string token = login(a);
  // The explicit length is needed because the data starts with a NUL, which would otherwise end
  // the string at once: 2 + 6 + 1 = 9 bytes. The download below must return them unchanged.
  std::string bytes("\x00\x01sealed\xff", 9);
  Reply first = put_blob(a, token, "note_1", bytes, "0");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.j, (json{{"rev", 1}, {"seq", 1}}));

  Reply got = call("GET", blob_path(a, "note_1"), {}, token);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, bytes);
  EXPECT_EQ(got.header("x-rev"), std::string("1"));
  EXPECT_EQ(got.header("Content-Type"), std::string("application/octet-stream"));

  // Not only an outdated revision is refused. "0" claims the blob is new, while "2" and "7" name
  // revisions that do not exist yet; all three get a 409 that reports the real revision, 1.
  for (const char* stale : {"0", "2", "7"}) {
    Reply c = put_blob(a, token, "note_1", "x", stale);
    EXPECT_EQ(c.status, 409) << stale;
    EXPECT_EQ(c.j["current_rev"], 1);
  }
  // Revisions count per blob and sequence numbers per vault. The second write of note_1 gets rev 2
  // and seq 2; the first write of another blob then starts at rev 1 but takes seq 3.
  EXPECT_EQ(put_blob(a, token, "note_1", "second", "1").j, (json{{"rev", 2}, {"seq", 2}}));
  EXPECT_EQ(put_blob(a, token, "other", "o", "0").j, (json{{"rev", 1}, {"seq", 3}}));
  EXPECT_EQ(call("GET", blob_path(a, "note_1"), {}, token).body, "second");
  EXPECT_EQ(call("GET", blob_path(a, "missing"), {}, token).status, 404);
}

TEST_F(SyncServiceTest, BlobRequestsAreChecked) {
  Acct a = verified("checks@example.com");
  Acct b = verified("neighbour@example.com");
  std::string token = login(a);
  login(b);
  // A PUT without If-Match is refused, so a client cannot overwrite a blob without saying which
  // revision it replaces.
  EXPECT_EQ(call("PUT", blob_path(a, "n"), "x", token, "application/octet-stream").status, 400);
  // If-Match has to be a plain decimal number: letters, quotes, a sign, an empty value and two
  // numbers are all refused.
  for (const char* bad : {"abc", "\"0\"", "-1", "", "1 2"}) {
    EXPECT_EQ(put_blob(a, token, "n", "x", bad).status, 400) << bad;
  }
  EXPECT_EQ(call("PUT", blob_path(a, "n"), "x", token, "text/plain", {{"If-Match", "0"}}).status,
            415);
  EXPECT_EQ(put_blob(a, token, std::string(65, 'n'), "x", "0").status, 400);
  EXPECT_EQ(put_blob(a, token, "a.b", "x", "0").status, 400);
  EXPECT_EQ(put_blob(a, {}, "n", "x", "0").status, 401);
  // The token is valid but belongs to another account, so the answer is 403 and not 401. Reading
  // that vault's feed is refused in the same way.
  Reply foreign = put_blob(b, token, "n", "x", "0");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(call("GET", "/v1/vaults/" + b.vault_id + "/changes?since=0&limit=5", {}, token).status,
            403);
  EXPECT_EQ(changes(a, token, "since=x&limit=5").status, 400);
  EXPECT_EQ(changes(a, token, "since=0&limit=0").status, 400);
  EXPECT_EQ(changes(a, token, "since=0&limit=-5").status, 400);
  // None of the refused uploads above may have left a trace in the feed.
  EXPECT_TRUE(changes(a, token, "since=0&limit=200").j["entries"].empty());
}

TEST_F(SyncServiceTest, DeletionKeepsItsRevisionAndAPutRevives) {
  Acct a = verified("del@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "n", "v1", "0").status, 200);
  ASSERT_EQ(put_blob(a, token, "n", "v2", "1").status, 200);
  Reply stale = delete_blob(a, token, "n", "1");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.j["current_rev"], 2);
  EXPECT_EQ(call("DELETE", blob_path(a, "n"), {}, token).status, 400);

  Reply del = delete_blob(a, token, "n", "2");
  ASSERT_EQ(del.status, 200);
  // A deletion is a change like any other: it moves the blob from revision 2 to 3 and takes the
  // next sequence number.
  EXPECT_EQ(del.j, (json{{"rev", 3}, {"seq", 3}}));
  EXPECT_EQ(call("GET", blob_path(a, "n"), {}, token).status, 404);
  // Naming the right revision does not help when the blob is already deleted; it is answered like
  // a blob that never existed.
  EXPECT_EQ(delete_blob(a, token, "n", "3").status, 404);
  EXPECT_EQ(delete_blob(a, token, "never", "0").status, 404);

  // The deleted blob keeps revision 3: only a PUT naming it brings the blob back.
  Reply fresh = put_blob(a, token, "n", "again", "0");
  EXPECT_EQ(fresh.status, 409);
  EXPECT_EQ(fresh.j["current_rev"], 3);
  // The count goes on to 4 instead of starting again at 1, so a revision number is not used twice
  // for the same blob id.
  EXPECT_EQ(put_blob(a, token, "n", "again", "3").j, (json{{"rev", 4}, {"seq", 4}}));
  Reply got = call("GET", blob_path(a, "n"), {}, token);
  EXPECT_EQ(got.body, "again");
  EXPECT_EQ(got.header("x-rev"), std::string("4"));
}

TEST_F(SyncServiceTest, ChangeFeedPages) {
  Acct a = verified("feed@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "b1", "x", "0").status, 200);  // seq 1
  ASSERT_EQ(put_blob(a, token, "b2", "x", "0").status, 200);  // seq 2
  ASSERT_EQ(put_blob(a, token, "b1", "y", "1").status, 200);  // seq 3
  ASSERT_EQ(delete_blob(a, token, "b2", "1").status, 200);    // seq 4
  ASSERT_EQ(put_blob(a, token, "b3", "z", "0").status, 200);  // seq 5

  Reply all = changes(a, token, "since=0&limit=200");
  ASSERT_EQ(all.status, 200);
  // The feed lists each change and not just the latest state, so b1 and b2 appear twice and a
  // deletion is an entry with deleted set. next_seq is the number of the last entry returned.
  EXPECT_EQ(all.j, (json{{"entries",
                          {{{"seq", 1}, {"blob_id", "b1"}, {"rev", 1}, {"deleted", false}},
                           {{"seq", 2}, {"blob_id", "b2"}, {"rev", 1}, {"deleted", false}},
                           {{"seq", 3}, {"blob_id", "b1"}, {"rev", 2}, {"deleted", false}},
                           {{"seq", 4}, {"blob_id", "b2"}, {"rev", 2}, {"deleted", true}},
                           {{"seq", 5}, {"blob_id", "b3"}, {"rev", 1}, {"deleted", false}}}},
                         {"next_seq", 5},
                         {"more", false}}));

  // since is exclusive: after 1 with a limit of 2 come seq 2 and 3. next_seq is 3, the value to
  // send as the next since, and more is true because 4 and 5 are still waiting.
  Reply page = changes(a, token, "since=1&limit=2");
  ASSERT_EQ(page.j["entries"].size(), 2u);
  EXPECT_EQ(page.j["entries"][0]["seq"], 2);
  EXPECT_EQ(page.j["next_seq"], 3);
  EXPECT_EQ(page.j["more"], true);
  Reply last = changes(a, token, "since=3&limit=2");
  EXPECT_EQ(last.j["entries"].size(), 2u);
  EXPECT_EQ(last.j["next_seq"], 5);
  EXPECT_EQ(last.j["more"], false);
  // Past the end the page is empty and next_seq repeats the given since, so a client can store it
  // without losing its place.
  Reply none = changes(a, token, "since=5&limit=2");
  EXPECT_TRUE(none.j["entries"].empty());
  EXPECT_EQ(none.j["next_seq"], 5);
  EXPECT_EQ(none.j["more"], false);

  // The page-size cap wins over a larger limit.
  ASSERT_TRUE(api().settings({{"page_size_cap", 2}}).has_value());
  std::vector<uint64_t> seqs;
  uint64_t since = 0;
  // Pages hold seq 1-2, 3-4 and 5, with since going 0, 2, 4, 5. The bound of ten rounds ends the
  // test if more were never to become false.
  for (int pages = 0; pages < 10; ++pages) {
    Reply p = changes(a, token, "since=" + std::to_string(since) + "&limit=200");
    ASSERT_LE(p.j["entries"].size(), 2u);
    for (const auto& e : p.j["entries"]) seqs.push_back(e["seq"]);
    since = p.j["next_seq"];
    if (!p.j["more"].get<bool>()) break;
  }
  EXPECT_EQ(seqs, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
}

TEST_F(SyncServiceTest, StorageQuota) {
  ASSERT_TRUE(api().settings({{"quota_bytes", 100}}).has_value());
  Acct a = verified("full@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "big", std::string(60, 'a'), "0").status, 200);
  // 60 bytes are in use, so 50 more would make 110 against a quota of 100. The check below shows
  // that nothing of the refused upload was kept.
  Reply full = put_blob(a, token, "more", std::string(50, 'b'), "0");
  EXPECT_EQ(full.status, 413);
  EXPECT_EQ(full.error(), "storage_full");
  EXPECT_EQ(call("GET", blob_path(a, "more"), {}, token).status, 404);

  // Replacing a blob counts only the difference; a deletion frees its bytes.
  EXPECT_EQ(put_blob(a, token, "big", std::string(100, 'c'), "1").status, 200);
  // Going from 60 to 100 bytes adds 40 and fills the quota exactly, which is allowed. A single
  // further byte would make 101 and is refused below.
  EXPECT_EQ(call("GET", "/v1/account", {}, token).j["storage"],
            (json{{"used_bytes", 100}, {"cap_bytes", 100}}));
  EXPECT_EQ(put_blob(a, token, "more", "b", "0").error(), "storage_full");
  // The deletion gives back all 100 bytes, although the blob's revision lives on, so the upload
  // refused earlier now fits.
  ASSERT_EQ(delete_blob(a, token, "big", "2").status, 200);
  EXPECT_EQ(call("GET", "/v1/account", {}, token).j["storage"]["used_bytes"], 0);
  EXPECT_EQ(put_blob(a, token, "more", std::string(50, 'b'), "0").status, 200);
}

TEST_F(SyncServiceTest, BlobSizeLimit) {
  ASSERT_TRUE(api().settings({{"max_blob_bytes", 10}}).has_value());
  Acct a = verified("size@example.com");
  std::string token = login(a);
  Reply big = put_blob(a, token, "n", std::string(11, 'x'), "0");
  EXPECT_EQ(big.status, 413);
  // An oversized blob and a full account share status 413; the error code is what lets a client
  // tell them apart. Exactly 10 bytes, the limit itself, is accepted.
  EXPECT_NE(big.error(), "storage_full");
  EXPECT_EQ(put_blob(a, token, "n", std::string(10, 'x'), "0").status, 200);
}

TEST_F(SyncServiceTest, QuickAccountIsSignedIn) {
  // Checks the shortcut that other suites build on: the account it returns must have a token and a
  // vault id that work.
  auto a = test_sync::make_signed_in_account(url(), "quick@example.com");
  ASSERT_TRUE(a.has_value()) << a.error();
  Reply info = call("GET", "/v1/account", {}, a->device_token);
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.j["email"], "quick@example.com");
  EXPECT_EQ(
      call("GET", "/v1/vaults/" + a->vault_id + "/changes?since=0&limit=200", {}, a->device_token)
          .status,
      200);
}

TEST_F(SyncServiceTest, DefaultLimitsFitTheLargestSealedNote) {
  json s = api().settings().value();
  // The sum is 33,554,478 bytes, 46 more than 32 MiB. A lower default would make uploads of the
  // largest size fail in suites that leave the settings alone.
  EXPECT_EQ(s["max_blob_bytes"], 46 + 33'554'432);
  // The feed requests in this suite ask for up to 200 entries, so a smaller default cap would cut
  // their pages.
  EXPECT_GE(s["page_size_cap"].get<uint64_t>(), 200u);
}

// ---------------------------------------------------------------- faults

TEST_F(SyncServiceTest, ForcedStatusAnswersInsteadOfTheService) {
  Acct a = verified("forced@example.com");
  std::string token = login(a);
  ASSERT_TRUE(api()
                  .push_fault({{"action", "status"},
                               {"method", "PUT"},
                               {"status", 503},
                               {"body", {{"error", "busy"}, {"message", "Later."}}},
                               {"headers", {{"Retry-After", "5"}}}})
                  .has_value());
  // Not consumed by requests it does not match.
  EXPECT_EQ(call("GET", blob_path(a, "n"), {}, token).status, 404);
  Reply r = put_blob(a, token, "n", "x", "0");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.j, (json{{"error", "busy"}, {"message", "Later."}}));
  EXPECT_EQ(r.header("Retry-After"), std::string("5"));
  EXPECT_EQ(call("GET", blob_path(a, "n"), {}, token).status, 404);  // nothing was stored
  EXPECT_EQ(put_blob(a, token, "n", "x", "0").status, 200);          // one-shot
  EXPECT_TRUE(api().faults().value().empty());

  // Matches one exact path. A string body goes out as it is, while the object in the fault above
  // was sent as JSON.
  ASSERT_TRUE(api()
                  .push_fault({{"action", "status"},
                               {"path", "/v1/account"},
                               {"status", 400},
                               {"body", "plain words"}})
                  .has_value());
  Reply text = call("GET", "/v1/account", {}, token);
  EXPECT_EQ(text.status, 400);
  EXPECT_EQ(text.body, "plain words");
}

TEST_F(SyncServiceTest, FaultsAreTakenInQueueOrderByTheirMatch) {
  ASSERT_TRUE(api()
                  .push_fault(json::array({
                      {{"action", "status"}, {"path_prefix", "/v1/auth/"}, {"status", 500}},
                      {{"action", "status"}, {"path_prefix", "/v1/auth/"}, {"status", 502}},
                      {{"action", "not_found"}, {"method", "GET"}},
                  }))
                  .has_value());
  EXPECT_EQ(api().faults().value().size(), 3u);
  // The service takes the first queued fault that matches the request. This GET passes over the
  // two faults for /v1/auth/ and consumes the third, and those two then answer the next two posts
  // in queue order.
  EXPECT_EQ(call("GET", "/v1/account").status, 404);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", "q@example.com"}}).status, 500);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", "q@example.com"}}).status, 502);
  EXPECT_EQ(post("/v1/auth/prelogin", {{"email", "q@example.com"}}).status, 200);

  // A malformed fault is refused and leaves the queue as it was.
  ASSERT_TRUE(api().push_fault({{"action", "stall"}, {"ms", 1}}).has_value());
  // An unknown action, a stall without its time, a redirect without a target, an unknown feed
  // operation, a forced revision without a number, and a value that is no object.
  for (const json& bad :
       {json{{"action", "explode"}}, json{{"action", "stall"}}, json{{"action", "redirect"}},
        json{{"action", "feed"}, {"op", "shuffle"}}, json{{"action", "put_rev"}}, json(3)}) {
    EXPECT_FALSE(api().push_fault(bad).has_value()) << bad.dump();
  }
  // A list is accepted as a whole or not at all: its first fault is valid, yet the queue still
  // holds just the stall pushed before.
  EXPECT_FALSE(
      api().push_fault(json::array({{{"action", "not_found"}}, {{"action", "nope"}}})).has_value());
  EXPECT_EQ(api().faults().value().size(), 1u);
  ASSERT_TRUE(api().clear_faults().has_value());
  EXPECT_TRUE(api().faults().value().empty());
}

TEST_F(SyncServiceTest, RedirectIsNotFollowedByItself) {
  ASSERT_TRUE(
      api()
          .push_fault(
              {{"action", "redirect"}, {"status", 301}, {"location", "https://elsewhere.invalid/"}})
          .has_value());
  // httplib does not follow redirects unless told to, so the 301 itself reaches the test. The
  // .invalid domain is reserved and cannot resolve, so a client that did follow it would reach
  // nobody.
  Reply r = post("/v1/auth/prelogin", {{"email", "r@example.com"}});
  EXPECT_EQ(r.status, 301);
  EXPECT_EQ(r.header("Location"), std::string("https://elsewhere.invalid/"));
}

TEST_F(SyncServiceTest, StallBeforeTheReply) {
  Acct a = verified("stall@example.com");
  std::string token = login(a);
  ASSERT_TRUE(api().push_fault({{"action", "stall"}, {"ms", 1500}, {"method", "PUT"}}).has_value());
  httplib::Client client(url());
  // Zero seconds plus 200,000 microseconds: the client gives up after 0.2 s, well before the 1.5 s
  // stall is over.
  client.set_read_timeout(0, 200'000);
  auto r = client.Put(blob_path(a, "n").c_str(),
                      {{"Authorization", "Bearer " + token}, {"If-Match", "0"}}, "x",
                      "application/octet-stream");
  EXPECT_FALSE(r);
  // The upload was stored although its reply never came.
  EXPECT_EQ(call("GET", blob_path(a, "n"), {}, token).body, "x");
  // Succeeds with If-Match "1" because the unanswered upload became revision 1. A client that lost
  // the reply and retried with "0" would get a conflict.
  EXPECT_EQ(put_blob(a, token, "n", "y", "1").status, 200);
}

TEST_F(SyncServiceTest, StallInsideTheBody) {
  Acct a = verified("slow@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "n", std::string(1000, 'x'), "0").status, 200);
  ASSERT_TRUE(api().push_fault({{"action", "stall"}, {"ms", 1500}, {"at", "body"}}).has_value());
  httplib::Client client(url());
  // 0.3 s is enough for the first half of the body to arrive and far less than the 1.5 s pause in
  // the middle.
  client.set_read_timeout(0, 300'000);
  // Filled by the callbacks below. A request that breaks off leaves no response object to inspect,
  // so the status and the byte count have to be recorded as they come in.
  int status = 0;
  size_t received = 0;
  auto r = client.Get(
      blob_path(a, "n").c_str(), {{"Authorization", "Bearer " + token}},
      [&](const httplib::Response& res) {
        status = res.status;
        return true;
      },
      [&](const char*, size_t n) {
        received += n;
        return true;
      });
  EXPECT_FALSE(r);
  EXPECT_EQ(status, 200);
  // Half of the 1000 bytes: the service sends the first part of the body and then pauses.
  EXPECT_EQ(received, 500u);
}

TEST_F(SyncServiceTest, RevisionHeaderCanBeDroppedOrAltered) {
  Acct a = verified("xrev@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "n", "x", "0").status, 200);
  // Without a value the fault removes the header, with one it replaces it. Each is consumed by one
  // download, in this order.
  ASSERT_TRUE(
      api()
          .push_fault(json::array({{{"action", "header"}, {"name", "x-rev"}},
                                   {{"action", "header"}, {"name", "x-rev"}, {"value", "0x7"}}}))
          .has_value());
  Reply dropped = call("GET", blob_path(a, "n"), {}, token);
  EXPECT_EQ(dropped.status, 200);
  EXPECT_EQ(dropped.body, "x");
  EXPECT_FALSE(dropped.has("x-rev"));
  Reply altered = call("GET", blob_path(a, "n"), {}, token);
  EXPECT_EQ(altered.header("x-rev"), std::string("0x7"));
}

TEST_F(SyncServiceTest, FalseContentLength) {
  // Written by hand so that the exact reply can be examined. The length of 25 is that of the JSON
  // body, and "Connection: close" lets raw_exchange end when the service closes and not on its
  // timeout.
  const std::string request =
      "POST /v1/auth/prelogin HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Accept-Encoding: gzip, br\r\n"
      "Content-Length: 25\r\nConnection: close\r\n\r\n{\"email\":\"l@example.com\"}";
  std::string normal = raw_exchange(url(), request);
  // Never compressed, whatever the client accepts: sizes are the ones the test set.
  EXPECT_EQ(normal.find("Content-Encoding"), std::string::npos) << normal;
  ASSERT_EQ(normal.rfind("HTTP/1.1 200", 0), 0u) << normal;
  // Skips the four characters of the blank line that ends the header. This body serves as the
  // reference for the faulty replies: prelogin gives the same answer for the same address, so all
  // three replies should carry the same text.
  std::string body = normal.substr(normal.find("\r\n\r\n") + 4);
  // The last fault cuts the body to 10 bytes, which proves nothing unless the full body is longer.
  ASSERT_GT(body.size(), 10u);

  // Longer than the body: the body ends early and the connection closes.
  ASSERT_TRUE(api().push_fault({{"action", "length"}, {"length", 1'048'577}}).has_value());
  std::string longer = raw_exchange(url(), request);
  EXPECT_NE(longer.find("Content-Length: 1048577\r\n"), std::string::npos) << longer;
  EXPECT_EQ(longer.substr(longer.find("\r\n\r\n") + 4), body);

  // Shorter: only that many bytes are sent.
  ASSERT_TRUE(api().push_fault({{"action", "length"}, {"length", 10}}).has_value());
  std::string shorter = raw_exchange(url(), request);
  EXPECT_NE(shorter.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(shorter.substr(shorter.find("\r\n\r\n") + 4), body.substr(0, 10));
}

TEST_F(SyncServiceTest, ForcedChunkedReplyHasNoLength) {
  // The request below carries no token, yet the fault answers it in place of the service. The
  // checks look at the header part alone, because HTTP does not allow a Content-Length next to a
  // chunked transfer encoding.
  ASSERT_TRUE(api()
                  .push_fault({{"action", "status"},
                               {"status", 200},
                               {"chunked", true},
                               {"body", std::string(70'000, 'x')}})
                  .has_value());
  std::string raw =
      raw_exchange(url(), "GET /v1/account HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string head = raw.substr(0, raw.find("\r\n\r\n"));
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos) << head;
  EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
}

TEST_F(SyncServiceTest, FeedFaults) {
  Acct a = verified("feedfault@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "aa", "x", "0").status, 200);
  ASSERT_EQ(put_blob(a, token, "bb", "x", "0").status, 200);
  auto blob_ids = [](const Reply& r) {
    std::vector<std::string> ids;
    for (const auto& e : r.j["entries"]) ids.push_back(e["blob_id"]);
    return ids;
  };
  // Three feed faults, each used up by one feed request: every entry sent twice in a row, the
  // order reversed, and the entry at index 1 given other values and stripped of its deleted field.
  ASSERT_TRUE(api()
                  .push_fault(json::array({
                      {{"action", "feed"}, {"op", "duplicate"}},
                      {{"action", "feed"}, {"op", "reverse"}},
                      {{"action", "feed"},
                       {"op", "patch"},
                       {"index", 1},
                       {"set", {{"blob_id", "bad.id"}, {"rev", 9}}},
                       {"remove", {"deleted"}}},
                  }))
                  .has_value());
  // Feed faults wait for a feed request.
  EXPECT_EQ(call("GET", "/v1/account", {}, token).status, 200);
  Reply dup = changes(a, token, "since=0&limit=200");
  EXPECT_EQ(blob_ids(dup), (std::vector<std::string>{"aa", "aa", "bb", "bb"}));
  EXPECT_EQ(dup.j["entries"][0], dup.j["entries"][1]);
  EXPECT_EQ(blob_ids(changes(a, token, "since=0&limit=200")),
            (std::vector<std::string>{"bb", "aa"}));
  Reply patched = changes(a, token, "since=0&limit=200");
  EXPECT_EQ(patched.j["entries"][1], (json{{"seq", 2}, {"blob_id", "bad.id"}, {"rev", 9}}));
  EXPECT_EQ(patched.j["entries"][0]["blob_id"], "aa");
  // With the queue empty the feed is normal again: the faults altered the replies, not the stored
  // changes.
  EXPECT_EQ(blob_ids(changes(a, token, "since=0&limit=200")),
            (std::vector<std::string>{"aa", "bb"}));
}

TEST_F(SyncServiceTest, BlobFaults) {
  Acct a = verified("blobfault@example.com");
  std::string token = login(a);
  ASSERT_EQ(put_blob(a, token, "mine", "my bytes", "0").status, 200);
  // Brings this blob to revision 2 while the other stays at 1, so the x-rev header below shows
  // whose revision accompanies the swapped bytes.
  ASSERT_EQ(put_blob(a, token, "mine", "my bytes 2", "1").status, 200);
  ASSERT_EQ(put_blob(a, token, "theirs", "their bytes", "0").status, 200);

  // Another blob's bytes under this blob's revision.
  ASSERT_TRUE(api().push_fault({{"action", "blob_from"}, {"blob_id", "theirs"}}).has_value());
  Reply swapped = call("GET", blob_path(a, "mine"), {}, token);
  EXPECT_EQ(swapped.body, "their bytes");
  EXPECT_EQ(swapped.header("x-rev"), std::string("2"));

  // A PutResp with a forced revision; the service still stores the true one.
  ASSERT_TRUE(api().push_fault({{"action", "put_rev"}, {"rev", 7}}).has_value());
  Reply forced = put_blob(a, token, "mine", "v3", "2");
  EXPECT_EQ(forced.j["rev"], 7);
  EXPECT_EQ(call("GET", blob_path(a, "mine"), {}, token).header("x-rev"), std::string("3"));

  // A 409 carrying the true current revision, or a given one; nothing is stored.
  ASSERT_TRUE(api()
                  .push_fault(json::array({{{"action", "conflict"}, {"method", "PUT"}},
                                           {{"action", "conflict"}, {"current_rev", 12}}}))
                  .has_value());
  Reply c1 = put_blob(a, token, "mine", "v4", "3");
  EXPECT_EQ(c1.status, 409);
  // The upload named the right revision, 3, and would have succeeded. The conflict is invented,
  // but the revision it reports is the real one.
  EXPECT_EQ(c1.j["current_rev"], 3);
  // The second conflict names no method, so it applies to a DELETE as well, and it reports its own
  // number in place of the real revision.
  Reply c2 = delete_blob(a, token, "mine", "3");
  EXPECT_EQ(c2.status, 409);
  EXPECT_EQ(c2.j["current_rev"], 12);
  EXPECT_EQ(call("GET", blob_path(a, "mine"), {}, token).body, "v3");

  ASSERT_TRUE(
      api().push_fault({{"action", "not_found"}, {"path", blob_path(a, "mine")}}).has_value());
  Reply gone = delete_blob(a, token, "mine", "3");
  EXPECT_EQ(gone.status, 404);
  // The forced 404 replaced the deletion, so the blob is still there.
  EXPECT_EQ(call("GET", blob_path(a, "mine"), {}, token).status, 200);
}

// ---------------------------------------------------------------- request log and reset

TEST_F(SyncServiceTest, RequestLogKeepsEveryRequestAsSent) {
  Acct a = verified("log@example.com");
  std::string token = login(a);
  // Sign-up and login were logged too; clearing them makes the upload entry 0 and the feed request
  // entry 1.
  ASSERT_TRUE(api().clear_log().has_value());
  std::string bytes("\x00\xffsealed\n", 9);
  ASSERT_EQ(put_blob(a, token, "n", bytes, "0").status, 200);
  ASSERT_EQ(changes(a, token, "since=0&limit=200").status, 200);
  api().outbox();  // test API calls are not logged

  json log = api().log().value();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["path"], blob_path(a, "n"));
  // The log stores header names in lower case, whatever case the client sent.
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(log[0]["headers"]["if-match"], "0");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/octet-stream");
  // Bodies are logged in standard base64, as JSON text cannot carry arbitrary bytes such as the
  // NUL and 0xff used here.
  EXPECT_EQ(test_sync::b64_decode(log[0]["body_b64"].get<std::string>()).value(), bytes);
  EXPECT_EQ(log[0]["status"], 200);
  // target holds the request line's path with its query, while path is without it.
  EXPECT_EQ(log[1]["target"], "/v1/vaults/" + a.vault_id + "/changes?since=0&limit=200");
  // The client did not send such a header, so the log must not show one.
  EXPECT_FALSE(log[0]["headers"].contains("remote_addr"));
}

TEST_F(SyncServiceTest, LogScanFindsASecretInAnyEncoding) {
  const std::string secret = random_bytes(32);
  // Each request carries the secret in another form, embedded in other bytes.
  for (size_t shift = 0; shift < 3; ++shift) {
    // Base64 turns 3 bytes into 4 characters, so the text for the secret depends on its offset
    // modulo 3. Putting 0, 1 and 2 bytes in front covers all three forms the scan has to
    // recognise.
    std::string embedded = b64url_encode(random_bytes(shift) + secret + random_bytes(2));
    // The reply is not checked here or in the next requests, several of which are refused: a
    // request is logged whatever its answer.
    post("/v1/auth/prelogin", {{"email", "x@example.com"}, {"note", embedded}});
  }
  std::string std_b64 = test_sync::b64_encode(random_bytes(1) + secret);
  call("GET", "/v1/account", {}, {}, {}, {{"X-Extra", std_b64}});
  call("PUT", "/v1/vaults/v/blobs/b", "prefix" + secret + "suffix", {}, "application/octet-stream");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The inner append returns the string itself, so the second digit is added to it in the same
  // statement.
  for (unsigned char c : secret) (hex += digits[c >> 4]) += digits[c & 15];
  call("GET", "/v1/vaults/v/changes?since=" + hex);

  json log = api().log().value();
  auto hits = test_sync::find_secret_in_log(log, secret);
  std::vector<size_t> entries;
  for (const auto& h : hits) entries.push_back(h.entry);
  // One hit per request, in the order sent: three base64url bodies, a header in standard base64, a
  // raw body and a hex query.
  EXPECT_EQ(entries, (std::vector<size_t>{0, 1, 2, 3, 4, 5})) << test_sync::describe_hits(hits);

  // A password with characters JSON escapes, as text in a body.
  const std::string password = "correct \"horse\" battery\\staple \xc3\xa9t\xc3\xa9";
  post("/v1/auth/login",
       {{"email", "x@example.com"}, {"auth_key", "a"}, {"device_name", password}});
  // Serialising the body put backslashes before the quotes and the backslash of the password, so
  // its plain text does not occur in the logged bytes. The scan must find it all the same, and
  // once only.
  auto pw_hits = test_sync::find_secret_in_log(api().log().value(), password);
  ASSERT_EQ(pw_hits.size(), 1u);
  EXPECT_EQ(pw_hits[0].where, "body");

  // Something never sent is found nowhere.
  EXPECT_TRUE(test_sync::find_secret_in_log(api().log().value(), random_bytes(32)).empty());
}

TEST_F(SyncServiceTest, ResetForgetsEverything) {
  Acct a = verified("gone@example.com");
  std::string token = login(a);
  // Together with the sign-up and login above this touches accounts, mails, settings and faults,
  // so each check after the reset has something to find if it was left behind.
  ASSERT_TRUE(api().settings({{"quota_bytes", 5}}).has_value());
  ASSERT_TRUE(api().push_fault({{"action", "not_found"}, {"path", "/never"}}).has_value());
  ASSERT_TRUE(api().reset().has_value());
  EXPECT_EQ(call("GET", "/v1/account", {}, token).status, 401);
  EXPECT_TRUE(api().outbox().value().empty());
  EXPECT_TRUE(api().faults().value().empty());
  EXPECT_TRUE(api().log().value().size() == 1);  // the request just made
  // The default quota, 1,073,741,824 bytes or 1 GiB, is back in place of the 5 set above.
  EXPECT_EQ(api().settings().value()["quota_bytes"], 1ull << 30);
  // An unknown name is refused and not ignored, so a misspelt setting shows up in the test that
  // uses it. Negative values are refused as well.
  EXPECT_FALSE(api().settings({{"no_such_setting", 1}}).has_value());
  EXPECT_FALSE(api().settings({{"quota_bytes", -1}}).has_value());
}

}  // namespace
