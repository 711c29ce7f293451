/*
 * Checks each endpoint function from both sides: the request it puts on the wire and how strictly
 * it reads the reply. A helper serves one reply that can be swapped between calls, so a test makes
 * a call, looks at the last request seen, sets another reply and calls again with the same client.
 * Calls with a malformed identifier must fail before anything is sent, which the tests prove by
 * the server's request list not growing.
 */
#include "sync_api/endpoints.h"

#include <gtest/gtest.h>

#include <mutex>

#include "scripted_server.h"

namespace {

using sync_api::ApiError;
using sync_api::BadReplyError;
using test::http_reply;
using test::ScriptedServer;

// Returns a placeholder for other kinds of error instead of throwing, so it can also be used in
// the message of a failing assertion.
std::string bad_text(const ApiError& e) {
  auto* b = std::get_if<BadReplyError>(&e);
  return b ? b->text : "(not a bad reply)";
}

// Serves one fixed reply to every request and records what it was sent.
struct Fixed {
  explicit Fixed(std::string first) : reply_(std::move(first)) {}
  // The server thread may still be sending the last reply when a test sets the next one.
  void set_reply(std::string r) {
    std::lock_guard lock(m_);
    reply_ = std::move(r);
  }
  std::mutex m_;
  std::string reply_;
  // The reply is copied under the lock and sent after it is released, so a slow send doesn't hold
  // up set_reply. This member must stay below the mutex and the reply: it is then built after them
  // and destroyed first, and its destructor joins the thread that uses both.
  ScriptedServer server{[this](const test::SeenRequest&, const ScriptedServer::Send& send) {
    std::string r;
    {
      std::lock_guard lock(m_);
      r = reply_;
    }
    send(r);
  }};
  // Passing nullopt gives a client without a token; the default suits endpoints that need one.
  sync_api::SyncClient client(std::optional<std::string_view> token = "tok") {
    return std::move(*sync_api::build_sync_client(server.base(), token));
  }
  // Needs at least one request to have arrived. The server records a request before it runs the
  // script, so once a call has returned a reply, its request is the last entry.
  base::json last_body() { return base::json::parse(server.requests().back().body); }
  std::string last_head() { return server.requests().back().head; }
};

// An unknown key in the reply is ignored, but a missing, mistyped or out-of-range one fails the
// whole login. The user sees the same general text in every such case, while the detail is kept in
// the error.
TEST(Endpoints, LoginSendsItsThreeKeysAndReadsTheReplyStrictly) {
  const std::string good =
      R"({"account_id":"acc_1","vault_id":"v-1","key_version":3,"device_token":"dt","pw_wrap":"w","extra":1})";
  Fixed f(http_reply(200, "OK", good));
  auto c = f.client(std::nullopt);
  auto r = sync_api::login(c, "a@b.c", "AUTHKEY", "Laptop");
  ASSERT_TRUE(r) << bad_text(r.error());
  EXPECT_EQ(r->account_id, "acc_1");
  EXPECT_EQ(r->vault_id, "v-1");
  EXPECT_EQ(r->key_version, 3u);
  EXPECT_EQ(r->device_token.view(), "dt");
  EXPECT_EQ(f.last_body(), base::json({{"email", "a@b.c"}, {"auth_key", "AUTHKEY"}, {"device_name", "Laptop"}}));
  EXPECT_TRUE(f.last_head().starts_with("POST /v1/auth/login HTTP/1.1"));
  EXPECT_EQ(f.last_head().find("Authorization"), std::string::npos) << "no token, no header";

  struct Case {
    std::string reply;
    std::string error;
  };
  // Derives a broken reply from the good one by changing one key. An empty value removes the key;
  // anything else is parsed as JSON, so a string has to bring its own quotes, as in R"("1")".
  auto with = [&](std::string key, std::string value) {
    auto j = base::json::parse(good);
    if (value.empty()) j.erase(key);
    else j[key] = base::json::parse(value);
    return j.dump();
  };
  // The limits are hit just beyond their edge: a vault id of 65 characters, and 4294967296, which
  // is one more than a u32 can hold. A dot and an empty id are refused too.
  const std::vector<Case> cases = {
      {with("device_token", ""), "missing field `device_token`"},
      {with("vault_id", "\"" + std::string(65, 'v') + "\""), "the server sent an invalid account id"},
      {with("vault_id", R"("a.b")"), "the server sent an invalid account id"},
      {with("account_id", R"("")"), "the server sent an invalid account id"},
      {with("key_version", "-1"), "invalid value: integer -1, expected u32 for `key_version`"},
      {with("key_version", "1.5"), "invalid type: floating point 1.5, expected u32 for `key_version`"},
      {with("key_version", "4294967296"), "invalid value: integer 4294967296, expected u32 for `key_version`"},
      {with("key_version", R"("1")"), "invalid type: a string, expected u32 for `key_version`"},
      {"[1]", "invalid type: a sequence, expected a map"},
  };
  for (const auto& k : cases) {
    f.set_reply(http_reply(200, "OK", k.reply));
    auto got = sync_api::login(c, "a@b.c", "k", "d");
    ASSERT_FALSE(got) << k.reply;
    EXPECT_EQ(bad_text(got.error()), k.error) << k.reply;
    EXPECT_EQ(sync_api::api_error_message(got.error()), "The sync service sent an unexpected reply.");
  }
}

// The page is asked for by the last sequence number seen, here 3, with a fixed limit of 200.
// Absent flags have defaults, so only next_seq turns out to be required among the page's trailing
// keys.
TEST(Endpoints, ChangeFeedPagesAndEntries) {
  Fixed f(http_reply(200, "OK",
                     R"({"entries":[{"seq":4,"blob_id":"b1","rev":2},{"seq":5,"blob_id":"b2","rev":3,"deleted":true}],"next_seq":5})"));
  auto c = f.client();
  auto page = sync_api::get_changes(c, "vault1", 3);
  ASSERT_TRUE(page) << bad_text(page.error());
  EXPECT_TRUE(f.last_head().starts_with("GET /v1/vaults/vault1/changes?since=3&limit=200 HTTP/1.1"));
  EXPECT_NE(f.last_head().find("Authorization: Bearer tok\r\n"), std::string::npos);
  ASSERT_EQ(page->entries.size(), 2u);
  EXPECT_FALSE(page->entries[0].deleted) << "an entry without `deleted` is a live change";
  EXPECT_TRUE(page->entries[1].deleted);
  EXPECT_EQ(page->next_seq, 5u);
  EXPECT_FALSE(page->more) << "a page without `more` is the last";

  // The reply has "more" but lacks next_seq. Without that there is no position to continue from,
  // so the page is refused rather than given a default.
  f.set_reply(http_reply(200, "OK", R"({"entries":[],"more":true})"));
  auto no_next = sync_api::get_changes(c, "vault1", 0);
  ASSERT_FALSE(no_next);
  EXPECT_EQ(bad_text(no_next.error()), "missing field `next_seq`");

  // One entry with a negative revision spoils the whole page; it is not skipped.
  f.set_reply(http_reply(200, "OK", R"({"entries":[{"seq":1,"blob_id":"b","rev":-1}],"next_seq":1})"));
  EXPECT_FALSE(sync_api::get_changes(c, "vault1", 0));
}

// The revision passed in goes out as If-Match: 0 for the first upload and 5 for the deletion. The
// new revision and sequence number come from the reply.
TEST(Endpoints, BlobUploadAndDeletionNameTheRevisionTheyReplace) {
  Fixed f(http_reply(200, "OK", R"({"rev":1,"seq":10})"));
  auto c = f.client();
  auto put = sync_api::put_blob(c, "v1", "blobAAAAAAAAAAAAAAAAAA", 0, {0xde, 0xad});
  ASSERT_TRUE(put);
  EXPECT_EQ(put->rev, 1u);
  EXPECT_EQ(put->seq, 10u);
  std::string head = f.last_head();
  EXPECT_TRUE(head.starts_with("PUT /v1/vaults/v1/blobs/blobAAAAAAAAAAAAAAAAAA HTTP/1.1"));
  EXPECT_NE(head.find("If-Match: 0\r\n"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
  // The two bytes arrive unchanged, with no text encoding around them.
  EXPECT_EQ(f.server.requests().back().body, "\xde\xad");

  f.set_reply(http_reply(200, "OK", R"({"rev":6,"seq":11})"));
  auto del = sync_api::delete_blob(c, "v1", "b_2", 5);
  ASSERT_TRUE(del);
  EXPECT_TRUE(f.last_head().starts_with("DELETE /v1/vaults/v1/blobs/b_2 HTTP/1.1"));
  EXPECT_NE(f.last_head().find("If-Match: 5\r\n"), std::string::npos);

  // The server's current revision, 9, must survive the way from the JSON body through the HTTP
  // error into the sync error's text.
  f.set_reply(http_reply(409, "Conflict", R"({"error":"conflict","current_rev":9})"));
  auto conflict = sync_api::put_blob(c, "v1", "b_2", 5, {1});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(sync_api::sync_error_text(sync_api::http_status_to_sync_error(conflict.error())),
            "unexpected revision conflict (server at rev 9)");

  // Counting the requests before and after shows that the slash in the id is caught locally,
  // before it could alter the path.
  std::size_t before = f.server.requests().size();
  EXPECT_FALSE(sync_api::put_blob(c, "v1", "a/b", 0, {1}));
  EXPECT_EQ(sync_api::blob_url("v1", "a/b").error(), "invalid blob id");
  EXPECT_EQ(f.server.requests().size(), before) << "a bad blob id sends nothing";
}

TEST(Endpoints, RevisionHeaderOfADownload) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> rev;
  };
  // Blanks and tabs around the number and a single plus sign are accepted, and the largest 64-bit
  // value still fits. One more than that gives no revision instead of wrapping round, as do a
  // minus sign, hex, an inner blank or a trailing control byte.
  const std::vector<Case> cases = {
      {"7", 7},      {" 7 ", 7},   {"+7", 7},    {"\t7", 7}, {"18446744073709551615", UINT64_MAX},
      {"-7", {}},    {"+", {}},    {"0x7", {}},  {"", {}},   {"18446744073709551616", {}},
      {"7 7", {}},   {"++7", {}},  {"7\x7f", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_api::parse_x_rev(c.value), c.rev) << "[" << c.value << "]";

  // The header is sent in lower case with extra blanks and a plus sign, so this covers finding it
  // by name as well as parsing its value to 12.
  Fixed f(http_reply(200, "OK", "sealed", "x-rev:  +12 \r\n"));
  auto c = f.client();
  auto blob = sync_api::get_blob(c, "v1", "b1");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->rev, 12u);
  EXPECT_EQ(std::string(blob->blob.begin(), blob->blob.end()), "sealed");
  // A download without the header still succeeds and leaves the revision empty, so a caller has to
  // check before using it.
  f.set_reply(http_reply(200, "OK", "sealed"));
  auto missing = sync_api::get_blob(c, "v1", "b1");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->rev.has_value());
}

// The empty request list is checked after the two bad identifiers and before the good one, since
// the valid call does reach the server.
TEST(Endpoints, DeviceRemovalChecksTheIdentifierFirst) {
  Fixed f(http_reply(200, "OK", ""));
  auto c = f.client();
  EXPECT_EQ(sync_api::remove_device(c, "a/b").error(), "invalid device id");
  EXPECT_EQ(sync_api::remove_device(c, std::string(65, 'a')).error(), "invalid device id");
  EXPECT_TRUE(f.server.requests().empty());
  EXPECT_TRUE(sync_api::remove_device(c, "dev_1"));
  EXPECT_TRUE(f.last_head().starts_with("DELETE /v1/devices/dev_1 HTTP/1.1"));
}

TEST(Endpoints, BodiesAreValidJsonWhateverTheText) {
  Fixed f(http_reply(200, "OK", ""));
  auto c = f.client();
  // Holds a quote, a backslash, a newline, a control byte and a two-byte UTF-8 letter: characters
  // that need escaping in JSON, plus one that must pass through intact.
  const std::string hostile = "q\"uote\\back\nnl\x01\xC3\xA9";
  sync_api::RegisterFields fields{.account_id = "acc",
                                  .vault_id = "vault",
                                  .email = hostile,
                                  .kdf_params_json = R"({"alg":"argon2id","v":19})",
                                  .auth_key = "AK",
                                  .key_version = 1,
                                  .pw_wrap = "PW",
                                  .rk_wrap = "RK",
                                  .rk_proof = "PR"};
  ASSERT_TRUE(sync_api::register_account(c, fields));
  auto body = f.last_body();
  EXPECT_EQ(body["email"], hostile);
  // The parameters are handed over as JSON text but must appear in the body as a nested object,
  // not as a quoted string.
  EXPECT_EQ(body["kdf_params"]["alg"], "argon2id");
  EXPECT_EQ(body["key_version"], 1);
  // Nine keys are the seven strings checked below plus kdf_params and key_version, so an extra key
  // would fail here.
  EXPECT_EQ(body.size(), 9u);
  for (const char* k : {"account_id", "vault_id", "email", "auth_key", "pw_wrap", "rk_wrap", "rk_proof"})
    EXPECT_TRUE(body[k].is_string()) << k;
}

}  // namespace
