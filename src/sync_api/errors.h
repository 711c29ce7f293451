// Failures of sync service requests and their words: the user message an account command
// shows, and the error a sync run records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sync_api {

struct HttpError {
  std::uint16_t status = 0;
  std::string code;     // ErrBody "error", empty when absent
  std::string message;  // ErrBody "message", empty when absent
  std::optional<std::uint64_t> current_rev;
};
struct TransportError {
  std::string text;
};
struct BadReplyError {
  std::string text;
};

using ApiError = std::variant<HttpError, TransportError, BadReplyError>;

// An ErrBody read key by key: a key of the wrong type is left empty, the others are kept.
HttpError parse_err_body(std::uint16_t status, std::string_view body);

// The plain user message for an account command.
std::string api_error_message(const ApiError& error);

struct SyncConflict {
  std::uint64_t current_rev = 0;
};
struct SyncNotFound {};
struct SyncNotSignedIn {};
struct SyncStorageFull {};
struct SyncNetwork {
  std::string text;
};
using SyncError = std::variant<SyncConflict, SyncNotFound, SyncNotSignedIn, SyncStorageFull, SyncNetwork>;

SyncError http_status_to_sync_error(const ApiError& error);
std::string sync_error_text(const SyncError& error);

// The error's own text, then each cause not already contained, joined by ": ".
std::string error_chain_text(std::string_view text, std::initializer_list<std::string_view> causes);

}  // namespace sync_api
