/*
 * Exercises the server address check, the wording of errors and the HTTP client that produces
 * those errors. Addresses and messages are checked as tables of input and expected text, without a
 * network. The client tests talk over loopback to a server whose replies each test scripts, and
 * turn the result into a short string that names its kind. Client timeouts and environment
 * variables are process-wide, so the tests that change them put them back or unset them at the
 * end.
 */
#include "sync_api/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <httplib.h>

#include "scripted_server.h"
#include "sync_api/errors.h"

namespace {

using namespace std::chrono_literals;
using sync_api::ApiError;
using sync_api::BadReplyError;
using sync_api::HttpError;
using sync_api::TransportError;
using test::http_reply;
using test::ScriptedServer;

TEST(ServerAddress, ChecksInOrderAndReducesToTheOrigin) {
  struct Case {
    std::string address;
    std::string result;  // the base address, or the message
  };
  const std::vector<Case> cases = {
      {"example.com", "That server address isn't valid."},
      {"", "That server address isn't valid."},
      {"https://", "That server address isn't valid."},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://127.1", "http://127.0.0.1"},  // the parsed host counts
      {"http://192.168.1.10", "The sync server address must start with https://"},
      {"http://example.com", "The sync server address must start with https://"},
      {"ftp://example.com", "The sync server address must start with https://"},
      {"mailto:a@b.c", "The sync server address must start with https://"},
      {"https://user@example.com", "The server address must not contain a username or password."},
      {"https://:pw@example.com", "The server address must not contain a username or password."},
      {"https://example.com/api", "The server address must be just a host name."},
      {"https://example.com?x=1", "The server address must be just a host name."},
      {"https://example.com?", "The server address must be just a host name."},
      {"https://example.com/#", "The server address must be just a host name."},
      {"HTTPS://Sync.EXAMPLE.com:443/", "https://sync.example.com"},
      {"https://sync.example.com:8443", "https://sync.example.com:8443"},
      {"https://bücher.de", "https://xn--bcher-kva.de"},
      {"\xE2\x80\x83 https://example.com \xC2\xA0\n", "https://example.com"},  // Unicode white space
  };
  for (const auto& c : cases) {
    auto got = sync_api::check_server_address(c.address);
    // The value and the error are both text, so one expected column serves for accepted and
    // refused addresses.
    EXPECT_EQ(got ? *got : got.error(), c.result) << c.address;
  }
}

// A value made only of white space, Unicode spaces included, or one that isn't valid UTF-8 counts
// as not set. The variable belongs to the whole process, so it is removed before the test ends.
TEST(ServerAddress, EnvironmentOverridesTheBuiltInOnlyWhenNotBlank) {
  const std::string builtin(sync_api::builtin_server_url());
  EXPECT_TRUE(builtin.starts_with("https://"));
  ::setenv("TOVALMERE_SYNC_URL", "   ", 1);
  EXPECT_EQ(sync_api::default_server_url(), builtin);
  ::setenv("TOVALMERE_SYNC_URL", " http://localhost:1 ", 1);
  EXPECT_EQ(sync_api::default_server_url(), " http://localhost:1 ");  // used untrimmed
  // Trimming happens in the address check, so the two calls together accept a value with blanks
  // around it.
  EXPECT_EQ(*sync_api::check_server_address(sync_api::default_server_url()), "http://localhost:1");
  ::setenv("TOVALMERE_SYNC_URL", "\xE2\x80\x83", 1);
  EXPECT_EQ(sync_api::default_server_url(), builtin);
  ::setenv("TOVALMERE_SYNC_URL", "http://localhost:\xFF", 1);  // not valid Unicode
  EXPECT_EQ(sync_api::default_server_url(), builtin);
  ::unsetenv("TOVALMERE_SYNC_URL");
  EXPECT_EQ(sync_api::default_server_url(), builtin);
}

// A known code wins over the status: 401 with email_taken reports the existing account, and only
// 401 without a code falls back to the wrong password text. Statuses 429 and 503 have fixed texts
// that hide the server's own message, while a 400 without a known code may show it.
TEST(ErrorWords, UserMessagesFollowTheirOrder) {
  auto http = [](std::uint16_t status, std::string code, std::string message = "") -> ApiError {
    return HttpError{status, std::move(code), std::move(message), std::nullopt};
  };
  struct Case {
    ApiError error;
    std::string message;
  };
  // These two lengths sit on either side of the cut: 199 bytes are shown to the user, 200 are
  // replaced by the general text.
  const std::string msg199(199, 'm'), msg200(200, 'm');
  const std::vector<Case> cases = {
      {TransportError{"x"}, "Couldn't reach the sync service. Check your internet connection."},
      {BadReplyError{"x"}, "The sync service sent an unexpected reply."},
      {http(401, "email_taken"), "An account with this email already exists. Try logging in instead."},
      {http(401, ""), "The email or password is incorrect."},
      {http(400, "invalid_credentials"), "The email or password is incorrect."},
      {http(400, "invalid_code"), "That code isn't right, or it has expired."},
      {http(413, "storage_full"), "Your cloud storage is full."},
      {http(400, "invalid_recovery"), "That code or Recovery Key isn't right, or the code has expired."},
      {http(403, "email_not_verified"), "Please verify your email address first."},
      {http(429, "", "slow down"), "Too many attempts. Please wait a few minutes and try again."},
      {http(503, "", "short"), "The sync service had a problem. Please try again shortly."},
      {http(400, "", "short"), "short"},
      {http(400, "", msg199), msg199},
      {http(400, "", msg200), "Something went wrong."},
      {http(301, ""), "Something went wrong."},
      {http(400, "Invalid_Code"), "Something went wrong."},  // codes compare byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(sync_api::api_error_message(c.error), c.message);
}

// Sync runs word the same failures differently from the user messages above, through two steps:
// the API error becomes a sync error, which is then turned into text. A 409 without a revision
// reads as rev 0, and 413 means full storage only when the code says so; otherwise it blames the
// size of a note.
TEST(ErrorWords, SyncRunErrors) {
  auto text = [](ApiError e) { return sync_api::sync_error_text(sync_api::http_status_to_sync_error(e)); };
  EXPECT_EQ(text(TransportError{"connect failed"}), "network error: connect failed");
  EXPECT_EQ(text(BadReplyError{"reply is too large"}), "network error: bad response: reply is too large");
  EXPECT_EQ(text(HttpError{401, "", "", {}}), "not signed in");
  EXPECT_EQ(text(HttpError{404, "", "", {}}), "not found on server");
  EXPECT_EQ(text(HttpError{409, "", "", 7}), "unexpected revision conflict (server at rev 7)");
  EXPECT_EQ(text(HttpError{409, "", "", {}}), "unexpected revision conflict (server at rev 0)");
  EXPECT_EQ(text(HttpError{413, "storage_full", "", {}}), "cloud storage is full");
  EXPECT_EQ(text(HttpError{413, "", "", {}}), "network error: a note is too large to sync");
  EXPECT_EQ(text(HttpError{429, "", "", {}}), "network error: the sync service asked us to slow down");
  EXPECT_EQ(text(HttpError{400, "", "bad", {}}), "network error: unexpected reply 400: bad");
  EXPECT_EQ(text(HttpError{418, "", "", {}}), "network error: unexpected reply 418: ");
  EXPECT_EQ(text(HttpError{502, "", "", {}}), "network error: the sync service had a problem (502)");
}

// Each key stands alone, so one of the wrong type costs only its own field: "error":5 leaves the
// code empty while the message "Hi" and revision 7 are still read. Negative and fractional
// revisions count as absent, and a body that isn't JSON keeps just the status.
TEST(ErrorWords, ErrBodyIsReadKeyByKey) {
  auto e = sync_api::parse_err_body(409, R"({"error":5,"message":"Hi","current_rev":7,"x":1})");
  EXPECT_EQ(e.code, "");
  EXPECT_EQ(e.message, "Hi");
  EXPECT_EQ(e.current_rev, 7u);
  auto neg = sync_api::parse_err_body(409, R"({"error":"c","current_rev":-1})");
  EXPECT_EQ(neg.code, "c");
  EXPECT_FALSE(neg.current_rev.has_value());
  auto frac = sync_api::parse_err_body(409, R"({"current_rev":1.5})");
  EXPECT_FALSE(frac.current_rev.has_value());
  auto broken = sync_api::parse_err_body(500, "{not json");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(broken.code, "");
  // A cause is added after ": " unless the text already holds it. "Couldn't connect to server"
  // says more than "Couldn't connect" and is added, whereas "was slow" is already there in the
  // second call.
  EXPECT_EQ(sync_api::error_chain_text("Couldn't connect", {"Couldn't connect to server", "refused"}),
            "Couldn't connect: Couldn't connect to server: refused");
  EXPECT_EQ(sync_api::error_chain_text("Timeout: was slow", {"was slow"}), "Timeout: was slow");
}

// Fixture for the tests that send real requests. It shortens the timeouts so that stalls and
// silent servers fail within seconds, and the sleeps in the scripts below are chosen against these
// values.
class Client : public ::testing::Test {
 protected:
  // A silent server runs into the 3 s value, and a body that pauses runs into the 1.5 s one.
  // Changing either means checking the sleeps in the scripts, which must stay on the intended
  // side.
  void SetUp() override { sync_api::set_client_timeouts({5000ms, 3000ms, 1500ms}); }
  // The timeouts outlive the client objects, so they are reset here to keep the short ones out of
  // later tests.
  void TearDown() override { sync_api::set_client_timeouts({}); }

  static sync_api::SyncClient client_for(const ScriptedServer& s, std::optional<std::string_view> token = {}) {
    auto c = sync_api::build_sync_client(s.base(), token);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  // The reply limit travels with each request. The default is the JSON limit, so a test that
  // expects a larger body must pass its own.
  static sync_api::Request get(std::string path, std::size_t limit = sync_api::kJsonReplyLimit) {
    sync_api::Request r;
    r.method = "GET";
    r.path = std::move(path);
    r.reply_limit = limit;
    return r;
  }
};

// Flattens a result into one string, so a single comparison checks both the kind of failure and
// its text, and a mismatch prints what really happened. HttpError is the alternative left over
// after the first two, and only its status is shown.
std::string kind(const std::expected<sync_api::Reply, ApiError>& r) {
  if (r) return "ok";
  if (auto* t = std::get_if<TransportError>(&r.error())) return "transport: " + t->text;
  if (auto* b = std::get_if<BadReplyError>(&r.error())) return "bad: " + b->text;
  return "http " + std::to_string(std::get<HttpError>(r.error()).status);
}

// Covers both ways a reply can be too large: the header announces it, or the bytes turn out to
// exceed the limit. A body of exactly the limit must still pass, which pins the comparison to
// "more than".
TEST_F(Client, SizeLimitsOnDeclaredAndActualLengths) {
  const std::size_t limit = sync_api::kJsonReplyLimit;
  // The space after each path is part of the match, so a script branch answers that exact path and
  // not a longer one that begins the same way.
  ScriptedServer s([&](const test::SeenRequest& req, const ScriptedServer::Send& send) {
    if (req.head.starts_with("GET /exact ")) send(http_reply(200, "OK", std::string(limit, 'a')));
    if (req.head.starts_with("GET /declared-over ")) {
      // Declares one byte too many, then stalls: refused at once, not after a timeout.
      send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\nabc");
      // Longer than the 1.5 s stall limit, so a client that went on reading the body would end
      // with a transport error instead of the size error expected below.
      std::this_thread::sleep_for(2s);
    }
    if (req.head.starts_with("GET /undeclared-over ")) {
      // Without a Content-Length the body ends when the connection closes, so the client can find
      // the excess only by counting bytes as they arrive.
      send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      send(std::string(limit + 1, 'a'));
    }
  });
  auto c = client_for(s);
  auto exact = c.execute(get("/exact"));
  EXPECT_EQ(kind(exact), "ok");
  if (exact) {
    EXPECT_EQ(exact->body.size(), limit);
  }
  // A stall timeout would read "transport: ..."; the declared length is refused first.
  EXPECT_EQ(kind(c.execute(get("/declared-over"))), "bad: reply is too large");
  EXPECT_EQ(kind(c.execute(get("/undeclared-over"))), "bad: reply is too large");
}

// Bodies of exactly the feed and blob limits must pass when the request carries that limit, since
// the JSON default is not meant for them.
TEST_F(Client, LargeFeedPagesAndBlobsPassAtTheirLimits) {
  // Building and sending 32 MiB takes seconds on a loaded machine: only the sizes are under test.
  sync_api::set_client_timeouts({5000ms, 30000ms, 10000ms});
  ScriptedServer s([&](const test::SeenRequest& req, const ScriptedServer::Send& send) {
    if (req.head.starts_with("GET /feed ")) send(http_reply(200, "OK", std::string(sync_api::kChangesReplyLimit, 'f')));
    if (req.head.starts_with("GET /blob ")) send(http_reply(200, "OK", std::string(sync_api::kBlobReplyLimit, 'b')));
  });
  auto c = client_for(s);
  auto feed = c.execute(get("/feed", sync_api::kChangesReplyLimit));
  ASSERT_EQ(kind(feed), "ok");
  EXPECT_EQ(feed->body.size(), sync_api::kChangesReplyLimit);
  auto blob = c.execute(get("/blob", sync_api::kBlobReplyLimit));
  ASSERT_EQ(kind(blob), "ok");
  // Written as a number rather than the constant, so a change to the blob limit shows up here: 32
  // MiB plus 4096 bytes is 33558528.
  EXPECT_EQ(blob->body.size(), 32u * 1024 * 1024 + 4096);
}

TEST_F(Client, SlowSteadyBodyPassesWhileAStallFails) {
  ScriptedServer s([&](const test::SeenRequest& req, const ScriptedServer::Send& send) {
    // Both paths send the same 12 bytes. The stalling one waits 2.5 s before the seventh byte,
    // which is over the 1.5 s limit, so six bytes have arrived when the client gives up.
    const bool stall = req.head.starts_with("GET /stall ");
    send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
    for (int i = 0; i < 12; ++i) {
      // Steady: 12 bytes over 3.6 s, longer than the 1.5 s stall limit in total but never idle that long.
      std::this_thread::sleep_for(stall && i == 6 ? 2500ms : 300ms);
      // Sending fails once the client has closed its end. Returning then frees the single server
      // thread for its next connection.
      if (!send("x")) return;
    }
  });
  auto c = client_for(s);
  EXPECT_EQ(kind(c.execute(get("/steady"))), "ok");
  EXPECT_EQ(kind(c.execute(get("/stall"))), "transport: the sync service stopped sending its reply");
}

TEST_F(Client, NoStatusInTimeIsATransportFailure) {
  // Sends nothing at all for 4 s, longer than the fixture's 3 s value, so the client must give up
  // by itself before the script returns and the connection closes.
  ScriptedServer s([](const test::SeenRequest&, const ScriptedServer::Send&) { std::this_thread::sleep_for(4s); });
  auto c = client_for(s);
  EXPECT_EQ(kind(c.execute(get("/slow"))), "transport: no reply from the sync service in time");
}

// Four replies with an error status go through one client, showing how much of the body survives
// in each case: a message, all three fields, or nothing when the body is oversized or not JSON.
TEST_F(Client, ErrorRepliesRedirectsAndOversizedErrorBodies) {
  ScriptedServer s([](const test::SeenRequest& req, const ScriptedServer::Send& send) {
    if (req.head.starts_with("GET /redirect "))
      send(http_reply(301, "Moved Permanently", R"({"message":"moved"})", "Location: http://127.0.0.1:1/elsewhere\r\n"));
    if (req.head.starts_with("GET /conflict "))
      send(http_reply(409, "Conflict", R"({"error":"conflict","message":"stale","current_rev":7})"));
    if (req.head.starts_with("GET /huge-error ")) {
      // The body comes to 69997 bytes: 35 before the filler, 69960 of filler and 2 to close. It is
      // valid JSON with a known code, so the empty code and message expected below show that a
      // body this large is not read for its fields. The status alone then decides the sync error.
      std::string body = R"({"error":"storage_full","message":")" + std::string(70'000 - 40, 'x') + "\"}";
      send(http_reply(404, "Not Found", body));
    }
    if (req.head.starts_with("GET /broken-error ")) send(http_reply(400, "Bad Request", "<html>nope</html>"));
  });
  auto c = client_for(s);
  // The 301 comes back as an ordinary HTTP error that carries the server's message. Its Location
  // names another port, so a client that went there would not end with this status.
  auto redirect = c.execute(get("/redirect"));
  ASSERT_EQ(kind(redirect), "http 301");
  EXPECT_EQ(sync_api::api_error_message(redirect.error()), "moved");
  EXPECT_EQ(s.requests().size(), 1u) << "a redirect is never followed";

  auto conflict = c.execute(get("/conflict"));
  ASSERT_EQ(kind(conflict), "http 409");
  auto& e = std::get<HttpError>(conflict.error());
  EXPECT_EQ(e.code, "conflict");
  EXPECT_EQ(e.message, "stale");
  EXPECT_EQ(e.current_rev, 7u);

  auto huge = c.execute(get("/huge-error"));
  ASSERT_EQ(kind(huge), "http 404");
  EXPECT_EQ(std::get<HttpError>(huge.error()).code, "");
  EXPECT_EQ(std::get<HttpError>(huge.error()).message, "");
  EXPECT_EQ(sync_api::sync_error_text(sync_api::http_status_to_sync_error(huge.error())), "not found on server");

  auto broken = c.execute(get("/broken-error"));
  ASSERT_EQ(kind(broken), "http 400");
  // HTML yields neither code nor message, so a 400 falls through to the general text.
  EXPECT_EQ(sync_api::api_error_message(broken.error()), "Something went wrong.");
}

// Compares the raw bytes the server received. The scoped blocks send one request each, in order,
// so seen[0] is the anonymous POST and seen[1] the PUT with a token.
TEST_F(Client, SendsTheHeadersAndOnlyAValidToken) {
  ScriptedServer s([](const test::SeenRequest&, const ScriptedServer::Send& send) {
    send(http_reply(200, "OK", "{}"));
  });
  {
    auto anonymous = client_for(s);
    auto r = sync_api::json_request("POST", "/v1/auth/prelogin", R"({"email":"a@b.c"})");
    EXPECT_EQ(kind(anonymous.execute(r)), "ok");
  }
  {
    auto with_token = client_for(s, "tok-123");
    sync_api::Request put;
    put.method = "PUT";
    put.path = "/v1/vaults/v/blobs/b";
    put.content_type = "application/octet-stream";
    put.body = crypto::SecureBuffer::from_text(std::string_view("\x01\x02\x03", 3));
    // Zero is a real revision here and must go out as "If-Match: 0", not be mistaken for a request
    // without a condition.
    put.if_match = 0;
    EXPECT_EQ(kind(with_token.execute(put)), "ok");
  }
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /v1/auth/prelogin HTTP/1.1\r\n"));
  // Without a token the header must be absent altogether, not sent with an empty value.
  EXPECT_EQ(seen[0].head.find("Authorization"), std::string::npos);
  EXPECT_NE(seen[0].head.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(seen[0].head.find("User-Agent: TovalmereNotes/0.1.0\r\n"), std::string::npos);
  EXPECT_EQ(seen[0].body, R"({"email":"a@b.c"})");
  EXPECT_TRUE(seen[1].head.starts_with("PUT /v1/vaults/v/blobs/b HTTP/1.1\r\n"));
  EXPECT_NE(seen[1].head.find("Authorization: Bearer tok-123\r\n"), std::string::npos);
  EXPECT_NE(seen[1].head.find("If-Match: 0\r\n"), std::string::npos);
  EXPECT_NE(seen[1].head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(seen[1].body, std::string("\x01\x02\x03", 3));

  // The line break inside this token would end the Authorization header and begin another one.
  // Building the client still succeeds; the refusal comes from execute, before it connects. The
  // count stays at 2 because the earlier requests used one connection each.
  auto bad = client_for(s, "tok\r\nX-Injected: 1");
  EXPECT_EQ(kind(bad.execute(get("/v1/account"))), "transport: the device token is not a valid header value");
  EXPECT_EQ(s.connections(), 2) << "nothing may be sent with a bad token";
}

// Two servers run side by side: one plays the proxy named in the environment and answers 502, the
// other is the real target and answers 200. A request that took the proxy would therefore show in
// the result as well as in the connection counts.
TEST_F(Client, LoopbackRequestsNeverGoThroughAProxy) {
  ScriptedServer proxy([](const test::SeenRequest&, const ScriptedServer::Send& send) {
    send(http_reply(502, "Bad Gateway", ""));
  });
  ScriptedServer service([](const test::SeenRequest&, const ScriptedServer::Send& send) {
    send(http_reply(200, "OK", "{}"));
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The variables are set before the clients are built, so they are in place whether they are read
  // at build time or per request. The no_proxy pair is cleared because an exemption inherited from
  // the environment could let the test pass without the client's own rule.
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    ::setenv(var, proxy_url.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Loopback is tried both as a number and as a name, because a rule that only looked at the
  // address would miss "localhost".
  for (std::string base : {service.base(), "http://localhost:" + std::to_string(service.port())}) {
    auto c = sync_api::build_sync_client(base, "secret-token");
    ASSERT_TRUE(c);
    EXPECT_EQ(kind(c->execute(get("/v1/account"))), "ok") << base;
  }
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(var);
  // Counts accepted connections, so even one that never completed a request would be noticed.
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST_F(Client, RefusedConnectionIsATransportFailure) {
  int port;
  {
    // Exists only to obtain a port number. The block's end closes the listener, so connecting to
    // that port afterwards is refused.
    ScriptedServer gone([](const test::SeenRequest&, const ScriptedServer::Send&) {});
    port = gone.port();
  }
  auto c = sync_api::build_sync_client("http://127.0.0.1:" + std::to_string(port), std::nullopt);
  ASSERT_TRUE(c);
  auto r = c->execute(get("/v1/account"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<TransportError>(r.error()));
  EXPECT_EQ(sync_api::api_error_message(r.error()), "Couldn't reach the sync service. Check your internet connection.");
}

// The server speaks real TLS with a certificate made on the spot. Its name matches the host in the
// URL, so the name is not a reason to refuse it; what is lacking is an issuer that the client
// trusts.
TEST_F(Client, ASelfSignedServiceIsRefused) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir_template[] = "/tmp/tv-tls-XXXXXX";
  std::string dir = ::mkdtemp(dir_template);
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -addext "
                    "subjectAltName=DNS:localhost -keyout " + dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  httplib::SSLServer server((dir + "/cert.pem").c_str(), (dir + "/key.pem").c_str());
  server.Get("/v1/account", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  // Binding before the thread starts makes the port known here, in time for the client's URL.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(10ms);
  auto c = sync_api::build_sync_client("https://localhost:" + std::to_string(port), "tok");
  ASSERT_TRUE(c);
  auto r = c->execute(get("/v1/account"));
  // The server is stopped, its thread joined and the directory removed before the checks on the
  // result, because a failing ASSERT returns from the test at once.
  server.stop();
  t.join();
  std::system(("rm -rf " + dir).c_str());
  ASSERT_FALSE(r);
  ASSERT_TRUE(std::holds_alternative<TransportError>(r.error())) << kind(r);
  // The text must mention the certificate, which tells this refusal apart from any other transport
  // failure, such as a refused connection.
  EXPECT_NE(std::get<TransportError>(r.error()).text.find("certificate"), std::string::npos)
      << std::get<TransportError>(r.error()).text;
}

}  // namespace
