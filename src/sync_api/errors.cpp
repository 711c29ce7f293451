/*
 * Reads the error body of a failed request and puts failures into words. An ApiError goes one of
 * two ways: api_error_message gives a sentence for the user, while http_status_to_sync_error sorts
 * it into a SyncError, which sync_error_text then describes. Both ways go by status and error
 * code, and the order of the tests decides when several match.
 */
#include "sync_api/errors.h"

#include "base/json.h"

namespace sync_api {
namespace {

// Joins lambdas into one visitor for std::visit. No catch-all lambda is passed below, so adding a
// variant alternative stops the build until each visitor handles it.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

HttpError parse_err_body(std::uint16_t status, std::string_view body) {
  HttpError e;
  e.status = status;
  // Malformed JSON yields a discarded value instead of an exception; it is not an object, so the
  // error keeps just its status.
  auto j = base::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return e;
  if (auto it = j.find("error"); it != j.end() && it->is_string()) e.code = it->get<std::string>();
  if (auto it = j.find("message"); it != j.end() && it->is_string()) e.message = it->get<std::string>();
  // A negative, fractional or non-numeric revision leaves current_rev empty.
  if (auto it = j.find("current_rev"); it != j.end() && it->is_number_unsigned())
    e.current_rev = it->get<std::uint64_t>();
  else if (it != j.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0)
    e.current_rev = static_cast<std::uint64_t>(it->get<std::int64_t>());
  return e;
}

std::string api_error_message(const ApiError& error) {
  return std::visit(
      overloaded{
          [](const TransportError&) -> std::string {
            return "Couldn't reach the sync service. Check your internet connection.";
          },
          [](const BadReplyError&) -> std::string { return "The sync service sent an unexpected reply."; },
          [](const HttpError& e) -> std::string {
            // Comes before the 401 test so that this code wins whatever the status. The more
            // specific codes below likewise come before the 429 and 5xx tests.
            if (e.code == "email_taken") return "An account with this email already exists. Try logging in instead.";
            if (e.status == 401 || e.code == "invalid_credentials") return "The email or password is incorrect.";
            if (e.code == "invalid_code") return "That code isn't right, or it has expired.";
            if (e.code == "storage_full") return "Your cloud storage is full.";
            if (e.code == "invalid_recovery") return "That code or Recovery Key isn't right, or the code has expired.";
            if (e.code == "email_not_verified") return "Please verify your email address first.";
            if (e.status == 429) return "Too many attempts. Please wait a few minutes and try again.";
            if (e.status >= 500) return "The sync service had a problem. Please try again shortly.";
            if (!e.message.empty() && e.message.size() < 200) return e.message;
            return "Something went wrong.";
          },
      },
      error);
}

SyncError http_status_to_sync_error(const ApiError& error) {
  return std::visit(
      overloaded{
          [](const TransportError& e) -> SyncError { return SyncNetwork{e.text}; },
          [](const BadReplyError& e) -> SyncError { return SyncNetwork{"bad response: " + e.text}; },
          [](const HttpError& e) -> SyncError {
            switch (e.status) {
              case 401: return SyncNotSignedIn{};
              case 404: return SyncNotFound{};
              // Without a revision in the body the conflict reports 0.
              case 409: return SyncConflict{e.current_rev.value_or(0)};
              case 413:
                if (e.code == "storage_full") return SyncStorageFull{};
                return SyncNetwork{"a note is too large to sync"};
              case 429: return SyncNetwork{"the sync service asked us to slow down"};
              default: break;
            }
            if (e.status >= 500)
              return SyncNetwork{"the sync service had a problem (" + std::to_string(e.status) + ")"};
            return SyncNetwork{"unexpected reply " + std::to_string(e.status) + ": " + e.message};
          },
      },
      error);
}

std::string sync_error_text(const SyncError& error) {
  return std::visit(
      overloaded{
          [](const SyncConflict& e) -> std::string {
            return "unexpected revision conflict (server at rev " + std::to_string(e.current_rev) + ")";
          },
          [](const SyncNotFound&) -> std::string { return "not found on server"; },
          [](const SyncNotSignedIn&) -> std::string { return "not signed in"; },
          [](const SyncStorageFull&) -> std::string { return "cloud storage is full"; },
          [](const SyncNetwork& e) -> std::string { return "network error: " + e.text; },
      },
      error);
}

std::string error_chain_text(std::string_view text, std::initializer_list<std::string_view> causes) {
  std::string out(text);
  for (auto cause : causes) {
    // The search covers the text built so far, so a cause repeated in the list is added once:
    // "send failed" with "timed out" twice gives "send failed: timed out".
    if (cause.empty() || out.find(cause) != std::string::npos) continue;
    out.append(": ").append(cause);
  }
  return out;
}

}  // namespace sync_api
