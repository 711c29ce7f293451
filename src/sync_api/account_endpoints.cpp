/*
 * Builds the requests of the account endpoints, sends them through a SyncClient and reads the two
 * replies that carry a value. Calls that need no answer go through `send`, which drops the reply
 * body and passes an ApiError on unchanged. The two body builders append to a JsonBody the caller
 * has started and return the same object, so a request can mix proofs with new key material before
 * `into_request` closes it. A success reply of the wrong shape becomes a BadReplyError.
 */
#include "sync_api/account_endpoints.h"

#include "crypto/kdf.h"

namespace sync_api {
namespace {

std::unexpected<ApiError> bad_reply(std::string text) { return std::unexpected(ApiError{BadReplyError{std::move(text)}}); }

// Leaves the content type unset and the body empty; `execute` still sends such a POST with a
// zero-length body.
Request bare(std::string method, std::string path) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  return r;
}

std::expected<void, ApiError> send(const SyncClient& client, Request request) { return api_send_ok(client, request); }

// A time of a device: text, or null when absent or null.
std::expected<base::ordered_json, std::string> optional_time(const base::json& obj, std::string_view key) {
  // Absent and null both become null, so the key is present in the output either way. A string is
  // passed on as it came, without a check that it is a timestamp.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return base::ordered_json(nullptr);
  if (!it->is_string()) return std::unexpected("invalid type: expected a string or null for `" + std::string(key) + "`");
  return base::ordered_json(it->get<std::string>());
}

}  // namespace

// The parameters are dumped to JSON text first and therefore go in through `raw`, while the key
// and the wrap are plain strings and go in through `text`.
JsonBody& new_password_body(JsonBody& body, const crypto::PasswordProtection& p) {
  return body.raw("new_kdf_params", base::dump_json(crypto::kdf_params_to_json(p.params)))
      .text("new_auth_key", p.auth_key.view())
      .text("new_pw_wrap", p.pw_wrap);
}

JsonBody& new_recovery_body(JsonBody& body, const crypto::RecoveryKeyMaterial& r) {
  return body.text("new_rk_wrap", r.rk_wrap).text("new_rk_proof", r.rk_proof.view());
}

std::expected<void, ApiError> resend_code(const SyncClient& client, std::string_view email) {
  return send(client, JsonBody().text("email", email).into_request("POST", "/v1/auth/resend-code"));
}

std::expected<void, ApiError> recover_start(const SyncClient& client, std::string_view email) {
  return send(client, JsonBody().text("email", email).into_request("POST", "/v1/auth/recover/start"));
}

// Email, code and recovery proof stand in for the current password, and the new password's
// material travels in the same request, so there is no second call to make after the proof is
// accepted.
std::expected<void, ApiError> recover_account(const SyncClient& client, std::string_view email, std::string_view code,
                                              std::string_view rk_proof, const crypto::PasswordProtection& protection) {
  JsonBody body;
  body.text("email", email).text("code", code).text("rk_proof", rk_proof);
  return send(client, new_password_body(body, protection).into_request("POST", "/v1/auth/recover"));
}

// `auth_key` proves the current password; the key derived from the new one is the separate
// `new_auth_key` that `new_password_body` adds.
std::expected<void, ApiError> change_password(const SyncClient& client, std::string_view auth_key, bool revoke,
                                              const crypto::PasswordProtection& protection) {
  JsonBody body;
  body.text("auth_key", auth_key).boolean("revoke_other_devices", revoke);
  return send(client, new_password_body(body, protection).into_request("POST", "/v1/account/password"));
}

std::expected<void, ApiError> replace_recovery_key(const SyncClient& client, std::string_view auth_key,
                                                   const crypto::RecoveryKeyMaterial& recovery) {
  JsonBody body;
  body.text("auth_key", auth_key);
  return send(client, new_recovery_body(body, recovery).into_request("POST", "/v1/account/recovery-key"));
}

std::expected<void, ApiError> reset_start(const SyncClient& client) {
  return send(client, bare("POST", "/v1/account/reset/start"));
}

// Replaces the password and the recovery key in one request, authorised by the code and not by a
// key from the old password.
std::expected<void, ApiError> reset_account(const SyncClient& client, std::string_view code,
                                            const crypto::PasswordProtection& protection,
                                            const crypto::RecoveryKeyMaterial& recovery) {
  JsonBody body;
  body.text("code", code);
  new_password_body(body, protection);
  return send(client, new_recovery_body(body, recovery).into_request("POST", "/v1/account/reset"));
}

std::expected<void, ApiError> delete_account(const SyncClient& client, std::string_view auth_key) {
  return send(client, JsonBody().text("auth_key", auth_key).into_request("POST", "/v1/account/delete"));
}

// The first field that does not read ends the call with an error, so a caller gets the full object
// or none. The result is built key by key, which leaves out whatever else the service sent.
std::expected<base::ordered_json, ApiError> account_info(const SyncClient& client) {
  auto reply = client.execute(bare("GET", "/v1/account"));
  if (!reply) return std::unexpected(std::move(reply).error());
  auto obj = read_json_object(*reply);
  if (!obj) return std::unexpected(std::move(obj).error());
  auto email = read_string(*obj, "email");
  if (!email) return bad_reply(email.error());
  auto storage = obj->find("storage");
  if (storage == obj->end()) return bad_reply("missing field `storage`");
  if (!storage->is_object()) return bad_reply("invalid type: expected a map for `storage`");
  auto used = read_u64(*storage, "used_bytes");
  if (!used) return bad_reply(used.error());
  auto cap = read_u64(*storage, "cap_bytes");
  if (!cap) return bad_reply(cap.error());
  // An ordered_json keeps insertion order, so the order of these assignments is the order of keys
  // in the output.
  base::ordered_json out;
  out["email"] = std::move(*email);
  out["storage"]["used_bytes"] = *used;
  out["storage"]["cap_bytes"] = *cap;
  // Set before the list is looked up, so a missing or null `devices` still gives an empty array.
  out["devices"] = base::ordered_json::array();
  auto devices = obj->find("devices");
  if (devices != obj->end() && !devices->is_null()) {
    if (!devices->is_array()) return bad_reply("invalid type: expected a sequence for `devices`");
    for (const auto& d : *devices) {
      // One malformed device fails the whole reply; entries are not skipped.
      if (!d.is_object()) return bad_reply("invalid type: expected a map in `devices`");
      auto id = read_string(d, "id");
      if (!id) return bad_reply(id.error());
      auto name = read_string(d, "name");
      if (!name) return bad_reply(name.error());
      auto created = optional_time(d, "created_at");
      if (!created) return bad_reply(created.error());
      auto seen = optional_time(d, "last_seen_at");
      if (!seen) return bad_reply(seen.error());
      // A device without `current` counts as not current.
      auto current = read_optional_bool(d, "current", false);
      if (!current) return bad_reply(current.error());
      base::ordered_json device;
      device["id"] = std::move(*id);
      device["name"] = std::move(*name);
      device["created_at"] = std::move(*created);
      device["last_seen_at"] = std::move(*seen);
      device["current"] = *current;
      out["devices"].push_back(std::move(device));
    }
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, ApiError> export_account(const SyncClient& client) {
  auto reply = client.execute(bare("GET", "/v1/account/export"));
  if (!reply) return std::unexpected(std::move(reply).error());
  // `accept` only checks the syntax and builds no value, so the bytes handed back keep the
  // service's own spacing and key order.
  if (!base::json::accept(reply->body.begin(), reply->body.end())) return bad_reply("the export is not JSON");
  return std::move(reply->body);
}

// The path names no device; what ties the request to one is the bearer token that `execute` adds
// from the client.
std::expected<void, ApiError> revoke_current_device(const SyncClient& client) {
  return send(client, bare("DELETE", "/v1/devices/current"));
}

}  // namespace sync_api
