// The endpoints against the loopback sync service, checked through its request log.
#include <gtest/gtest.h>

#include "harness.h"
#include "service_fixture.h"
#include "crypto/kdf.h"
#include "sync_api/auth.h"
#include "sync_api/endpoints.h"

namespace {

using base::json;

// Gathers six bits per character and writes a byte as soon as eight are there. For "TWFu", T is 19
// and W is 22, so value is 19 * 64 + 22 = 1238 with 12 bits; shifting out the spare 4 gives 77,
// the letter M. Characters outside the alphabet, such as "=" padding, are skipped, and bits left
// at the end that make no full byte are dropped.
std::string decode_b64(const std::string& in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0, value = 0;
  for (char c : in) {
    auto pos = kAlphabet.find(c);
    if (pos == std::string::npos) continue;
    value = (value << 6) | static_cast<int>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // The bits of bytes already written stay in value above the current ones, so the mask is
      // what cuts the result to one byte.
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

// Clears the service's request log before each test, so that entries[0] is the first request the
// test itself makes.
class AgainstService : public test_sync::ServiceTest {
 protected:
  void SetUp() override {
    test_sync::ServiceTest::SetUp();
    // A failed ASSERT_ in the base SetUp returns from that function only, so it has to be looked
    // for here before api_ is used.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(api_->clear_log());
  }

  // Without a token the client is built from nullopt rather than from an empty string. The check
  // is an EXPECT_ because the fatal macros work only in functions that return void.
  sync_api::SyncClient client(bool with_token = true) {
    auto c = sync_api::build_sync_client(service_->base_url(),
                                         with_token ? std::optional<std::string_view>(account_.device_token) : std::nullopt);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  json log() { return *api_->log(); }
};

TEST_F(AgainstService, AuthorizationOnlyWhenTheClientHoldsAToken) {
  auto anonymous = client(false);
  auto params = sync_api::prelogin(anonymous, account_.email);
  ASSERT_TRUE(params) << sync_api::api_error_message(params.error());
  EXPECT_TRUE(params->is_object());
  auto signed_in = client();
  ASSERT_TRUE(sync_api::get_changes(signed_in, account_.vault_id, 0));

  auto entries = log();
  // Fatal, since the lines below index both entries.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/v1/auth/prelogin");
  EXPECT_FALSE(entries[0]["headers"].contains("authorization"));
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/json");
  // Compared as parsed JSON, so spacing in the body that was sent does not matter.
  EXPECT_EQ(json::parse(decode_b64(entries[0]["body_b64"])), json({{"email", account_.email}}));
  EXPECT_EQ(entries[1]["method"], "GET");
  // The 0 is the test's argument; the limit of 200 is added by get_changes.
  EXPECT_EQ(entries[1]["target"], "/v1/vaults/" + account_.vault_id + "/changes?since=0&limit=200");
  EXPECT_EQ(entries[1]["headers"]["authorization"], "Bearer " + account_.device_token);
  EXPECT_EQ(entries[1]["headers"]["user-agent"], "TovalmereNotes/0.1.0");
}

// Each write names the revision it builds on, and an accepted write raises it by one: 0 to 1, 1 to
// 2, then 2 to 3 for the deletion. The calls must keep this order, because the header checks at
// the end find each request by its position in the log.
TEST_F(AgainstService, RevisionsConflictsAndTheFeed) {
  auto c = client();
  const std::string blob = "AAAAAAAAAAAAAAAAAAAAAA";
  auto first = sync_api::put_blob(c, account_.vault_id, blob, 0, {1, 2, 3});
  ASSERT_TRUE(first) << sync_api::api_error_message(first.error());
  EXPECT_EQ(first->rev, 1u);
  // Still built on revision 0 while the server is at 1, so it is refused. The next put succeeding
  // on revision 1 shows that the refusal changed nothing.
  auto stale = sync_api::put_blob(c, account_.vault_id, blob, 0, {4});
  ASSERT_FALSE(stale);
  EXPECT_EQ(sync_api::sync_error_text(sync_api::http_status_to_sync_error(stale.error())),
            "unexpected revision conflict (server at rev 1)");
  auto second = sync_api::put_blob(c, account_.vault_id, blob, 1, {5, 6});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rev, 2u);

  auto got = sync_api::get_blob(c, account_.vault_id, blob);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->rev, 2u);
  EXPECT_EQ(got->blob, (std::vector<std::uint8_t>{5, 6}));

  // A deletion is a revision of its own: it needs the current one and returns the next, although
  // reading the blob afterwards gives "not found".
  auto gone = sync_api::delete_blob(c, account_.vault_id, blob, 2);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->rev, 3u);
  auto missing = sync_api::get_blob(c, account_.vault_id, blob);
  ASSERT_FALSE(missing);
  EXPECT_EQ(sync_api::sync_error_text(sync_api::http_status_to_sync_error(missing.error())), "not found on server");

  auto feed = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_TRUE(feed);
  // Two accepted puts and the deletion; the refused put leaves no entry.
  ASSERT_EQ(feed->entries.size(), 3u);
  EXPECT_TRUE(feed->entries[2].deleted);
  // next_seq is the seq of the last entry itself, not one past it.
  EXPECT_EQ(feed->next_seq, feed->entries[2].seq);

  auto entries = log();
  // The log holds refused requests too: 0 is the first put, 1 the stale one, 2 the second put, 3
  // the read and 4 the deletion.
  EXPECT_EQ(entries[0]["headers"]["if-match"], "0");
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(entries[2]["headers"]["if-match"], "1");
  EXPECT_EQ(entries[4]["method"], "DELETE");
  EXPECT_EQ(entries[4]["headers"]["if-match"], "2");
}

TEST_F(AgainstService, RevisionHeaderForms) {
  auto c = client();
  const std::string blob = "BBBBBBBBBBBBBBBBBBBBBB";
  // This leaves the blob at revision 1, so a 7 read below can only come from the replaced header.
  ASSERT_TRUE(sync_api::put_blob(c, account_.vault_id, blob, 0, {9}));
  struct Case {
    json value;  // null: the header is dropped
    std::optional<std::uint64_t> rev;
  };
  // Spaces around the number and a leading plus are accepted; a sign alone, a negative number, hex
  // and an empty text give no revision. The last value is 2 to the power of 64, one more than a
  // uint64_t holds.
  const std::vector<Case> cases = {
      {"7", 7}, {" 7 ", 7}, {"+7", 7}, {"-7", {}}, {"+", {}}, {"0x7", {}}, {"", {}}, {nullptr, {}},
      {"18446744073709551616", {}},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(api_->push_fault({{"action", "header"}, {"name", "x-rev"}, {"value", k.value}, {"method", "GET"}}));
    auto got = sync_api::get_blob(c, account_.vault_id, blob);
    // An unreadable or absent revision does not fail the read: the call succeeds and only rev is
    // empty.
    ASSERT_TRUE(got) << k.value;
    EXPECT_EQ(got->rev, k.rev) << k.value;
  }
}

// Each fault is pushed just before the calls it is meant for, so the order of pushes and calls has
// to stay as it is.
TEST_F(AgainstService, FaultsBecomeTheRightFailures) {
  auto c = client();
  ASSERT_TRUE(api_->push_fault({{"action", "redirect"}, {"location", "http://127.0.0.1:9/elsewhere"}, {"status", 301}}));
  auto redirected = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_FALSE(redirected);
  // The 301 itself comes back as the error, which shows that the client does not follow the
  // redirect to the other address.
  EXPECT_EQ(std::get<sync_api::HttpError>(redirected.error()).status, 301);

  // The status still decides the result when the error body is as long as 70,000 bytes.
  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 404}, {"body", std::string(70'000, 'x')}}));
  auto big_error = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_FALSE(big_error);
  EXPECT_EQ(sync_api::sync_error_text(sync_api::http_status_to_sync_error(big_error.error())), "not found on server");

  ASSERT_TRUE(api_->push_fault({{"action", "length"}, {"length", sync_api::kChangesReplyLimit + 1}}));
  auto declared = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_FALSE(declared);
  EXPECT_EQ(std::get<sync_api::BadReplyError>(declared.error()).text, "reply is too large");

  ASSERT_TRUE(api_->push_fault({{"action", "feed"}, {"op", "patch"}, {"set", {{"rev", -1}}}}));
  // The put gives the feed an entry for the patch. One entry with a negative revision fails the
  // whole reply instead of being passed over.
  ASSERT_TRUE(sync_api::put_blob(c, account_.vault_id, "CCCCCCCCCCCCCCCCCCCCCC", 0, {1}));
  auto damaged = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(sync_api::api_error_message(damaged.error()), "The sync service sent an unexpected reply.");

  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 503}, {"body", {{"message", "down for a bit"}}}}));
  auto down = sync_api::get_changes(c, account_.vault_id, 0);
  ASSERT_FALSE(down);
  // The user sees the fixed sentence, not the "down for a bit" the service sent.
  EXPECT_EQ(sync_api::api_error_message(down.error()), "The sync service had a problem. Please try again shortly.");
}

TEST_F(AgainstService, ATokenWithALineBreakSendsNothing) {
  auto c = sync_api::build_sync_client(service_->base_url(), account_.device_token + "\r\nX-Evil: 1");
  // Building the client succeeds even with this token; the failure comes with the first request,
  // as a TransportError, and the empty log shows that nothing reached the service.
  ASSERT_TRUE(c);
  auto r = sync_api::get_changes(*c, account_.vault_id, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(std::holds_alternative<sync_api::TransportError>(r.error()));
  EXPECT_TRUE(log().empty());
}

TEST_F(AgainstService, DeriveAuthKeyUsesTheAccountsParametersAndNeverSendsThePassword) {
  auto c = client();
  const std::string password = "canary-Password-7f3a9";
  auto key = sync_api::derive_auth_key(c, account_.email, password);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), 43u);
  auto params = sync_api::prelogin(c, account_.email);
  ASSERT_TRUE(params);
  // The same key computed locally from the parameters prelogin returns, to compare with the one
  // derive_auth_key made by itself.
  auto expected = crypto::auth_key_for_password(password, *crypto::kdf_params_from_json(*params));
  ASSERT_TRUE(expected);
  EXPECT_EQ(key->view(), expected->view());
  auto hits = test_sync::find_secret_in_log(log(), password);
  EXPECT_TRUE(hits.empty()) << test_sync::describe_hits(hits);

  // A reply whose parameters do not read is the service's fault; weak ones are refused.
  json padded = *params;
  // Padding on the salt is enough to make the parameters unreadable.
  padded["salt"] = padded["salt"].get<std::string>() + "==";
  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 200}, {"body", {{"kdf_params", padded}}}}));
  EXPECT_EQ(sync_api::derive_auth_key(c, account_.email, password).error(), "The sync service sent an unexpected reply.");
  json weak = *params;
  // These parameters still read, but t is too low, so the error is the WeakParams message and not
  // the one for an unexpected reply.
  weak["t"] = 1;
  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 200}, {"body", {{"kdf_params", weak}}}}));
  EXPECT_EQ(sync_api::derive_auth_key(c, account_.email, password).error(),
            crypto::crypto_error_message({crypto::CryptoErrorKind::WeakParams}));
  ASSERT_TRUE(api_->push_fault({{"action", "status"}, {"status", 500}}));
  EXPECT_EQ(sync_api::derive_auth_key(c, account_.email, password).error(),
            "The sync service had a problem. Please try again shortly.");
}

}  // namespace
