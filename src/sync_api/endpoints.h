// The sync service's endpoints: paths, bodies and strict reading of their replies.
//
// Bodies that carry secrets (authentication keys, wraps, proofs) are built straight into
// the request's wiped byte buffer, never into JSON library values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "sync_api/client.h"

namespace sync_api {

// 1 to 64 of A-Z a-z 0-9 _ -.
bool valid_identifier(std::string_view id);

// Writes one JSON object into a byte buffer, key by key.
class JsonBody {
 public:
  JsonBody& text(std::string_view key, std::string_view value);
  JsonBody& number(std::string_view key, std::uint64_t value);
  JsonBody& boolean(std::string_view key, bool value);
  JsonBody& raw(std::string_view key, std::string_view json_text);  // an already-encoded value
  // The request carrying the object as its application/json body.
  Request into_request(std::string method, std::string path);

 private:
  void key(std::string_view k);
  crypto::SecureBuffer bytes_ = crypto::SecureBuffer::from_text("{");
};

// Strict reading of reply objects: missing keys, wrong types, fractions and out-of-range
// integers are errors (the text says which key), never silently converted.
std::expected<std::string, std::string> read_string(const base::json& obj, std::string_view key);
std::expected<std::uint64_t, std::string> read_u64(const base::json& obj, std::string_view key);
std::expected<std::uint32_t, std::string> read_u32(const base::json& obj, std::string_view key);
// An optional bool: absent or null gives `fallback`.
std::expected<bool, std::string> read_optional_bool(const base::json& obj, std::string_view key, bool fallback);

// Parses a success reply as one JSON object; BadReply with the reader's text otherwise.
std::expected<base::json, ApiError> read_json_object(const Reply& reply);

struct LoginResp {
  std::string account_id;
  std::string vault_id;
  std::uint32_t key_version = 0;
  crypto::SecureBuffer device_token;
  std::string pw_wrap;
};

struct UnlockResp {
  std::string rk_wrap;
  std::string vault_id;
  std::string account_id;
  std::uint32_t key_version = 0;
};

struct PutResp {
  std::uint64_t rev = 0;
  std::uint64_t seq = 0;
};

struct ChangeWire {
  std::uint64_t seq = 0;
  std::string blob_id;
  std::uint64_t rev = 0;
  bool deleted = false;
};

struct ChangesWire {
  std::vector<ChangeWire> entries;
  std::uint64_t next_seq = 0;
  bool more = false;
};

struct BlobReply {
  std::vector<std::uint8_t> blob;
  std::optional<std::uint64_t> rev;  // from x-rev; nullopt when missing or unreadable
};

// The text of the prelogin reply's `kdf_params` object, for the key-derivation reader.
std::expected<base::json, ApiError> prelogin(const SyncClient& client, std::string_view email);

std::expected<LoginResp, ApiError> login(const SyncClient& client, std::string_view email,
                                         std::string_view auth_key, std::string_view device_name);

struct RegisterFields {
  std::string_view account_id, vault_id, email;
  std::string_view kdf_params_json;  // the encoded KdfParams object
  std::string_view auth_key;
  std::uint32_t key_version = 1;
  std::string_view pw_wrap, rk_wrap, rk_proof;
};
std::expected<void, ApiError> register_account(const SyncClient& client, const RegisterFields& fields);

std::expected<void, ApiError> verify_email_code(const SyncClient& client, std::string_view email, std::string_view code);

std::expected<UnlockResp, ApiError> recover_unlock(const SyncClient& client, std::string_view email,
                                                   std::string_view code, std::string_view rk_proof);

// "/v1/vaults/{vault}/blobs/{blob}", or "invalid blob id".
base::Result<std::string> blob_url(std::string_view vault_id, std::string_view blob_id);

void set_if_match(Request& request, std::uint64_t revision);

// Sends an upload or deletion and reads its PutResp.
std::expected<PutResp, ApiError> fetch_put_resp(const SyncClient& client, Request request);

std::expected<PutResp, ApiError> put_blob(const SyncClient& client, std::string_view vault_id,
                                          std::string_view blob_id, std::uint64_t base_rev,
                                          std::vector<std::uint8_t> sealed);

std::expected<PutResp, ApiError> delete_blob(const SyncClient& client, std::string_view vault_id,
                                             std::string_view blob_id, std::uint64_t base_rev);

std::expected<ChangesWire, ApiError> get_changes(const SyncClient& client, std::string_view vault_id,
                                                 std::uint64_t since, std::uint32_t limit = 200);

std::expected<BlobReply, ApiError> get_blob(const SyncClient& client, std::string_view vault_id,
                                            std::string_view blob_id);

// The x-rev header's revision: visible ASCII, spaces and tabs only; trimmed, a decimal
// unsigned 64-bit integer with an optional leading "+".
std::optional<std::uint64_t> parse_x_rev(std::string_view value);

// DELETE /v1/devices/{id}: "invalid device id" before anything is sent, else the user
// message of a failed request.
base::Status remove_device(const SyncClient& client, std::string_view device_id);

}  // namespace sync_api
